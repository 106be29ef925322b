#pragma once
// The cloud-account commands of the dispatcher.

#include "commands/command.h"

namespace vb::membership {

void add_membership_commands(commands::CommandTable& table);

}  // namespace vb::membership
