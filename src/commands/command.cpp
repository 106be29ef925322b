#include "commands/command.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>

#include "lib/app.h"
#include "lib/labels.h"
#include "windows/clock.h"

namespace vb::commands {
namespace {

// The callers' log lines, counted per web view. Managed for the life of the
// process.
struct CallerLines {
  log::RateLimitedLines lines{kCallerLinesPerSecond};
};

std::shared_ptr<log::RateLimitedLines> caller_lines(App& app) {
  auto state = app.states().try_get<CallerLines>();
  if (!state) {
    app.states().manage_new<CallerLines>();
    state = app.states().try_get<CallerLines>();
  }
  return {state, &state->lines};
}

}  // namespace

namespace rules {
bool any(const Caller&) { return true; }
bool account_window(const Caller& c) { return is_account_window_label(c.webview_label); }
bool not_account_window(const Caller& c) { return !is_account_window_label(c.webview_label); }
}  // namespace rules

void CommandTable::add(CommandEntry entry) {
  std::string name = entry.name;
  if (!entries_.emplace(name, std::move(entry)).second) {
    std::cerr << "command registered twice: " << name << "\n";
    std::abort();
  }
}

const CommandEntry* CommandTable::find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& [name, _] : entries_) out.push_back(name);
  std::sort(out.begin(), out.end());
  return out;
}

log::LinesOf lines_of(App& app, const Caller& caller) {
  auto lines = caller_lines(app);
  auto clock = windows::shared_window_clock(app);
  std::string source = caller.webview_label;
  auto now = [clock] { return std::chrono::milliseconds(clock->monotonic_ms()); };
  // The count is written once the second is over, whether the caller logs
  // again or not; the delayed run holds the clock weakly.
  auto dropped = [lines, source, weak = std::weak_ptr(clock)](std::chrono::milliseconds wait) {
    auto live = weak.lock();
    if (!live) return;
    live->run_after(wait, [lines, source, weak] {
      if (auto c = weak.lock()) lines->report_dropped(source, std::chrono::milliseconds(c->monotonic_ms()));
    });
  };
  return log::LinesOf(std::move(lines), std::move(source), std::move(now), std::move(dropped));
}

std::string internal_failure(std::string_view command, std::exception_ptr e) {
  std::string what = "unknown exception";
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    what = ex.what();
  } catch (...) {
  }
  return fmt::format("command {} failed: {}", command, what);
}

void spawn_task(App& app, std::string_view caller, std::function<void()> task) {
  app.runtime().spawn_blocking_task(caller, std::move(task));
}

}  // namespace vb::commands
