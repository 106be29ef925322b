#pragma once
// Pages that come back when their web process ends. A web process that ends
// without the program asking (a crash, the system short of memory, a kill)
// takes the page of every view it served, and the engine loads none of them
// again: the window shows nothing and answers nothing (the lock window would
// hold the user out, the shell would lose its tab strip, title bar, close
// button and gear, an account would get no more messages). Every window of
// the program hands its page to keep_page_alive when it is built. The page is
// loaded again at once after an end, and after a pause that grows while it
// keeps ending soon after each load, so that a page that cannot live costs a
// load now and then, not a loop of them. A page that can tell the user (an
// account page) shows in its area, once it keeps ending, that it stopped and
// a button to load it again, and after a few loads in vain waits for the
// user. A page that never waits for the user may say in its area that it is
// on its way while it waits out a pause (the lock window's).
//
// Main thread only.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace vb {
class App;
}

namespace vb::windows {

// How a page is brought back.
struct PageRevival {
  // What is loaded into the view again.
  platform::PageSource page;
  // The notice shown in the view's place while the page keeps ending, made
  // when it shows (in the user's language of that moment). None: the page
  // never waits for the user (no other window could bring it back).
  std::function<platform::WebViewNotice()> notice;
  // A page of a window the lock hides, whose commands refuse while locked:
  // loaded again while locked it would come up without its data, so it is
  // loaded when its window is brought forward after the unlock
  // (load_gone_page).
  bool waits_for_unlock = false;
  // The notice shown in the view's place while the page waits out a pause
  // before it is loaded again, until it has loaded, made when it shows.
  // None: the view shows nothing meanwhile.
  std::function<platform::WebViewNotice()> pause_notice{};
  // Runs after |notice| showed or went (the tab bar marks a stopped account
  // meanwhile).
  std::function<void()> on_stopped_changed{};
  // The page comes back at the place it showed, the fragment of its address
  // (the settings window's panel), when that is a place_in_page.
  bool keeps_place = false;
};

// The place |url| shows in the program's own page |page| ("index.html"):
// the fragment of |url| when |url| is that page and the fragment a plain
// name (letters, digits, "-" and "_", at most 64). The address comes from
// the page: anything else is no place.
[[nodiscard]] std::optional<std::string> place_in_page(std::string_view url, std::string_view page);

// What the |ends|-th end in a row of a page brings.
struct EndAnswer {
  // The pause before the page is loaded again; none: it waits for the user.
  std::optional<std::chrono::milliseconds> pause;
  // Whether the page's notice shows.
  bool notice = false;
  friend bool operator==(const EndAnswer&, const EndAnswer&) = default;
};
// A page that cannot tell the user (|tells_user| false): loaded at once the
// first time, then after 1 s doubling up to 30 s, for ever. A page that
// can: the same for the first kAutomaticLoads ends, with its notice from the
// second on; from then on it waits for the user.
[[nodiscard]] EndAnswer answer_to_end(int ends, bool tells_user);
inline constexpr int kAutomaticLoads = 3;

// How many ends in a row an end makes: one more than |before|, or 1 once the
// page has lived kSettledPage since its last load finished (|lived|; none
// when no load finished since the end before).
[[nodiscard]] int ends_in_a_row(int before, std::optional<std::chrono::milliseconds> lived);
inline constexpr std::chrono::milliseconds kSettledPage{60'000};

// Sets |handlers|' web-process end and reload ask of web view |label| to
// bring its page back as |revival| says; the page-load and web-process-end
// handlers already there keep running first. The view built last for a
// label is the one served.
void keep_page_alive(App& app, const std::string& label, PageRevival revival, platform::WebViewHandlers& handlers);

// Loads the page of |label| again now when it is gone with its web process
// or shows its notice: the user asked for it (a tab click, the tray's
// Reload), or its window was brought forward. False when its page is there,
// or |label| was never handed to keep_page_alive.
bool load_gone_page(App& app, const std::string& label);

// Whether the page of |label| shows its notice that it stopped: from the
// end that brought the notice until a load of it finishes.
bool page_stopped(App& app, const std::string& label);

}  // namespace vb::windows
