#pragma once
// The exchange-rate command of the account pages: fetch_fx_rates.

namespace vb::commands {
class CommandTable;
}

namespace vb::fx {

void add_fx_commands(commands::CommandTable& table);

}  // namespace vb::fx
