#pragma once
// Where the account pages put the inline translate switch next to the
// composer. The messaging page's own markup changes now and then, so the
// placement rule comes from the cloud API ("extension/latest"); the page
// cannot ask for it itself (its content security policy forbids requests to
// other origins), so it calls fetch_inline_button_config.

#include <string>

#include <nlohmann/json.hpp>

#include "commands/command.h"

namespace vb {
class App;
}

namespace vb::membership {

// The answer for one reply of the cloud API: |status| and its |body| as
// parsed JSON ({"raw": text} for a body that is not JSON). Pure; any thread.
// The body comes from a server outside the program: untrusted.
//   {ok: true, selectors, ref, closestSelector, position, source: "extension/latest"}
//   {ok: false, error: "inline_button_fetch_failed"}   status 400 or above
//   {ok: false, error: "inline_button_parse_failed"}   no usable rule in the body
nlohmann::json inline_button_answer(int status, const nlohmann::json& body);

// GETs "<api base>/api/extension/latest?device=chrome" through the cloud
// agent and answers as above (a request that fails is the fetch failure).
// Blocking: any thread but the main one.
nlohmann::json fetch_remote_inline_button_config(App& app, const std::string& api_base);

// fetch_inline_button_config {}: account windows only; no session needed.
void add_inline_button_commands(commands::CommandTable& table);

}  // namespace vb::membership
