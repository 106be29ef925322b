/*
 * Drives and inspects windows over X11 for end-to-end tests, and supplies two small window
 * managers for them to run under. XWindows finds windows among the root window's children by
 * process id and title, then moves, closes, photographs or types into them through Xlib and XTest.
 * GoneOrder records in which order windows go away. The window managers claim the root window and
 * serve its requests on a thread of their own. The classes each open their own connection and
 * replace the process-wide X error handler, so a failed request shows up only as a return value,
 * if at all.
 */
#include "x_window.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "core/glib_ptr.h"

// Last: Xlib's macros would rename names of the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace vb::e2e {

// Asks for type UTF8_STRING, so a property stored under another type yields no items and the text
// comes back empty, as for a missing one. The length 1024 counts 32-bit units, which cuts the text
// at 4096 bytes. The display must be open: nothing here checks it.
std::string window_text(Display* dpy, XWindowId w, const char* name) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::string text;
  const Atom property = XInternAtom(dpy, name, False);
  const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  if (XGetWindowProperty(dpy, w, property, 0, 1024, False, utf8, &type, &format, &items, &after, &data) == Success &&
      data) {
    text.assign(reinterpret_cast<char*>(data), items);
    XFree(data);
  }
  return text;
}

std::string window_title(Display* dpy, XWindowId w) { return window_text(dpy, w, "_NET_WM_NAME"); }

// Gives -1 when the window carries no process id, so a search for a real pid passes over such
// windows.
pid_t window_pid(Display* dpy, XWindowId w) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  pid_t pid = -1;
  const Atom prop = XInternAtom(dpy, "_NET_WM_PID", False);
  if (XGetWindowProperty(dpy, w, prop, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) == Success &&
      data) {
    // Xlib hands over 32-bit property items as an array of long, even where long has 64 bits,
    // hence the read through unsigned long.
    if (items == 1 && format == 32) pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    XFree(data);
  }
  return pid;
}

// Copies the window's pixels into an RGB pixbuf and writes it as PNG. False means no display, no
// such window, no image from the server, or a failed save; a directory that can't be created
// throws instead.
bool save_window_picture(Display* dpy, XWindowId w, const std::filesystem::path& file) {
  XWindowAttributes attrs{};
  if (!dpy || !XGetWindowAttributes(dpy, w, &attrs)) return false;
  XImage* image = XGetImage(dpy, w, 0, 0, static_cast<unsigned>(attrs.width), static_cast<unsigned>(attrs.height),
                            AllPlanes, ZPixmap);
  if (!image) return false;
  auto pixbuf =
      glib::GRefPtr<GdkPixbuf>::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, attrs.width, attrs.height));
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  for (int y = 0; y < attrs.height; ++y)
    for (int x = 0; x < attrs.width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      // Rows are stepped by the pixbuf's stride, not by width * 3, because rows may be padded at
      // their end.
      guchar* out = pixels + y * stride + x * 3;
      // The shifts fit the masks 0xff0000, 0xff00 and 0xff: a pixel 0x336699 gives 0x33, 0x66 and
      // 0x99.
      out[0] = static_cast<guchar>((p & image->red_mask) >> 16);
      out[1] = static_cast<guchar>((p & image->green_mask) >> 8);
      out[2] = static_cast<guchar>(p & image->blue_mask);
    }
  // Frees the pixel data along with the image structure, which XFree on the image alone would not
  // do.
  XDestroyImage(image);
  std::filesystem::create_directories(file.parent_path());
  return gdk_pixbuf_save(pixbuf.get(), file.c_str(), "png", nullptr, nullptr) != FALSE;
}

// Without a reachable display dpy_ stays null, and the methods then return their empty answer or
// do nothing. The handler set here counts for all connections of the process, since Xlib keeps
// just one.
XWindows::XWindows() : dpy_(XOpenDisplay(nullptr)) {
  // A window that went away answers "not viewable", not an exit.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}

XWindows::~XWindows() {
  if (dpy_) XCloseDisplay(dpy_);
}

// Goes through the root window's direct children from the bottom of the stack up and returns the
// first match, so of two fitting windows the lower one wins. 0 means none.
XWindowId XWindows::shown(pid_t pid, const std::function<bool(const std::string&)>& wanted) {
  Window root_ret = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  XWindowId found = 0;
  if (!dpy_ || !XQueryTree(dpy_, DefaultRootWindow(dpy_), &root_ret, &parent, &children, &n)) return 0;
  for (unsigned i = 0; i < n && !found; ++i) {
    XWindowAttributes attrs{};
    // The pid is compared first, so wanted() sees only titles of that process. Hidden windows keep
    // their title and pid, hence the check of the map state.
    if (window_pid(dpy_, children[i]) == pid && wanted(window_title(dpy_, children[i])) &&
        XGetWindowAttributes(dpy_, children[i], &attrs) && attrs.map_state == IsViewable)
      found = children[i];
  }
  if (children) XFree(children);
  return found;
}

// Like shown(), but for windows of all processes: wanted() also gets the empty title of windows
// that have none, and the pid in the result is -1 where the window names none.
XWindows::Owned XWindows::shown_by_anyone(const std::function<bool(const std::string&)>& wanted) {
  Window root_ret = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  Owned found;
  if (!dpy_ || !XQueryTree(dpy_, DefaultRootWindow(dpy_), &root_ret, &parent, &children, &n)) return found;
  for (unsigned i = 0; i < n && !found.window; ++i) {
    XWindowAttributes attrs{};
    if (wanted(window_title(dpy_, children[i])) && XGetWindowAttributes(dpy_, children[i], &attrs) &&
        attrs.map_state == IsViewable)
      found = Owned{children[i], window_pid(dpy_, children[i])};
  }
  if (children) XFree(children);
  return found;
}

// The server refuses the focus to a window that isn't viewable, and the error handler swallows
// that; use focused() to learn whether it took effect.
void XWindows::focus(XWindowId w) {
  if (!dpy_ || !w) return;
  XRaiseWindow(dpy_, w);
  XSetInputFocus(dpy_, w, RevertToParent, CurrentTime);
  // Waits until the server has handled the requests, so that what the test does next, even over
  // another connection, finds them done.
  XSync(dpy_, False);
}

// Makes a bare window that belongs to this connection and goes away when it closes. It sets no
// _NET_WM_PID, so shown() can't find it by a real pid, while shown_by_anyone() can.
XWindowId XWindows::plain(const std::string& title) {
  if (!dpy_) return 0;
  const Window w = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 40, 40, 320, 200, 0, 0, 0xffffff);
  XStoreName(dpy_, w, title.c_str());
  // window_title() reads this property, not the WM_NAME that XStoreName sets.
  XChangeProperty(dpy_, w, XInternAtom(dpy_, "_NET_WM_NAME", False), XInternAtom(dpy_, "UTF8_STRING", False), 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  XMapRaised(dpy_, w);
  XSync(dpy_, False);
  return w;
}

// The focus often sits on a window nested inside the top-level one, so this climbs the parents:
// with the focus on C, in B, in A, and A a child of the root, it returns A. It gives 0 when
// nothing particular has the focus or a window vanishes on the way.
XWindowId XWindows::focused() {
  if (!dpy_) return 0;
  Window w = 0;
  int revert = 0;
  XGetInputFocus(dpy_, &w, &revert);
  const Window root = DefaultRootWindow(dpy_);
  if (w == None || w == PointerRoot || w == root) return 0;
  // Up to the child of the root window that holds it.
  for (;;) {
    Window root_ret = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy_, w, &root_ret, &parent, &children, &n)) return 0;
    if (children) XFree(children);
    if (parent == root) return w;
    w = parent;
  }
}

// With the focus on None the server discards keyboard input until a new focus is set.
void XWindows::focus_none() {
  if (!dpy_) return;
  XSetInputFocus(dpy_, None, RevertToNone, CurrentTime);
  XSync(dpy_, False);
}

// Presses the keys in the given order and releases them in reverse: Control_L, a becomes Control
// down, a down, a up, Control up. A keysym only selects a physical key, so "A" types the same as
// "a" unless Shift_L comes before it.
void XWindows::keys(std::initializer_list<const char*> keysyms) {
  if (!dpy_) return;
  std::vector<KeyCode> codes;
  for (const char* keysym : keysyms) codes.push_back(XKeysymToKeycode(dpy_, XStringToKeysym(keysym)));
  for (const KeyCode code : codes) XTestFakeKeyEvent(dpy_, code, True, CurrentTime);
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(dpy_, *it, False, CurrentTime);
  XFlush(dpy_);
  // The program reads its events in its own time: keys typed at once
  // arrive all the same, but in one burst a page may still be handling the
  // one before.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

// The server keeps the key down after this returns, so each call needs a release_key() with the
// same name.
void XWindows::hold_key(const char* keysym) {
  if (!dpy_) return;
  XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, XStringToKeysym(keysym)), True, CurrentTime);
  XFlush(dpy_);
}

void XWindows::release_key(const char* keysym) {
  if (!dpy_) return;
  XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, XStringToKeysym(keysym)), False, CurrentTime);
  XFlush(dpy_);
}

// Gives the window's top left corner in root coordinates, or nothing if the window is gone.
std::optional<std::pair<int, int>> XWindows::place(XWindowId w) {
  if (!dpy_ || !w) return std::nullopt;
  int x = 0, y = 0;
  Window child = 0;
  if (!XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child)) return std::nullopt;
  return std::pair{x, y};
}

// True says that the request went out, not that the window moved: under a window manager it
// arrives there as a ConfigureRequest first.
bool XWindows::move(XWindowId w, int x, int y) {
  if (!dpy_ || !w) return false;
  XMoveWindow(dpy_, w, x, y);
  XSync(dpy_, False);
  return true;
}

// Sends the message a title bar's close button would cause. The program decides what to do with
// it, so true does not mean that the window closes.
bool XWindows::request_close(XWindowId w) {
  if (!dpy_ || !w) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = w;
  event.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(dpy_, w, False, NoEventMask, &event) != 0;
  XSync(dpy_, False);
  return sent;
}

bool XWindows::resize(XWindowId w, int width, int height) {
  // Zero is not a valid window size in X, and a negative number would turn into a huge one in the
  // casts below.
  if (!dpy_ || width <= 0 || height <= 0) return false;
  XResizeWindow(dpy_, w, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSync(dpy_, False);
  return true;
}

std::pair<int, int> XWindows::size(XWindowId w) {
  XWindowAttributes attrs{};
  if (!dpy_ || !XGetWindowAttributes(dpy_, w, &attrs)) return {0, 0};
  return {attrs.width, attrs.height};
}

// Takes x and y relative to the window and refuses points outside it: in a window of 320 by 200, x
// goes from 0 to 319 and y from 0 to 199. Without a display or window size() gives 0 by 0, so each
// point is refused and dpy_ is known to be open below.
bool XWindows::point_at(XWindowId w, int x, int y) {
  const auto [width, height] = size(w);
  if (x < 0 || y < 0 || x >= width || y >= height) return false;
  const Window root = DefaultRootWindow(dpy_);
  int root_x = 0;
  int root_y = 0;
  Window child = 0;
  if (!XTranslateCoordinates(dpy_, w, root, x, y, &root_x, &root_y, &child)) return false;
  // No window manager runs in the test session: raise the window as one
  // would, so that the pointer is over it and not over a window above.
  XRaiseWindow(dpy_, w);
  XSync(dpy_, False);
  XTestFakeMotionEvent(dpy_, DefaultScreen(dpy_), root_x, root_y, CurrentTime);
  XSync(dpy_, False);
  return true;
}

bool XWindows::click(XWindowId w, int x, int y, unsigned button, std::chrono::milliseconds hold) {
  if (!point_at(w, x, y)) return false;
  XTestFakeButtonEvent(dpy_, button, True, CurrentTime);
  if (hold.count() > 0) {
    // Sends the press before the sleep; left in Xlib's buffer, it would reach the server together
    // with the release and the hold would be lost.
    XSync(dpy_, False);
    std::this_thread::sleep_for(hold);
  }
  XTestFakeButtonEvent(dpy_, button, False, CurrentTime);
  XSync(dpy_, False);
  return true;
}

// Compares positions in the root's child list: with A, B, C from the bottom, C is above A since 2
// > 0. If either window is missing or hidden the answer is false, so false does not prove that w
// lies below.
bool XWindows::above(XWindowId w, XWindowId other) {
  Window root_ret = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!dpy_ || !XQueryTree(dpy_, DefaultRootWindow(dpy_), &root_ret, &parent, &children, &n)) return false;
  // Bottom first.
  int at_w = -1, at_other = -1;
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(dpy_, children[i], &attrs) || attrs.map_state != IsViewable) continue;
    if (children[i] == w) at_w = static_cast<int>(i);
    if (children[i] == other) at_other = static_cast<int>(i);
  }
  if (children) XFree(children);
  return at_w >= 0 && at_other >= 0 && at_w > at_other;
}

namespace {
// Reads at most 64 atoms; a missing property or one of another type gives an empty list. Items of
// format 32 come as longs, the same width as Atom, and can be copied as they are.
std::vector<Atom> atom_list(Display* dpy, Window w, const char* name) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<Atom> atoms;
  if (XGetWindowProperty(dpy, w, XInternAtom(dpy, name, False), 0, 64, False, XA_ATOM, &type, &format, &items, &after,
                         &data) == Success &&
      data) {
    if (format == 32) {
      const auto* list = reinterpret_cast<const unsigned long*>(data);
      atoms.assign(list, list + items);
    }
    XFree(data);
  }
  return atoms;
}

bool has_state(Display* dpy, Window w, const char* state) {
  const Atom wanted = XInternAtom(dpy, state, False);
  for (const Atom a : atom_list(dpy, w, "_NET_WM_STATE"))
    if (a == wanted) return true;
  return false;
}
}  // namespace

// Tells what the window's state property says, not where the window lies in the stack; above()
// answers that.
bool XWindows::kept_above(XWindowId w) { return dpy_ && w && has_state(dpy_, w, "_NET_WM_STATE_ABOVE"); }

// Under StackingWindowManager the deletion arrives as a PropertyNotify, which unlinks the window
// from its owner and restacks.
void XWindows::drop_owner_hint(XWindowId w) {
  if (!dpy_ || !w) return;
  XDeleteProperty(dpy_, w, XA_WM_TRANSIENT_FOR);
  XSync(dpy_, False);
}

// Counts visible windows with override_redirect set, as menus and tooltips have: they bypass the
// window manager.
int XWindows::popups(pid_t pid) {
  Window root_ret = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  int count = 0;
  if (!dpy_ || !XQueryTree(dpy_, DefaultRootWindow(dpy_), &root_ret, &parent, &children, &n)) return count;
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes attrs{};
    if (XGetWindowAttributes(dpy_, children[i], &attrs) && attrs.map_state == IsViewable && attrs.override_redirect &&
        window_pid(dpy_, children[i]) == pid)
      ++count;
  }
  if (children) XFree(children);
  return count;
}

// Applies the same tests as popups(), so keep the two in step. The windows come bottom first.
std::vector<XWindowId> XWindows::popup_windows(pid_t pid) {
  Window root_ret = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  std::vector<XWindowId> out;
  if (!dpy_ || !XQueryTree(dpy_, DefaultRootWindow(dpy_), &root_ret, &parent, &children, &n)) return out;
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes attrs{};
    if (XGetWindowAttributes(dpy_, children[i], &attrs) && attrs.map_state == IsViewable && attrs.override_redirect &&
        window_pid(dpy_, children[i]) == pid)
      out.push_back(children[i]);
  }
  if (children) XFree(children);
  return out;
}

// Steps one pixel right and back, so the program sees motion though the pointer, away from the
// right screen edge, ends where it was.
void XWindows::nudge() {
  if (!dpy_) return;
  XTestFakeRelativeMotionEvent(dpy_, 1, 0, CurrentTime);
  XTestFakeRelativeMotionEvent(dpy_, -1, 0, CurrentTime);
  XSync(dpy_, False);
}

// Build it before the action that closes the windows: events count only from here on. The XSync
// makes sure the server has the selections before the constructor returns.
GoneOrder::GoneOrder(std::vector<XWindowId> windows) : dpy_(XOpenDisplay(nullptr)), watched_(std::move(windows)) {
  if (!dpy_) return;
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  for (const XWindowId w : watched_) XSelectInput(dpy_, w, StructureNotifyMask);
  XSync(dpy_, False);
}

GoneOrder::~GoneOrder() {
  if (dpy_) XCloseDisplay(dpy_);
}

// Returns the windows in the order they went, or those gone so far when the limit runs out. Hiding
// counts as going, and a later destroy of the same window is skipped: unmap A, destroy A, unmap B
// gives A, B.
std::vector<XWindowId> GoneOrder::wait(std::chrono::milliseconds limit) {
  std::vector<XWindowId> gone;
  if (!dpy_) return gone;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (gone.size() < watched_.size() && std::chrono::steady_clock::now() < deadline) {
    // Empties Xlib's own queue before the poll, which watches only the socket and would sleep past
    // events already read from it.
    while (XPending(dpy_) > 0) {
      XEvent event{};
      XNextEvent(dpy_, &event);
      XWindowId w = 0;
      if (event.type == UnmapNotify) w = event.xunmap.window;
      if (event.type == DestroyNotify) w = event.xdestroywindow.window;
      if (w && std::ranges::find(watched_, w) != watched_.end() && std::ranges::find(gone, w) == gone.end())
        gone.push_back(w);
    }
    // Wakes at least every 100 ms to look at the deadline, so the limit may be overrun by about
    // that much.
    pollfd fd{ConnectionNumber(dpy_), POLLIN, 0};
    ::poll(&fd, 1, 100);
  }
  return gone;
}

// Lists the titles bottom first; a visible window without a title adds an empty string.
std::vector<std::string> XWindows::titles(pid_t pid) {
  Window root_ret = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  std::vector<std::string> out;
  if (!dpy_ || !XQueryTree(dpy_, DefaultRootWindow(dpy_), &root_ret, &parent, &children, &n)) return out;
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes attrs{};
    if (window_pid(dpy_, children[i]) == pid && XGetWindowAttributes(dpy_, children[i], &attrs) &&
        attrs.map_state == IsViewable)
      out.push_back(window_title(dpy_, children[i]));
  }
  if (children) XFree(children);
  return out;
}

std::pair<int, int> XWindows::screen_size() {
  if (!dpy_) return {0, 0};
  return {DisplayWidth(dpy_, DefaultScreen(dpy_)), DisplayHeight(dpy_, DefaultScreen(dpy_))};
}

// Only one client at a time may redirect the root's children. If the claim fails no thread starts,
// and the object does nothing until it is destroyed.
PlacingWindowManager::PlacingWindowManager() : dpy_(XOpenDisplay(nullptr)) {
  if (!dpy_) return;
  // Another window manager answers BadAccess, which the handler swallows:
  // the selection is then not ours.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const Window root = DefaultRootWindow(dpy_);
  XSelectInput(dpy_, root, SubstructureRedirectMask);
  XSync(dpy_, False);
  XWindowAttributes attrs{};
  // your_event_mask holds what this connection itself has selected, so the bit is there only if
  // the claim was granted.
  if (!XGetWindowAttributes(dpy_, root, &attrs) || (attrs.your_event_mask & SubstructureRedirectMask) == 0) return;
  // From here the connection belongs to the thread; the destructor uses it again only after the
  // join.
  thread_ = std::thread([this] { serve(); });
}

PlacingWindowManager::~PlacingWindowManager() {
  // serve() looks at the flag at least every 50 ms when idle, so the join is short. Closing the
  // connection must wait for it, as the thread still reads from it.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (dpy_) XCloseDisplay(dpy_);
}

// Redirected requests have no effect until the manager repeats them, so without this loop no
// ordinary window would appear, move or change its size. Windows that give no position go to 0, 0.
void PlacingWindowManager::serve() {
  pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
  while (!stop_) {
    if (!XPending(dpy_)) {
      ::poll(&p, 1, 50);
      continue;
    }
    XEvent ev{};
    XNextEvent(dpy_, &ev);
    if (ev.type == MapRequest) {
      XSizeHints hints{};
      long supplied = 0;
      const bool placed = XGetWMNormalHints(dpy_, ev.xmaprequest.window, &hints, &supplied) &&
                          (hints.flags & (USPosition | PPosition)) != 0;
      if (!placed) XMoveWindow(dpy_, ev.xmaprequest.window, 0, 0);
      // Requests of the redirecting client itself are carried out at once, so this does not come
      // back as another MapRequest.
      XMapWindow(dpy_, ev.xmaprequest.window);
    } else if (ev.type == ConfigureRequest) {
      const auto& r = ev.xconfigurerequest;
      // The value mask picks the fields that count; the rest of the structure is ignored.
      XWindowChanges changes{r.x, r.y, r.width, r.height, r.border_width, r.above, r.detail};
      XConfigureWindow(dpy_, r.window, static_cast<unsigned>(r.value_mask), &changes);
    } else if (ev.type == CirculateRequest) {
      XCirculateSubwindows(dpy_, ev.xcirculaterequest.parent,
                           ev.xcirculaterequest.place == PlaceOnTop ? RaiseLowest : LowerHighest);
    }
    XFlush(dpy_);
  }
}

// Claims the root as PlacingWindowManager does, and also selects SubstructureNotifyMask to learn
// of windows unmapped or destroyed. It then takes over the windows already there, so order_ is
// filled before the thread starts.
StackingWindowManager::StackingWindowManager() : dpy_(XOpenDisplay(nullptr)) {
  if (!dpy_) return;
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const Window root = DefaultRootWindow(dpy_);
  XSelectInput(dpy_, root, SubstructureRedirectMask | SubstructureNotifyMask);
  XSync(dpy_, False);
  XWindowAttributes attrs{};
  if (!XGetWindowAttributes(dpy_, root, &attrs) || (attrs.your_event_mask & SubstructureRedirectMask) == 0) return;
  // The windows already shown, in their stacking order.
  Window root_ret = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (XQueryTree(dpy_, root, &root_ret, &parent, &children, &n)) {
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes a{};
      // Override-redirect windows stay out of order_, as they place themselves without a window
      // manager.
      if (XGetWindowAttributes(dpy_, children[i], &a) && a.map_state == IsViewable && !a.override_redirect) {
        XSelectInput(dpy_, children[i], PropertyChangeMask);
        order_.push_back(children[i]);
      }
    }
    if (children) XFree(children);
  }
  // A second pass, because link() accepts only owners already in order_, and an owner may stand
  // later in the list than its transient window.
  for (const Window w : std::vector<Window>(order_)) link(w);
  // Says which of the desktops' window manager hints it serves, as desktops'
  // window managers do: programs ask it for a move of a window by the
  // pointer (_NET_WM_MOVERESIZE) only where it says it serves that, and move
  // the window themselves otherwise.
  const Window check = XCreateSimpleWindow(dpy_, root, -10, -10, 1, 1, 0, 0, 0);
  const Atom supporting = XInternAtom(dpy_, "_NET_SUPPORTING_WM_CHECK", False);
  const Atom supported[] = {XInternAtom(dpy_, "_NET_WM_MOVERESIZE", False)};
  // The root names the check window and the check window names itself; that lets programs tell a
  // living window manager from a property left behind by a dead one.
  for (const Window w : {root, check})
    XChangeProperty(dpy_, w, supporting, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&check),
                    1);
  XChangeProperty(dpy_, root, XInternAtom(dpy_, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(supported), 1);
  XSync(dpy_, False);
  thread_ = std::thread([this] { serve(); });
}

StackingWindowManager::~StackingWindowManager() {
  stop_ = true;
  const bool ran = thread_.joinable();
  if (ran) thread_.join();
  if (!dpy_) return;
  // Properties on the root outlive the connection, so they are removed by hand, but only if this
  // object set them: otherwise they may belong to another window manager.
  if (ran) {
    const Window root = DefaultRootWindow(dpy_);
    XDeleteProperty(dpy_, root, XInternAtom(dpy_, "_NET_SUPPORTING_WM_CHECK", False));
    XDeleteProperty(dpy_, root, XInternAtom(dpy_, "_NET_SUPPORTED", False));
  }
  XCloseDisplay(dpy_);
}

// Moves w to the end of order_, the top of its layer. Since it adds windows not yet listed,
// callers must make sure that w is one to manage.
void StackingWindowManager::raise(XWindowId w) {
  std::erase(order_, w);
  order_.push_back(w);
  restack();
}

// Records the owner only if it is managed and not w itself; otherwise w counts as having none.
// Call it again when the transient hint changes.
void StackingWindowManager::link(XWindowId w) {
  const auto managed = [&](Window x) { return std::find(order_.begin(), order_.end(), x) != order_.end(); };
  Window parent = 0;
  if (XGetTransientForHint(dpy_, w, &parent) && parent != w && managed(parent))
    owners_[w] = parent;
  else
    owners_.erase(w);
}

void StackingWindowManager::end_move() {
  if (!moving_) return;
  // A nonzero moving_ means that the pointer grab is held, so the two are given up together.
  moving_ = 0;
  XUngrabPointer(dpy_, CurrentTime);
  XUngrabKeyboard(dpy_, CurrentTime);
}

// Computes the whole stack anew from order_, owners_ and the windows' states. With order_ A, B, D
// and D transient for A, the walk gives A, D, B; if A is kept above, the layers turn this into B,
// A, D from the bottom.
void StackingWindowManager::restack() {
  const auto managed = [&](Window w) { return std::find(order_.begin(), order_.end(), w) != order_.end(); };
  const auto owner = [&](Window w) -> Window {
    const auto it = owners_.find(w);
    // An owner out of order_ is passed over but not forgotten, so the link works again once the
    // owner is mapped anew.
    return it != owners_.end() && managed(it->second) ? it->second : 0;
  };
  const auto layer = [&](Window w) {
    // A transient window shares its owner's layer at least.
    int l = 0;
    // Looks up the owner chain, so a dialog of a window kept above is lifted with it, while a
    // dialog's own state does not lift its owner. The cap on depth ends the walk whatever owners_
    // holds.
    for (int depth = 0; w && depth < 8; ++depth, w = owner(w))
      if (has_state(dpy_, w, "_NET_WM_STATE_ABOVE")) l = 1;
    return l;
  };
  // Each window followed by the windows transient for it, in raise order.
  std::vector<Window> stack;
  std::function<void(Window, int)> place = [&](Window w, int depth) {
    stack.push_back(w);
    if (depth >= 8) return;
    for (const Window t : order_)
      if (owner(t) == w) place(t, depth + 1);
  };
  for (const Window w : order_)
    if (!owner(w)) place(w, 0);
  // The sort must be stable: within a layer it has to keep raise order, and transient windows over
  // their owners.
  std::stable_sort(stack.begin(), stack.end(), [&](Window a, Window b) { return layer(a) < layer(b); });
  if (stack.empty()) return;
  // XRestackWindows wants the top first and keeps the first where it is.
  std::vector<Window> top_first(stack.rbegin(), stack.rend());
  XRaiseWindow(dpy_, top_first.front());
  XRestackWindows(dpy_, top_first.data(), static_cast<int>(top_first.size()));
  // This property lists windows bottom first, hence stack and not top_first.
  XChangeProperty(dpy_, DefaultRootWindow(dpy_), XInternAtom(dpy_, "_NET_CLIENT_LIST_STACKING", False), XA_WINDOW, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(stack.data()),
                  static_cast<int>(stack.size()));
}

void StackingWindowManager::serve() {
  const Atom wm_state = XInternAtom(dpy_, "_NET_WM_STATE", False);
  const Atom state_above = XInternAtom(dpy_, "_NET_WM_STATE_ABOVE", False);
  const Atom move_resize = XInternAtom(dpy_, "_NET_WM_MOVERESIZE", False);
  constexpr long kMove = 8;  // _NET_WM_MOVERESIZE_MOVE
  pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
  while (!stop_) {
    if (!XPending(dpy_)) {
      ::poll(&p, 1, 50);
      continue;
    }
    XEvent ev{};
    XNextEvent(dpy_, &ev);
    if (ev.type == MapRequest) {
      const Window w = ev.xmaprequest.window;
      // Needed for the PropertyNotify branches below, which follow later changes of the owner hint
      // and the states.
      XSelectInput(dpy_, w, PropertyChangeMask);
      XMapWindow(dpy_, w);
      order_.push_back(w);
      link(w);
      raise(w);
      // A new window gets the keyboard, as desktops give it (the program's
      // own request for it may come before the window is viewable).
      XSetInputFocus(dpy_, w, RevertToPointerRoot, CurrentTime);
    } else if (ev.type == ConfigureRequest) {
      const auto& r = ev.xconfigurerequest;
      XWindowChanges changes{r.x, r.y, r.width, r.height, r.border_width, r.above, r.detail};
      // Takes the stacking bits out, so a request for x, y and stack mode applies only x and y
      // here. Stacking goes through raise(), which keeps order_ and the screen in agreement; only
      // requests for Above are followed.
      const unsigned long geometry = r.value_mask & ~static_cast<unsigned long>(CWSibling | CWStackMode);
      XConfigureWindow(dpy_, r.window, static_cast<unsigned>(geometry), &changes);
      if ((r.value_mask & CWStackMode) && r.detail == Above &&
          std::find(order_.begin(), order_.end(), r.window) != order_.end())
        raise(r.window);
    } else if (ev.type == UnmapNotify || ev.type == DestroyNotify) {
      const Window w = ev.type == UnmapNotify ? ev.xunmap.window : ev.xdestroywindow.window;
      // A window withdrawn in a move ends it, as openbox ends it.
      if (w == moving_) end_move();
      // A destroyed window usually sends its unmap first; the destroy then finds it gone from
      // order_ and does nothing.
      if (std::find(order_.begin(), order_.end(), w) != order_.end()) {
        std::erase(order_, w);
        owners_.erase(w);
        // Withdrawn, the window's states go with it, as desktops' window
        // managers remove them: a window mapped again asks anew.
        if (ev.type == UnmapNotify) XDeleteProperty(dpy_, w, wm_state);
        restack();
      }
    } else if (ev.type == ClientMessage && ev.xclient.message_type == wm_state) {
      // [action (0 remove, 1 add, 2 toggle), first state, second state]
      const Window w = ev.xclient.window;
      const long action = ev.xclient.data.l[0];
      // One message may change two states at once; those other than "above" are skipped.
      for (int i = 1; i <= 2; ++i) {
        if (static_cast<Atom>(ev.xclient.data.l[i]) != state_above) continue;
        std::vector<Atom> states = atom_list(dpy_, w, "_NET_WM_STATE");
        const bool on = std::find(states.begin(), states.end(), state_above) != states.end();
        // A toggle (2) on a window that has the state gives false and removes it; on one without
        // it, true.
        const bool want = action == 1 || (action == 2 && !on);
        // Erased before it may be added, so adding a state already set does not list it twice.
        std::erase(states, state_above);
        if (want) states.push_back(state_above);
        XChangeProperty(dpy_, w, wm_state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(states.data()), static_cast<int>(states.size()));
      }
      restack();
    } else if (ev.type == ClientMessage && ev.xclient.message_type == move_resize &&
               std::find(order_.begin(), order_.end(), ev.xclient.window) != order_.end()) {
      // [x_root, y_root, direction, button, source]: a move only.
      if (ev.xclient.data.l[2] != kMove || moving_) continue;
      const Window w = ev.xclient.window;
      const Window root = DefaultRootWindow(dpy_);
      XWindowAttributes attrs{};
      if (!XGetWindowAttributes(dpy_, w, &attrs)) continue;
      Window child = 0;
      XTranslateCoordinates(dpy_, w, root, 0, 0, &window_from_x_, &window_from_y_, &child);
      move_from_x_ = static_cast<int>(ev.xclient.data.l[0]);
      move_from_y_ = static_cast<int>(ev.xclient.data.l[1]);
      // Whether the button is still down decides what ends the move.
      Window root_ret = 0, child_ret = 0;
      int rx = 0, ry = 0, wx = 0, wy = 0;
      unsigned mask = 0;
      XQueryPointer(dpy_, root, &root_ret, &child_ret, &rx, &ry, &wx, &wy, &mask);
      // With the button down, its release ends the move. If it is already up, the window follows
      // the pointer until the next press or release.
      move_button_held_ = (mask & (Button1Mask | Button2Mask | Button3Mask)) != 0;
      raise(w);
      XSetInputFocus(dpy_, w, RevertToPointerRoot, CurrentTime);
      const unsigned pointer_events = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
      // Grabs on the root, so motion arrives here whichever window the pointer is over. If another
      // client holds the pointer no move starts, though the window has been raised and focused by
      // then.
      if (XGrabPointer(dpy_, root, False, pointer_events, GrabModeAsync, GrabModeAsync, None, None, CurrentTime) !=
          GrabSuccess)
        continue;
      XGrabKeyboard(dpy_, root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
      // Set only once the grab is held, so the motion branch and end_move() act on a real move.
      moving_ = w;
    } else if (ev.type == MotionNotify && moving_) {
      // Adds the pointer's whole way since the start to the window's first position, so lost
      // motion events cause no drift: window at 100, 50, pointer from 110, 60 to 150, 80, gives
      // 140, 70.
      XMoveWindow(dpy_, moving_, window_from_x_ + ev.xmotion.x_root - move_from_x_,
                  window_from_y_ + ev.xmotion.y_root - move_from_y_);
    } else if ((ev.type == ButtonRelease || (ev.type == ButtonPress && !move_button_held_)) && moving_) {
      end_move();
    } else if (ev.type == PropertyNotify && ev.xproperty.atom == XA_WM_TRANSIENT_FOR) {
      // Before restack(), which reads the owners that link() records.
      link(ev.xproperty.window);
      restack();
    } else if (ev.type == PropertyNotify && ev.xproperty.atom == wm_state) {
      // This manager's own writes of the state arrive here too. restack() only reads that state,
      // so no endless round follows.
      restack();
    }
    XFlush(dpy_);
  }
}

}  // namespace vb::e2e
