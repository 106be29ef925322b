#include "commands/core_commands.h"

#include "core/text.h"
#include "core/log.h"

namespace vb::commands {
namespace {

struct DlogArgs {
  std::string msg;
  static constexpr auto json_fields = std::make_tuple(json_read::field("msg", &DlogArgs::msg));
};

// Page scripts log through here: "js: " and the first 300 characters.
Result<json> dlog(Call&, DlogArgs& args) {
  log::write_log_line("js: " + std::string(text::utf8_prefix(args.msg, 300)));
  return nullptr;
}

}  // namespace

void add_core_commands(CommandTable& table) {
  table.add(sync_command<DlogArgs>("dlog", rules::any, dlog));
}

}  // namespace vb::commands
