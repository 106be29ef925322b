#pragma once
// The command table: every command the dispatcher knows, gathered from the
// subsystems that own them.

#include "commands/command.h"

namespace vb::commands {

CommandTable build_command_table();

}  // namespace vb::commands
