/*
 * Decides whether a page's request for a desktop action goes ahead, and keeps a page that is
 * refused over and over from filling the log. page_may and page_refused read the shared window
 * clock, ask the one gate held in the app's states for a verdict, and pass it to write_verdict,
 * which logs its lines and arranges a later count. The gate writes nothing itself: under its mutex
 * it updates the counts of one action and account and returns text and a time. All times passed to
 * it must come from the same clock, because they are subtracted from each other.
 */
#include "windows/page_actions.h"

#include <algorithm>

#include <fmt/format.h>

#include "commands/command.h"
#include "commands/page_lines.h"
#include "core/log.h"
#include "lib/app.h"
#include "windows/clock.h"

namespace vb::windows {
namespace {

using namespace std::chrono_literals;

// How long a page's refusals of one kind are gathered into one count line.
constexpr std::chrono::milliseconds kRefusalSecond = 1s;
// The span the rates "a second" count over.
constexpr std::chrono::milliseconds kRateSecond = 1s;

// For links and windows, |by_user| tells the two reasons apart: with a press only the rate can
// have refused, without one the missing press did. The notification line leaves |what| out. A
// download gets here only without a press, since allowed passes every download that has one.
std::string refusal_line(PageAction action, bool by_user, std::string_view what) {
  switch (action) {
    case PageAction::open_browser:
      return by_user ? fmt::format("navigation: more than {} links a second not handed to the browser: {}",
                                   kBrowserOpensPerSecond, what)
                     : fmt::format("navigation: a link the user did not open not handed to the browser: {}", what);
    case PageAction::open_window:
      return by_user ? fmt::format("popup window: more than {} windows a second not opened: {}", kWindowOpensPerSecond,
                                   what)
                     : fmt::format("popup window: a window the user did not ask for not opened: {}", what);
    case PageAction::bring_forward:
      return by_user ? fmt::format("window: more than {} windows a second not brought forward: {}",
                                   kBringForwardsPerSecond, what)
                     : fmt::format("window: not brought forward without the user's leave: {}", what);
    case PageAction::notify:
      return fmt::format("commands::notify: more than {} notifications a second of this account not shown",
                         kNotificationsPerSecond);
    case PageAction::download:
      break;
  }
  return fmt::format("download: refused without the user's click (more than {} a minute) scheme={}",
                     kDownloadsWithoutPress, what);
}

std::string count_line(PageAction action, std::uint64_t n) {
  switch (action) {
    case PageAction::open_browser:
      return fmt::format("navigation: {} more links not handed to the browser", n);
    case PageAction::open_window:
      return fmt::format("popup window: {} more windows not opened", n);
    case PageAction::bring_forward:
      return fmt::format("window: {} more windows not brought forward", n);
    case PageAction::notify:
      return fmt::format("commands::notify: {} more notifications not shown", n);
    case PageAction::download:
      break;
  }
  return fmt::format("download: {} more downloads refused without the user's click", n);
}

// The rule itself, on the counts of the span the request falls in.
bool allowed(PageAction action, bool by_user, std::size_t used) {
  // |used| is the count before this request, so with a limit of 3 the values 0, 1 and 2 pass and
  // the fourth request of the span is refused.
  switch (action) {
    case PageAction::open_browser:
      return by_user && used < kBrowserOpensPerSecond;
    case PageAction::open_window:
      return by_user && used < kWindowOpensPerSecond;
    case PageAction::bring_forward:
      return by_user && used < kBringForwardsPerSecond;
    case PageAction::notify:
      return false;  // a rate of its own (decide)
    case PageAction::download:
      break;
  }
  return by_user || used < kDownloadsWithoutPress;
}

struct Gate {
  PageActionGate gate;
};

}  // namespace

// Closes a refusal second that has run out. Both the next request and the delayed report come
// through here; whichever is first clears the state, so the count is written once. The caller
// holds mu_.
std::optional<std::string> PageActionGate::take_count(PageAction action, Counts& counts,
                                                      std::chrono::milliseconds now) {
  // A second opened at 5000 ms is still open at 5999 and over at 6000.
  if (!counts.refusing || now - counts.refused_start < kRefusalSecond) return std::nullopt;
  counts.refusing = false;
  const std::uint64_t n = std::exchange(counts.unlogged, 0);
  // A lone refusal has already had its own line, so no line saying "0 more" follows it.
  if (n == 0) return std::nullopt;
  return count_line(action, n);
}

// Expects take_count to have run first with the same |now|; otherwise a second long over would
// still count as open and swallow the line of a new refusal.
void PageActionGate::refused(Counts& counts, std::chrono::milliseconds now, std::string line, Verdict& verdict) {
  if (counts.refusing) {
    ++counts.unlogged;
    return;
  }
  counts.refusing = true;
  counts.refused_start = now;
  verdict.lines.push_back(std::move(line));
  // Set only when a second opens, so a burst of refusals leads to one delayed report and not one
  // for each.
  verdict.report_at = now + kRefusalSecond;
}

PageActionGate::Verdict PageActionGate::decide(PageAction action, std::string_view page, bool by_user,
                                               std::chrono::milliseconds now, std::string_view what) {
  std::lock_guard lock(mu_);
  Counts& counts = pages_[{action, std::string(page)}];
  Verdict verdict;
  // Done before the decision, so that the count of the finished second stands in the log ahead of
  // a new refusal's line.
  if (auto line = take_count(action, counts, now)) verdict.lines.push_back(std::move(*line));

  if (action == PageAction::notify) {
    // The allowance as a rate: each notification shown takes one step of
    // it; one is refused while the steps taken reach further ahead of now
    // than the allowance holds.
    constexpr auto step = std::chrono::duration_cast<std::chrono::milliseconds>(kRateSecond) /
                          static_cast<std::int64_t>(kNotificationsPerSecond);
    // Starting no earlier than now keeps idle time from saving up more than one full allowance.
    // With a step of 200 ms, five requests at 10000 move full_at to 11000; a sixth would reach
    // 1200 ms ahead and is refused, while one at 10200 reaches exactly 1000 and passes.
    const auto from = std::max(counts.full_at, now);
    verdict.allowed = from + step - now <= kRateSecond;
    if (verdict.allowed) {
      // Moved only for a notification that is shown: refused ones do not put off the refill.
      counts.full_at = from + step;
      return verdict;
    }
    refused(counts, now, refusal_line(action, by_user, what), verdict);
    return verdict;
  }
  // Downloads asked for by the user do not use up the page's own ones.
  const bool counted = action != PageAction::download || !by_user;
  const auto span = action == PageAction::download ? kDownloadSpan : kRateSecond;
  // The span starts with a counted request, not on a clock boundary: one begun at 2000 ms with a
  // length of a second lasts until the first counted request at 3000 or later.
  if (counted && (!counts.span_start || now - *counts.span_start >= span)) {
    counts.span_start = now;
    counts.used = 0;
  }
  verdict.allowed = allowed(action, by_user, counts.used);
  if (verdict.allowed) {
    // Refused requests spend nothing, so links without a press cannot use up those the user opens.
    if (counted) ++counts.used;
    return verdict;
  }
  refused(counts, now, refusal_line(action, by_user, what), verdict);
  return verdict;
}

// Leaves the allowance alone and touches only the refusal state, which it shares with decide: if a
// second is already open for this action and page, |line| is dropped and merely counted.
PageActionGate::Verdict PageActionGate::refuse(PageAction action, std::string_view page, std::chrono::milliseconds now,
                                               std::string line) {
  std::lock_guard lock(mu_);
  Counts& counts = pages_[{action, std::string(page)}];
  Verdict verdict;
  if (auto count = take_count(action, counts, now)) verdict.lines.push_back(std::move(*count));
  refused(counts, now, std::move(line), verdict);
  return verdict;
}

std::optional<std::string> PageActionGate::report(PageAction action, std::string_view page,
                                                  std::chrono::milliseconds now) {
  std::lock_guard lock(mu_);
  // Looked up with find, so that a report does not create an entry for a page without counts.
  const auto it = pages_.find({action, std::string(page)});
  if (it == pages_.end()) return std::nullopt;
  return take_count(action, it->second, now);
}

namespace {

// Writes |verdict|'s lines as |account|'s page's, and the count of the
// second's other refusals once it is over, even when the page asks for
// nothing more.
void write_verdict(App& app, PageAction action, const std::string& account, const PageActionGate::Verdict& verdict,
                   const std::shared_ptr<Gate>& state, const std::shared_ptr<WindowClock>& clock,
                   std::chrono::milliseconds now) {
  // Held to the end of the function so that the lines below are written as the account page's.
  const auto lines = commands::lines_of(app, platform::Caller{"", account, ""});
  for (const auto& line : verdict.lines) log::write_log_line(line);
  if (!verdict.report_at) return;
  // The run holds the clock weakly (as the page's lines do) and the counts
  // as long as it waits.
  clock->run_after(*verdict.report_at - now, [weak = std::weak_ptr(clock), state,
                                              page_lines = commands::PageLines(app), action, source = account] {
    const auto c = weak.lock();
    if (!c) return;
    // The time is read afresh when the run fires. If a later request has meanwhile closed the
    // second and opened another, the report finds that one still running and writes nothing; the
    // new second has its own report.
    const auto line = state->gate.report(action, source, std::chrono::milliseconds(c->monotonic_ms()));
    if (!line) return;
    const auto scope = page_lines.of(source);
    log::write_log_line(*line);
  });
}

// One gate serves all accounts; the account label in its map key keeps their counts apart.
std::shared_ptr<Gate> gate_of(App& app) {
  return app.states().get_or_manage_new<Gate>();
}

}  // namespace

// Counts go by page.account, not page.view, so opening more windows gains a page no further
// allowance.
bool page_may(App& app, PageAction action, const ActingPage& page, bool by_user, std::string_view what) {
  const auto state = gate_of(app);
  const auto clock = shared_window_clock(app);
  const auto now = std::chrono::milliseconds(clock->monotonic_ms());
  const auto verdict = state->gate.decide(action, page.account, by_user, now, what);
  write_verdict(app, action, page.account, verdict, state, clock, now);
  return verdict.allowed;
}

void page_refused(App& app, PageAction action, const ActingPage& page, std::string line) {
  const auto state = gate_of(app);
  const auto clock = shared_window_clock(app);
  const auto now = std::chrono::milliseconds(clock->monotonic_ms());
  write_verdict(app, action, page.account, state->gate.refuse(action, page.account, now, std::move(line)), state,
                clock, now);
}

}  // namespace vb::windows
