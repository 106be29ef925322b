#include "commands/core_commands.h"

#include "core/log.h"

namespace vb::commands {
namespace {

struct DlogArgs {
  std::string msg;
  static constexpr auto json_fields = std::make_tuple(json_read::field("msg", &DlogArgs::msg));
};

// Page scripts log through here: "js: " and the page's text (log::page_text),
// within the calling view's lines a second (every command logs as its
// caller's lines).
Result<json> dlog(Call&, DlogArgs& args) {
  log::write_log_line("js: " + log::page_text(args.msg));
  return nullptr;
}

}  // namespace

void add_core_commands(CommandTable& table) {
  table.add(sync_command<DlogArgs>("dlog", rules::any, dlog));
}

}  // namespace vb::commands
