/*
 * Plays the source side of an XDND drag and drop, so that a window found by its title receives a
 * URI list as if dragged from another program. The whole exchange runs on one display connection
 * opened for the call: the selection is claimed, enter and position are sent, and an event loop
 * then sends the drop and hands out the data when the target asks. The result is a short text that
 * tells how far the exchange got.
 */
#include "xdnd_source.h"

#include "x_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <chrono>
#include <cstring>

namespace vb::e2e {
namespace {

// The window's title as the program set it: _NET_WM_NAME holds it in UTF-8,
// where WM_NAME holds only what Latin-1 can say (an account's title with
// quotes or a dash of its own would never match there).
std::string utf8_title(Display* dpy, Window w) {
  std::string title = window_title(dpy, w);
  // A window that sets only WM_NAME still gets a title this way.
  if (title.empty()) {
    char* name = nullptr;
    if (XFetchName(dpy, w, &name) && name) {
      title = name;
      XFree(name);
    }
  }
  return title;
}

// Searches depth first, a window before its children, and returns the first exact match, or 0 when
// the subtree has none.
Window find_titled(Display* dpy, Window w, const std::string& title) {
  if (utf8_title(dpy, w) == title) return w;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && !found; ++i) found = find_titled(dpy, children[i], title);
  if (children) XFree(children);
  return found;
}

// With NoEventMask the server delivers the event to the client that created the target, whatever
// events that client selected.
void send_message(Display* dpy, Window target, Atom type, const long (&data)[5]) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = target;
  e.xclient.message_type = type;
  e.xclient.format = 32;
  for (int i = 0; i < 5; ++i) e.xclient.data.l[i] = data[i];
  XSendEvent(dpy, target, False, NoEventMask, &e);
  XFlush(dpy);
}

}  // namespace

std::string xdnd_drop(const std::string& title, int x, int y, const std::string& uri_list) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return "no display";
  const Window root = DefaultRootWindow(dpy);
  const auto atom = [dpy](const char* name) { return XInternAtom(dpy, name, False); };
  const Atom enter = atom("XdndEnter"), position = atom("XdndPosition"), status = atom("XdndStatus"),
             drop = atom("XdndDrop"), finished = atom("XdndFinished"), selection = atom("XdndSelection"),
             copy = atom("XdndActionCopy"), uri_type = atom("text/uri-list"), targets = atom("TARGETS");

  std::string outcome = "timed out";
  const Window target = find_titled(dpy, root, title);
  if (!target) {
    XCloseDisplay(dpy);
    return "no window titled " + title;
  }
  // Never mapped: it exists to own the selection and to receive the target's replies. Ownership is
  // taken before the enter message, since the target may ask for the data from then on.
  const Window source = XCreateSimpleWindow(dpy, root, -10, -10, 1, 1, 0, 0, 0);
  XSetSelectionOwner(dpy, selection, source, CurrentTime);
  int rx = 0, ry = 0;
  Window child = 0;
  XTranslateCoordinates(dpy, target, root, x, y, &rx, &ry, &child);

  const long src = static_cast<long>(source);
  // The top byte carries protocol version 5; the low bit stays 0, so the target reads the offered
  // types from this message itself.
  send_message(dpy, target, enter, {src, 5L << 24, static_cast<long>(uri_type), 0, 0});
  // Root coordinates share one value, x in the high 16 bits: (300, 200) gives 300 * 65536 + 200 =
  // 19661000.
  send_message(dpy, target, position, {src, 0, (static_cast<long>(rx) << 16) | ry, CurrentTime, static_cast<long>(copy)});

  bool dropped = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!XPending(dpy)) {
      // Waits at most 50 ms, so the deadline is checked even when no event comes.
      pollfd p{ConnectionNumber(dpy), POLLIN, 0};
      ::poll(&p, 1, 50);
      continue;
    }
    XEvent e;
    XNextEvent(dpy, &e);
    if (e.type == SelectionRequest) {
      const XSelectionRequestEvent& req = e.xselectionrequest;
      XEvent reply{};
      reply.xselection.type = SelectionNotify;
      reply.xselection.requestor = req.requestor;
      reply.xselection.selection = req.selection;
      reply.xselection.target = req.target;
      reply.xselection.time = req.time;
      // None tells the requestor that the conversion was refused; it stays so for targets other
      // than the two below.
      reply.xselection.property = None;
      if (req.target == uri_type) {
        XChangeProperty(dpy, req.requestor, req.property, uri_type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(uri_list.data()), static_cast<int>(uri_list.size()));
        reply.xselection.property = req.property;
      } else if (req.target == targets) {
        const Atom offered[] = {targets, uri_type};
        XChangeProperty(dpy, req.requestor, req.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), 2);
        reply.xselection.property = req.property;
      }
      XSendEvent(dpy, req.requestor, False, NoEventMask, &reply);
      XFlush(dpy);
    } else if (e.type == ClientMessage && e.xclient.message_type == status && !dropped) {
      dropped = true;
      send_message(dpy, target, drop, {src, 0, CurrentTime, 0, 0});
    } else if (e.type == ClientMessage && e.xclient.message_type == finished) {
      // Bit 0 is set when the target accepted the drop.
      outcome = (e.xclient.data.l[1] & 1) ? "finished" : "finished-refused";
      break;
    }
  }
  XDestroyWindow(dpy, source);
  XCloseDisplay(dpy);
  return outcome;
}

}  // namespace vb::e2e
