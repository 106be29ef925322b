#pragma once
// The AI commands of the account pages: ai_suggest_reply,
// ai_explain_meaning and ai_proxy.

namespace vb::commands {
class CommandTable;
}

namespace vb::ai {

void add_ai_commands(commands::CommandTable& table);

}  // namespace vb::ai
