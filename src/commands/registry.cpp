#include "commands/registry.h"

#include "commands/core_commands.h"
#include "membership/commands.h"
#include "settings/settings_commands.h"
#include "windows/navigation.h"

namespace vb::commands {

CommandTable build_command_table() {
  CommandTable table;
  add_core_commands(table);
  settings::add_settings_commands(table);
  membership::add_membership_commands(table);
  windows::add_navigation_commands(table);
  return table;
}

}  // namespace vb::commands
