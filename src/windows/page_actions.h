#pragma once
// What a page may do on the desktop: hand a link to the browser, open a
// window, bring a window of the program forward, write a file to
// Downloads, show a notification. A page acts there only as far as the
// user asked it to: a link goes to the browser on the user's own click on
// it, a window opens on a press each, a few a second at most; a window
// comes forward (and takes the keyboard) on a press each as well, or as the
// last step of a route the program handed the page; a page may start a few
// downloads of its own accord, and the rest only on the user's press; it
// shows a few notifications a second. The allowance is the account's:
// every window its page opens (call windows, the content popup) spends
// from it. What is refused is logged as
// one line for the first refusal of an account's second and one line with
// the count of the others, both counted against the account page's log
// lines.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vb {
class App;
}

namespace vb::windows {

// Links a page may hand to the browser in a second, each on a press of the
// user: a user does not open links faster, a script looping does. Windows
// the same.
inline constexpr std::size_t kBrowserOpensPerSecond = 3;
inline constexpr std::size_t kWindowOpensPerSecond = 3;
inline constexpr std::size_t kBringForwardsPerSecond = 3;
// Downloads a page may start in a minute without a press of the user (a
// page that saves what it received); with a press each download needs its
// own.
inline constexpr std::size_t kDownloadsWithoutPress = 3;
inline constexpr std::chrono::milliseconds kDownloadSpan{60'000};
// Notifications an account shows in a second, whichever command its page
// used: messages arriving together stay within it, a script looping does
// not. A rate, not a window: the allowance fills again continuously (one
// notification every 1/5 s, at most 5 kept), so a page that stays under the
// rate loses none, however its notifications fall across the seconds.
inline constexpr std::size_t kNotificationsPerSecond = 5;

enum class PageAction { open_browser, open_window, bring_forward, download, notify };

// A web view a page acts from: the view whose presses are the user's leave
// (platform::take_user_activation), and the account whose allowance and log
// lines it spends: the account's own web view, for that view and for every
// window its page opened.
struct ActingPage {
  std::string view;
  std::string account;
  static ActingPage account_view(const std::string& label) { return ActingPage{label, label}; }
};

// The counts behind the rules, per page (an account's web-view label) and
// action. Times are those of one monotonic clock. Any thread.
class PageActionGate {
 public:
  struct Verdict {
    bool allowed = false;
    // Lines to log for the page, in order: the count of the refusals of a
    // second that is over, and the line of this refusal when it is the
    // first of its second.
    std::vector<std::string> lines;
    // Set on the first refusal of a second: the time at which that second
    // is over, when report should be called so that the count is written
    // even if the page asks no more.
    std::optional<std::chrono::milliseconds> report_at;
  };

  // Whether |page| may do |action| now; |by_user| tells that a press of the
  // user asked for it (for bring_forward also: a route the program handed
  // the page, whose last step it is). |what| names the request in the refusal line (a
  // link, a scheme), already cut for the log.
  Verdict decide(PageAction action, std::string_view page, bool by_user, std::chrono::milliseconds now,
                 std::string_view what);

  // A refusal for a reason of the caller's own (|line|, already cut for the
  // log), logged and counted as decide's are.
  Verdict refuse(PageAction action, std::string_view page, std::chrono::milliseconds now, std::string line);

  // The count line of |page|'s refusals of |action| once their second is
  // over at |now|; none when nothing is left to count.
  std::optional<std::string> report(PageAction action, std::string_view page, std::chrono::milliseconds now);

 private:
  struct Counts {
    std::optional<std::chrono::milliseconds> span_start;  // from the first counted request
    std::size_t used = 0;  // in the span
    // Notifications: when the allowance is full again (each one shown moves
    // it on by the rate's step).
    std::chrono::milliseconds full_at{0};
    std::chrono::milliseconds refused_start{0};
    bool refusing = false;       // a refusal second is open
    std::uint64_t unlogged = 0;  // refusals of that second after the first
  };
  std::optional<std::string> take_count(PageAction action, Counts& counts, std::chrono::milliseconds now);
  static void refused(Counts& counts, std::chrono::milliseconds now, std::string line, Verdict& verdict);

  std::mutex mu_;
  std::map<std::pair<PageAction, std::string>, Counts> pages_;  // under mu_
};

// The rule applied to |page|'s account, its lines written as the account
// page's own (commands::lines_of) and the count of a second's refusals
// written when the second is over, by the window clock. Main thread.
[[nodiscard]] bool page_may(App& app, PageAction action, const ActingPage& page, bool by_user,
                            std::string_view what);

// A refusal of the caller's own (|line|), logged and counted as page_may's.
// Main thread.
void page_refused(App& app, PageAction action, const ActingPage& page, std::string line);

}  // namespace vb::windows
