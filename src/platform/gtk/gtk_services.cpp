// Desktop services of GtkHost: native notifications (gtk_notifications.h)
// and global shortcuts (X11 key grabs on the root window, else the desktop
// portal).

#include <gdk/gdkx.h>
#include <X11/Xlib.h>
// Xlib's type macro would rename the program's Status type.
#undef Status

#include <algorithm>
#include <bitset>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "platform/gtk/gtk_state.h"
#include "platform/notification_text.h"

namespace vb::platform {

using gtk::GRefPtr;
using gtk::guarded;
using gtk::GUniquePtr;

namespace {

// Keyboard locks that must not stop a shortcut from firing.
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
// The modifiers that tell one shortcut from another. The lock bits are left out on purpose, and
// x_modifiers() sets no bit outside this mask, so the filter can compare for plain equality.
constexpr unsigned kShortcutModifiers = ControlMask | ShiftMask | Mod1Mask | Mod4Mask;

// Lends the click's activation token to the windows its action brings
// forward, for as long as the action runs.
class LentToken {
 public:
  // A null token is stored as the empty string. The destructor clears the token also when the
  // action throws, so a token never outlasts its click. The state is held by reference and must
  // outlive this object.
  LentToken(GtkHost::State& state, const char* token) : state_(state) { state_.activation_token = token ? token : ""; }
  ~LentToken() { state_.activation_token.clear(); }
  LentToken(const LentToken&) = delete;
  LentToken& operator=(const LentToken&) = delete;

 private:
  GtkHost::State& state_;
};

// Null means there is no X server to grab keys from; the callers take it as the sign to turn to
// the portal or to do without.
Display* x_display(GdkDisplay* display) {
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return gdk_x11_display_get_xdisplay(display);
}

unsigned x_modifiers(const framework::Accelerator& acc) {
  unsigned mods = 0;
  if (acc.ctrl) mods |= ControlMask;
  if (acc.alt) mods |= Mod1Mask;
  if (acc.shift) mods |= ShiftMask;
  if (acc.super) mods |= Mod4Mask;
  return mods;
}

// Undoes the grabs of all four lock variants. The server releases only grabs of this client, so
// this may also be called when just some of the four were obtained. XSync waits until the server
// has handled the requests, so the keys are free on return.
void ungrab(Display* dpy, GdkDisplay* display, const gtk::Shortcut& s) {
  gdk_x11_display_error_trap_push(display);
  for (const unsigned lock : kLockVariants)
    XUngrabKey(dpy, static_cast<int>(s.keycode), s.modifiers | lock, DefaultRootWindow(dpy));
  XSync(dpy, False);
  gdk_x11_display_error_trap_pop_ignored(display);
}

// Installed without a window, so it sees the X events GDK receives before GDK translates them.
// |data| is a bare State pointer: the filter has to be removed before the state goes.
GdkFilterReturn shortcut_filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* event = static_cast<XEvent*>(xevent);
  if (event->type != KeyPress) return GDK_FILTER_CONTINUE;
  auto* state = static_cast<GtkHost::State*>(data);
  // With Num Lock on, Ctrl+Shift arrives as 4 | 1 | 16 = 21; the mask leaves 5, which is what the
  // shortcut stores. Caps Lock and pressed mouse buttons drop out the same way.
  const unsigned mods = event->xkey.state & kShortcutModifiers;
  for (const auto& s : state->shortcuts) {
    if (s.keycode != event->xkey.keycode || s.modifiers != mods) continue;
    // Handled after the event's dispatch: the handler may change the grabs.
    auto* fire = new std::pair<std::weak_ptr<GtkHost::State>, std::string>(state->weak_from_this(), s.text);
    // The source owns |fire|, and its destroy notify frees it whether or not the callback ever
    // ran. The text is a copy because the shortcut may be unregistered before the loop gets here.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer d) -> gboolean {
          auto* f = static_cast<std::pair<std::weak_ptr<GtkHost::State>, std::string>*>(d);
          auto st = f->first.lock();
          guarded(st.get(), "global shortcut", [&] {
            if (st && st->delegate) st->delegate->on_global_shortcut(f->second);
          });
          return G_SOURCE_REMOVE;
        },
        fire, [](gpointer d) { delete static_cast<std::pair<std::weak_ptr<GtkHost::State>, std::string>*>(d); });
    // The key press is consumed: GDK makes no key event of it.
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}

// Made on first use and then kept. The callbacks hold the state weakly: the state owns this
// object, so a strong pointer in them would keep both alive for good.
framework::PortalShortcuts& portal(GtkHost::State& st) {
  if (!st.portal_shortcuts) {
    std::weak_ptr<GtkHost::State> weak = st.weak_from_this();
    st.portal_shortcuts = std::make_unique<framework::PortalShortcuts>(
        [weak](const std::string& accelerator) {
          auto live = weak.lock();
          if (live && live->delegate)
            guarded(live.get(), "global shortcut", [&] { live->delegate->on_global_shortcut(accelerator); });
        },
        [weak](const std::string& line) {
          if (auto live = weak.lock()) live->log(line);
        });
  }
  return *st.portal_shortcuts;
}

// A display without key grabs: the desktop portal binds the shortcut, or,
// where it offers none, the shortcut is unavailable (said once in the log).
Status register_portal_shortcut(GtkHost::State& st, const std::string& text, const framework::Accelerator& acc) {
  auto& shortcuts = portal(st);
  if (!shortcuts.available()) {
    constexpr const char* kWhy =
        "global shortcuts are not available on this desktop: the display takes no key grabs and the desktop "
        "portal offers no GlobalShortcuts";
    // The flag quiets only the log; the caller gets the error on every attempt.
    if (!st.shortcut_unavailable_logged) st.log(kWhy);
    st.shortcut_unavailable_logged = true;
    return fail(Errc::unavailable, kWhy);
  }
  return shortcuts.bind(text, acc);
}

}  // namespace

void GtkHost::State::remove_shortcut_filter() {
  if (!shortcut_filter_installed) return;
  // GDK finds a filter by its function and data together, so both must be the ones it was added
  // with.
  gdk_window_remove_filter(nullptr, shortcut_filter, this);
  shortcut_filter_installed = false;
}

void GtkHost::set_notification_action_label(const std::string& label) {
  state_->notification_action_label = label.empty() ? std::string("Open") : label;
}

// Success means only that the notification was handed over. What the server makes of it comes
// later, and a failure then reaches the log callback below.
Status GtkHost::show_notification(const std::string& title, const std::string& body,
                                  std::function<void()> on_click, const std::string& group) {
  auto& st = *state_;
  if (!st.notifier) {
    std::weak_ptr<State> weak = state_;
    st.notifier = std::make_unique<gtk::Notifier>(
        st.options.app_name,
        [weak](const std::string& line) {
          // A notification the server did not show is a failure the user
          // may ask about: the application log keeps it.
          vb::log::write_log_line("notify::show failed: " + line);
          if (auto live = weak.lock()) live->log(line);
        },
        [weak](const std::string& token, const std::function<void()>& action) {
          // The strong pointer is held until the action returns, so the lent token's reference
          // stays good even if the action lets go of the host.
          auto live = weak.lock();
          if (!live) return;
          guarded(live.get(), "notification click", [&] {
            // The server's token for this click (an xdg-activation token,
            // or on X11 a startup id that carries the click's time): with
            // it the window manager lets a window of the program come
            // forward.
            LentToken lent(*live, token.empty() ? nullptr : token.c_str());
            action();
          });
        });
  }
  // Passed on before each notification, since the label may have been set before the notifier
  // existed or changed since the last one.
  st.notifier->set_action_label(st.notification_action_label);
  st.notifier->show(group, notification_text(title, kNotificationTitleBytes),
                    notification_text(body, kNotificationTextBytes), std::move(on_click));
  return {};
}

Status GtkHost::register_global_shortcut(const std::string& text) {
  auto& st = *state_;
  auto acc = framework::parse_accelerator(text);
  if (!acc) return fail(acc.error());
  GdkDisplay* display = gdk_display_get_default();
  Display* dpy = x_display(display);
  if (!dpy) return register_portal_shortcut(st, text, *acc);
  // Both sides are compared in canonical form, not as typed, so another spelling of the same
  // accelerator counts as a duplicate. Unregistering matches the same way.
  const std::string canonical = acc->canonical();
  for (const auto& s : st.shortcuts)
    if (s.accelerator.canonical() == canonical)
      return fail(Errc::exists, fmt::format("shortcut {} is already registered", text));

  const KeySym keysym = XStringToKeysym(acc->key.c_str());
  // A name X does not know and a key symbol missing from the current keyboard layout both end as
  // keycode 0, which is no valid key.
  const KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(dpy, keysym);
  if (keycode == 0) return fail(Errc::unavailable, fmt::format("the keyboard has no key for {}", text));

  gtk::Shortcut shortcut{text, *acc, keycode, x_modifiers(*acc)};
  // XGrabKey reports a conflict only through a later X error, which would end the program without
  // the trap. XSync brings that error in before the trap is popped. A grab matches its modifiers
  // exactly, hence one for each lock state: Ctrl (4) is grabbed as 4, 6, 20 and 22.
  gdk_x11_display_error_trap_push(display);
  for (const unsigned lock : kLockVariants)
    XGrabKey(dpy, keycode, shortcut.modifiers | lock, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync);
  XSync(dpy, False);
  if (gdk_x11_display_error_trap_pop(display) != 0) {
    // Some of the four grabs may have succeeded; they are given back so that a refused shortcut
    // swallows no keys.
    ungrab(dpy, display, shortcut);
    return fail(Errc::denied, fmt::format("shortcut {} is taken by another program", text));
  }
  // One filter serves all the shortcuts, so it is added with the first grab that succeeds and not
  // again.
  if (!st.shortcut_filter_installed) {
    gdk_window_add_filter(nullptr, shortcut_filter, &st);
    st.shortcut_filter_installed = true;
  }
  st.shortcuts.push_back(std::move(shortcut));
  return {};
}

Status GtkHost::unregister_global_shortcut(const std::string& text) {
  auto& st = *state_;
  auto acc = framework::parse_accelerator(text);
  if (!acc) return fail(acc.error());
  if (st.portal_shortcuts && !x_display(gdk_display_get_default())) {
    st.portal_shortcuts->release();
    return {};
  }
  const std::string canonical = acc->canonical();
  const auto it = std::find_if(st.shortcuts.begin(), st.shortcuts.end(),
                               [&](const gtk::Shortcut& s) { return s.accelerator.canonical() == canonical; });
  if (it == st.shortcuts.end()) return fail(Errc::not_found, fmt::format("shortcut {} is not registered", text));
  GdkDisplay* display = gdk_display_get_default();
  // Ungrabbed before the erase, which ends the record holding the key code and modifiers.
  if (Display* dpy = x_display(display)) ungrab(dpy, display, *it);
  st.shortcuts.erase(it);
  return {};
}

Status GtkHost::unregister_all_global_shortcuts() {
  auto& st = *state_;
  GdkDisplay* display = gdk_display_get_default();
  if (Display* dpy = x_display(display))
    for (const auto& s : st.shortcuts) ungrab(dpy, display, s);
  // The filter may stay installed: with an empty list it passes every event on.
  st.shortcuts.clear();
  if (st.portal_shortcuts) st.portal_shortcuts->release();
  return {};
}

// Without X11, asking already creates the portal object, which a later registration then uses.
bool GtkHost::global_shortcuts_available() {
  if (x_display(gdk_display_get_default())) return true;
  return portal(*state_).available();
}

namespace gtk {

// No value means the keys cannot be known, which differs from a set with no bit on, where no key
// is down.
std::optional<std::bitset<256>> keys_down(GdkDisplay* display) {
  Display* dpy = x_display(display);
  if (!dpy) return std::nullopt;
  char keys[32] = {};
  XQueryKeymap(dpy, keys);
  std::bitset<256> down;
  // The server's answer is 32 bytes with one bit per key code, lowest bit first: code 38 is bit 6
  // of byte 4.
  for (std::size_t code = 0; code < down.size(); ++code)
    down[code] = ((static_cast<unsigned>(static_cast<unsigned char>(keys[code / 8])) >> (code % 8)) & 1u) != 0;
  return down;
}

}  // namespace gtk

}  // namespace vb::platform
