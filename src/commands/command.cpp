#include "commands/command.h"
#include "commands/page_lines.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>

#include "framework/state.h"
#include "lib/app.h"
#include "lib/labels.h"
#include "lib/states.h"
#include "windows/clock.h"

namespace vb::commands {
namespace {

// The callers' log lines, counted per web view. Managed for the life of the
// process.
struct CallerLines {
  log::RateLimitedLines lines{kCallerLinesPerSecond};
};

std::shared_ptr<log::RateLimitedLines> caller_lines(App& app) {
  auto state = app.states().get_or_manage_new<CallerLines>();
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

namespace {

// The count of a source's dropped lines is written once its second is over,
// whether the source logs again or not; the delayed run holds the clock
// weakly.
std::function<void(std::chrono::milliseconds)> report_later(std::shared_ptr<log::RateLimitedLines> lines,
                                                            std::string source,
                                                            std::weak_ptr<windows::WindowClock> clock) {
  return [lines = std::move(lines), source = std::move(source), weak = std::move(clock)](std::chrono::milliseconds wait) {
    auto live = weak.lock();
    if (!live) return;
    live->run_after(wait, [lines, source, weak] {
      if (auto c = weak.lock()) lines->report_dropped(source, std::chrono::milliseconds(c->monotonic_ms()));
    });
  };
}

std::function<std::chrono::milliseconds()> monotonic(std::shared_ptr<windows::WindowClock> clock) {
  return [clock = std::move(clock)] { return std::chrono::milliseconds(clock->monotonic_ms()); };
}

}  // namespace

std::string lines_source(App& app, std::string_view label) {
  if (const auto owners = app.states().try_get<Guarded<PopupOwners>>()) {
    std::string account;
    (void)owners->with([&](const PopupOwners& o) {
      if (const auto it = o.account_page_by_label.find(std::string(label)); it != o.account_page_by_label.end())
        account = it->second;
    });
    if (!account.empty()) return account;
  }
  return std::string(label);
}

log::LinesOf lines_of(App& app, const Caller& caller) {
  return lines_of_source(app, lines_source(app, caller.webview_label));
}

log::LinesOf lines_of_source(App& app, std::string source) {
  auto lines = caller_lines(app);
  auto clock = windows::shared_window_clock(app);
  auto dropped = report_later(lines, source, clock);
  return log::LinesOf(std::move(lines), std::move(source), monotonic(std::move(clock)), std::move(dropped));
}

PageLines::PageLines(App& app) : lines_(caller_lines(app)), clock_(windows::shared_window_clock(app)) {}

std::optional<log::LinesOf> PageLines::of(std::string source) const {
  auto clock = clock_.lock();
  if (!clock) return std::nullopt;
  auto dropped = report_later(lines_, source, clock_);
  return std::optional<log::LinesOf>(std::in_place, lines_, std::move(source), monotonic(std::move(clock)),
                                     std::move(dropped));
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

void spawn_in(App& app, Lane lane, std::string_view caller, std::function<void()> task) {
  if (lane == Lane::own) return app.runtime().spawn_own_task(std::move(task));
  spawn_task(app, caller, std::move(task));
}

}  // namespace vb::commands
