#pragma once
// Top-level windows of the session's X display as the end-to-end tests see
// them, without Xlib's macros in the includer: found by owner and title,
// resized and closed as a window manager would, typed into and clicked as a
// user would (XTest), and kept as pictures.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct _XDisplay;  // Xlib's Display

namespace vb::e2e {

using XWindowId = unsigned long;  // Xlib's Window

// The title of window |w| of |display| (its _NET_WM_NAME); "" when it has none.
std::string window_title(_XDisplay* display, XWindowId w);
// The text (UTF8_STRING) property |name| of window |w|; "" when it has none.
std::string window_text(_XDisplay* display, XWindowId w, const char* name);
// The process that owns window |w|, as its _NET_WM_PID says; -1 when unknown.
pid_t window_pid(_XDisplay* display, XWindowId w);
// Writes what window |w| of |display| shows as a PNG file (its folder made
// first); false when the window or the file cannot be read or written.
bool save_window_picture(_XDisplay* display, XWindowId w, const std::filesystem::path& file);

class XWindows {
 public:
  XWindows();
  ~XWindows();
  XWindows(const XWindows&) = delete;
  XWindows& operator=(const XWindows&) = delete;
  [[nodiscard]] bool open() const { return dpy_ != nullptr; }

  // A viewable top-level window of process |pid| whose title |wanted|
  // accepts; 0 when there is none.
  XWindowId shown(pid_t pid, const std::function<bool(const std::string&)>& wanted);
  // The same, of whichever process (a program the test did not start): the
  // window and its owner; {0, -1} when there is none.
  struct Owned {
    XWindowId window = 0;
    pid_t pid = -1;
  };
  Owned shown_by_anyone(const std::function<bool(const std::string&)>& wanted);
  // Raises |w| and gives it the keyboard focus: no window manager runs in
  // the test session to do so.
  void focus(XWindowId w);
  // A plain window of the test's own, shown and titled |title|, as another
  // program's window; it lives while the display connection does. 0 when
  // it could not be made.
  XWindowId plain(const std::string& title);
  // The top-level window that holds the keyboard focus now; 0 for none.
  XWindowId focused();
  // Takes the keyboard focus from every window, as another program taking
  // it would: keys go to no window of the session meanwhile.
  void focus_none();
  // Presses and releases the key of |keysym| ("Return", "Tab", "x").
  void key(const char* keysym) { keys({keysym}); }
  // Presses the keys in order, then releases them the other way round:
  // {"Control_L", "r"} is Ctrl+R.
  void keys(std::initializer_list<const char*> keysyms);
  // Holds the key of |keysym| down until release_key: the display repeats
  // it meanwhile, as a keyboard held down does.
  void hold_key(const char* keysym);
  void release_key(const char* keysym);
  // Where |w| is on the screen (its inner top-left corner), or none.
  std::optional<std::pair<int, int>> place(XWindowId w);
  // Moves |w| there, as a window manager would (none runs in the test
  // session).
  bool move(XWindowId w, int x, int y);
  // Asks |w| to close as a window manager's close button does (the
  // WM_DELETE_WINDOW message).
  bool request_close(XWindowId w);
  // Gives |w| an inner size of |width| × |height|: no window manager runs
  // in the test session, so nothing holds the program's size hints up.
  bool resize(XWindowId w, int width, int height);
  bool picture(XWindowId w, const std::filesystem::path& file) { return save_window_picture(dpy_, w, file); }
  // The user's click at (|x|, |y|) of |w|: the window raised, the pointer
  // moved there and |button| (1: the primary, 3: the secondary) pressed and
  // released through the XTest extension, so that the program gets them as
  // display input, |hold| apart (a person's click holds the button for
  // about a tenth of a second). False when the window's place cannot be
  // read or |w| is too small.
  bool click(XWindowId w, int x, int y, unsigned button = 1,
             std::chrono::milliseconds hold = std::chrono::milliseconds(0));
  // How many viewable windows of process |pid| are popups (override-
  // redirect top-level windows: menus, tooltips).
  int popups(pid_t pid);
  // Those windows themselves.
  std::vector<XWindowId> popup_windows(pid_t pid);
  // A small movement of the pointer: the user is there (the display's idle
  // time starts again), nothing pressed.
  void nudge();
  // The titles of the viewable top-level windows of process |pid|, menus
  // and other popups included (those have none: "").
  std::vector<std::string> titles(pid_t pid);
  // The size of the display's screen, or (0, 0).
  std::pair<int, int> screen_size();
  // The user's pointer brought to rest at (|x|, |y|) of |w|, nothing pressed.
  bool point_at(XWindowId w, int x, int y);
  // The inner size of |w|, or (0, 0).
  std::pair<int, int> size(XWindowId w);
  // The text property |name| of |w| ("_NET_STARTUP_ID"); "" when it has none.
  std::string text(XWindowId w, const char* name) { return window_text(dpy_, w, name); }
  // Whether |w| is shown above |other| in the display's stacking order
  // (both viewable top-level windows); false when either is not.
  bool above(XWindowId w, XWindowId other);
  // Whether |w| asks to stay above other programs' windows (the state
  // _NET_WM_STATE_ABOVE of its _NET_WM_STATE).
  bool kept_above(XWindowId w);
  // Removes |w|'s owner hint (WM_TRANSIENT_FOR) behind its program's back:
  // the window manager then no longer keeps it above its owner, as one that
  // lost the link would not.
  void drop_owner_hint(XWindowId w);

 private:
  _XDisplay* dpy_;
};

// The order in which windows leave the screen (unmapped or destroyed),
// as the display tells it: watched from the object's making on, on a
// display connection of its own.
class GoneOrder {
 public:
  explicit GoneOrder(std::vector<XWindowId> windows);
  ~GoneOrder();
  GoneOrder(const GoneOrder&) = delete;
  GoneOrder& operator=(const GoneOrder&) = delete;
  // Waits until every watched window has gone or |limit| passes (a hang
  // guard): those gone, first gone first.
  std::vector<XWindowId> wait(std::chrono::milliseconds limit);

 private:
  _XDisplay* dpy_;
  std::vector<XWindowId> watched_;
};

// A window manager's placement, for as long as the object lives: a window
// mapped without a place of its own (neither the program's nor the user's
// position hint, PPosition or USPosition) goes to the screen's top-left
// corner, as a window manager places a new window; the others are mapped
// where they are, and every move and resize is granted as asked. None runs
// in the test session otherwise, which leaves every window where it was.
// Works on a thread and a display connection of its own, so that the test
// may wait elsewhere.
class PlacingWindowManager {
 public:
  PlacingWindowManager();
  ~PlacingWindowManager();
  PlacingWindowManager(const PlacingWindowManager&) = delete;
  PlacingWindowManager& operator=(const PlacingWindowManager&) = delete;
  // False when it could not take the display's window management.
  [[nodiscard]] bool running() const { return thread_.joinable(); }

 private:
  void serve();
  _XDisplay* dpy_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A window manager that keeps windows in layers as desktops do, for as long
// as the object lives: a window that asks to stay above the others
// (_NET_WM_STATE_ABOVE, set before it is mapped or asked for later in a
// client message) is stacked above every window that does not; a window
// transient for another (WM_TRANSIENT_FOR) shares its owner's layer at
// least and stays right above it, and comes up with it. As openbox does,
// the link is made when the window is mapped or its hint is written, and
// only to an owner managed then: a window mapped before its owner stays
// unlinked until its hint is written again. A window that is mapped or
// asks to be raised goes to the top of its layer. Moves and resizes are
// granted as asked; a window withdrawn loses its _NET_WM_STATE, as
// desktops' window managers drop it; a window mapped gets the keyboard
// focus, which is otherwise left to the programs. A window that asks to be
// moved with the pointer (_NET_WM_MOVERESIZE, what a press on a title bar
// drawn by the program sends) is raised with the keyboard and follows the
// pointer, the pointer and keyboard held by the window manager, until a
// button is released (or pressed, when none was held: a stacking window
// manager's move lasts until the next click) or the window is withdrawn.
// It says it serves _NET_WM_MOVERESIZE (and no other hint) on the root
// window, and publishes the stacking in _NET_CLIENT_LIST_STACKING there.
// Works on a thread and a display connection of its own.
class StackingWindowManager {
 public:
  StackingWindowManager();
  ~StackingWindowManager();
  StackingWindowManager(const StackingWindowManager&) = delete;
  StackingWindowManager& operator=(const StackingWindowManager&) = delete;
  // False when it could not take the display's window management.
  [[nodiscard]] bool running() const { return thread_.joinable(); }

 private:
  void serve();
  void raise(XWindowId w);
  void restack();
  // Reads |w|'s WM_TRANSIENT_FOR anew: its owner, if managed now.
  void link(XWindowId w);
  void end_move();
  _XDisplay* dpy_;
  // Managed windows, bottom first, in the order they were raised.
  std::vector<XWindowId> order_;
  // Each linked window's owner.
  std::map<XWindowId, XWindowId> owners_;
  // The window moved with the pointer, where the move began (the pointer
  // on the screen, the window's place), and whether the button was held.
  XWindowId moving_ = 0;
  int move_from_x_ = 0, move_from_y_ = 0, window_from_x_ = 0, window_from_y_ = 0;
  bool move_button_held_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace vb::e2e
