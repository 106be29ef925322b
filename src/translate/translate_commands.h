#pragma once
// The translation commands: translate_text and detect_language (account
// pages), quality_translate_test and probe_engine_latency (the settings page).

#include <string>

#include "commands/command.h"

namespace vb::translate {

// The cloud session's API base and token for one call: the built-in origin
// and "" when the session cannot be read.
struct CloudAccess {
  std::string api_base;
  std::string token;
};
CloudAccess cloud_access(App& app);

void add_translate_commands(commands::CommandTable& table);

}  // namespace vb::translate
