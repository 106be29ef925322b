#pragma once
// The commands whose whole body sits in the dispatcher.

#include "commands/command.h"

namespace vb::commands {

void add_core_commands(CommandTable& table);

}  // namespace vb::commands
