#include "commands/registry.h"

#include "commands/core_commands.h"

namespace vb::commands {

CommandTable build_command_table() {
  CommandTable table;
  add_core_commands(table);
  return table;
}

}  // namespace vb::commands
