#include "commands/core_commands.h"

#include <chrono>
#include <memory>

#include "core/log.h"
#include "core/text.h"
#include "lib/app.h"
#include "windows/clock.h"

namespace vb::commands {
namespace {

// Lines each page (web view) may log in a second: enough for any page's
// diagnostics, few enough that a page calling dlog in a loop cannot bury the
// log or keep the disk busy. The rest are counted in one line.
constexpr std::size_t kPageLinesPerSecond = 50;

// The pages' log lines, limited per web view. Managed for the life of the
// process.
struct PageLogLines {
  log::RateLimitedLines lines{kPageLinesPerSecond};
};

std::shared_ptr<PageLogLines> page_log_lines(App& app) {
  auto lines = app.states().try_get<PageLogLines>();
  if (!lines) {
    app.states().manage_new<PageLogLines>();
    lines = app.states().try_get<PageLogLines>();
  }
  return lines;
}

struct DlogArgs {
  std::string msg;
  static constexpr auto json_fields = std::make_tuple(json_read::field("msg", &DlogArgs::msg));
};

// Page scripts log through here: "js: " and the first 300 characters, within
// the calling view's lines a second. When a line is the first dropped in its
// second, the count of the dropped lines is written once that second is
// over, whether the page logs again or not.
Result<json> dlog(Call& call, DlogArgs& args) {
  auto lines = page_log_lines(call.app);
  auto clock = windows::shared_window_clock(call.app);
  const std::chrono::milliseconds now(clock->monotonic_ms());
  const std::string& view = call.caller.webview_label;
  const auto over = lines->lines.write(view, "js: " + std::string(text::utf8_prefix(args.msg, 300)), now);
  if (over) {
    clock->run_after(*over - now, [lines, view, weak = std::weak_ptr(clock)] {
      if (auto c = weak.lock()) lines->lines.report_dropped(view, std::chrono::milliseconds(c->monotonic_ms()));
    });
  }
  return nullptr;
}

}  // namespace

void add_core_commands(CommandTable& table) {
  table.add(sync_command<DlogArgs>("dlog", rules::any, dlog));
}

}  // namespace vb::commands
