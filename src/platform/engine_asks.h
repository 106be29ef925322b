#pragma once
// What a page can ask of the web engine by itself, and what the program
// answers: one table for every signal of the engine's web view, web
// context, website data store and download whose default handler shows a
// window or acts for the page (a print dialog, a sign-in dialog in the
// page's words, full screen, choosers, menus, permissions). The engine's
// defaults are never left to run: the GTK host connects each of these
// signals and answers from here. GTK-free, so that the rules are tested on
// their own.
//
// Main thread only. What a page asks is untrusted; the facts the host
// hands in (locked, the user's press) are the program's own.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace vb::platform {

enum class EngineAsk : std::uint8_t {
  print,             // WebKitWebView::print (window.print())
  site_sign_in,      // ::authenticate, a site's own HTTP challenge
  proxy_sign_in,     // ::authenticate, the account's proxy
  full_screen,       // ::enter-fullscreen (element.requestFullscreen())
  file_chooser,      // ::run-file-chooser (<input type=file>)
  color_chooser,     // ::run-color-chooser (<input type=color>)
  option_menu,       // ::show-option-menu (a <select>'s list)
  context_menu,      // ::context-menu (a right click, the Menu key)
  script_dialog,     // ::script-dialog (alert, confirm, prompt, beforeunload)
  permission,        // ::permission-request (location, camera, notifications…)
  notification,      // ::show-notification (the engine's own notifications)
  count_
};

inline constexpr std::size_t kEngineAskCount = static_cast<std::size_t>(EngineAsk::count_);

// What the program does with an ask that passes: the engine's own window,
// shown by the engine or by the host for it (allow), or nothing at all
// (refuse: cancelled, denied or answered without a window).
enum class AskAnswer : std::uint8_t { refuse, allow };

// One row: the rule, and the words of the decision as the program's notes
// give them (the engine's default, what the program does, while locked,
// without the user's act, from a hidden or cross-origin frame).
struct AskRule {
  EngineAsk ask;
  std::string_view signal;
  // Whether it can pass at all.
  bool ever = false;
  // Only in a view built with the power (WebViewSpec::file_chooser).
  bool needs_view_power = false;
  // Only for a press of the user in the view that nothing used yet, and it
  // uses that press: a page asking again gets nothing until the user acts
  // again, however fast it asks.
  bool needs_press = false;
  // May pass while the program is locked (in the lock window's own view).
  bool while_locked = false;
  // At most one open per view.
  bool one_at_a_time = false;
  std::string_view engine_default;
  std::string_view program;
  std::string_view locked;
  std::string_view without_act;
  std::string_view hidden_frame;
};

// The whole table, one row per EngineAsk in its order.
extern const std::array<AskRule, kEngineAskCount> kEngineAskRules;

[[nodiscard]] const AskRule& rule_of(EngineAsk ask);

// The engine's other signals that act for a page, with what the program
// does with each: decided elsewhere (new windows, navigations, downloads)
// or left to an engine default that shows no window.
struct SignalNote {
  std::string_view signal;
  std::string_view engine_default;
  std::string_view program;
};
extern const std::array<SignalNote, 12> kEngineSignalNotes;

// What the host knows of the view when the page asks.
struct AskFacts {
  // The program is locked, and the view is not in the lock window.
  bool locked = false;
  // The view was built with the power the rule needs.
  bool view_power = false;
  // One of its kind is open for the view now.
  bool open_already = false;
};

// The program's answer. |take_press| is asked last, and only when all
// else lets the ask pass: it takes the user's unused press in the view
// (UserActivation), so that a refused ask uses no press.
[[nodiscard]] AskAnswer decide(EngineAsk ask, const AskFacts& facts, const std::function<bool()>& take_press);

// A log line about a page's asks at most once a minute per view: a page
// asking in a loop cannot fill the log. |now|: monotonic.
class LogPace {
 public:
  static constexpr std::chrono::seconds kPeriod{60};
  // Whether a line is due now; if so, the next is due a period later.
  [[nodiscard]] bool due(std::chrono::steady_clock::time_point now);

 private:
  std::optional<std::chrono::steady_clock::time_point> last_;
};

// The host's side of the table, beside Host as UserActivation is: a host
// that shows none of the engine's windows implements it.
class EngineWindows {
 public:
  virtual ~EngineWindows() = default;
  // Whether an engine window for a page in window |window_label| may show
  // now: false while the program is locked, except in the lock window.
  // Without one, every ask counts as locked. Main thread.
  virtual void set_engine_window_gate(std::function<bool(const std::string& window_label)> may_show) = 0;
  // Closes every window the engine or the host opened for a page, as the
  // lock engages: what the host holds (file choosers cancelled, lists
  // closed with the page's value unchanged), then every window still shown
  // that is not one of the program's own, whatever it is (menus and
  // dialogs dismissed, the rest hidden, their grabs let go). The host does
  // the same itself when the program is to end. Main thread.
  virtual void close_engine_windows() = 0;
};

inline void set_engine_window_gate(Host& host, std::function<bool(const std::string&)> may_show) {
  if (auto* windows = dynamic_cast<EngineWindows*>(&host)) windows->set_engine_window_gate(std::move(may_show));
}

inline void close_engine_windows(Host& host) {
  if (auto* windows = dynamic_cast<EngineWindows*>(&host)) windows->close_engine_windows();
}

}  // namespace vb::platform
