/*
 * Binds one global shortcut over the session bus as a chain of asynchronous steps: bind records
 * what is wanted, create_session asks for a session, session_answered stores its path and asks for
 * the binding, and bind_answered records the outcome. While asking marks a request under way, a
 * change of wanted is left for the answer handlers, which start over with a new session. Bus
 * callbacks hold weak references to the shared Impl, so one that arrives after the owner is gone
 * does nothing. The name watch clears the session when the portal leaves and starts the chain
 * again when it returns.
 */
#include "framework/portal_shortcuts.h"

#include <gio/gio.h>

#include <utility>

#include <fmt/format.h>

#include "core/glib_ptr.h"

namespace vb::framework {
namespace {

using glib::GErrorOut;
using glib::GRefPtr;

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";
// The one shortcut the program binds.
constexpr const char* kShortcutId = "show-hide";
constexpr const char* kShortcutDescription = "Show or hide Vellumbrook";
// The portal may be started on demand: its first answer can take a moment.
constexpr int kAvailableTimeoutMs = 3000;

// "1_42" for the unique name ":1.42", as the portal spells request paths.
std::string sender_token(GDBusConnection* bus) {
  // A connection without a unique name gives an empty token. The dots have to go because an
  // element of an object path may hold letters, digits and underscores only.
  std::string token = g_dbus_connection_get_unique_name(bus) ? g_dbus_connection_get_unique_name(bus) : "";
  if (token.starts_with(':')) token.erase(0, 1);
  for (char& c : token)
    if (c == '.') c = '_';
  return token;
}

// Reads |key| whether it was sent as a string or as an object path, since g_variant_lookup fails
// on a type that does not match. The "&" formats borrow from |dict|, so the text is copied into
// the result while |dict| is still alive. A null dict, a missing key or another type gives an
// empty string.
std::string lookup_string(GVariant* dict, const char* key) {
  const gchar* value = nullptr;
  if (dict && g_variant_lookup(dict, key, "&s", &value) && value) return value;
  if (dict && g_variant_lookup(dict, key, "&o", &value) && value) return value;
  return {};
}

}  // namespace

// Modifiers come in a fixed order and the key is appended as it stands: ctrl, shift and the key
// "F9" give "CTRL+SHIFT+F9", no modifiers the bare "F9".
std::string portal_trigger(const Accelerator& acc) {
  std::string out;
  if (acc.ctrl) out += "CTRL+";
  if (acc.alt) out += "ALT+";
  if (acc.shift) out += "SHIFT+";
  if (acc.super) out += "LOGO+";
  return out + acc.key;
}

// Must be owned by a shared_ptr: ensure_bus and the subscriptions call shared_from_this, which
// throws without one.
struct PortalShortcuts::Impl : std::enable_shared_from_this<Impl> {
  using Weak = std::weak_ptr<Impl>;

  std::function<void(const std::string&)> on_activated;
  std::function<void(const std::string&)> log;
  GRefPtr<GDBusConnection> bus;
  guint name_watch = 0;
  bool present = false;  // the watch saw the portal on the bus
  guint activated_sub = 0;
  guint response_sub = 0;  // of the request under way
  bool asking = false;     // a CreateSession or BindShortcuts is under way
  // Not reset with the session, so a request made after a restart gets a path of its own.
  unsigned next_token = 0;
  std::string session;  // object path; empty while there is none
  std::string wanted;   // accelerator text; empty once released
  Accelerator wanted_acc;
  std::string asked;  // what this session was asked to bind
  std::string bound;  // what the portal confirmed

  // The weak references have expired by now, so nothing here may call shared_from_this.
  // drop_session uses the connection, which is still held because members are destroyed after this
  // body.
  ~Impl() {
    drop_session(true);
    if (name_watch) g_bus_unwatch_name(name_watch);
  }

  // Each watch or subscription gets its own heap-allocated weak pointer, which GLib passes to
  // free_weak once that watch or subscription is gone.
  static gpointer weak_data(const std::shared_ptr<Impl>& self) { return new Weak(self); }
  static void free_weak(gpointer data) { delete static_cast<Weak*>(data); }
  static std::shared_ptr<Impl> live(gpointer data) { return static_cast<Weak*>(data)->lock(); }

  void say(const std::string& line) const {
    if (log) log(line);
  }

  // Connects once; later calls return at once. The name watch is set up together with the
  // connection, so it is not registered twice.
  Status ensure_bus() {
    if (bus) return {};
    GErrorOut error;
    GDBusConnection* b = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out());
    if (!b) return fail(Errc::unavailable, fmt::format("no session bus: {}", error.message()));
    // g_bus_get_sync hands over a reference, so it is adopted and not counted again.
    bus = GRefPtr<GDBusConnection>::adopt(b);
    // Follows the portal: a portal that quits takes its sessions along.
    name_watch = g_bus_watch_name_on_connection(
        bus.get(), kPortal, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
          if (auto self = live(data)) self->portal_appeared();
        },
        [](GDBusConnection*, const gchar*, gpointer data) {
          if (auto self = live(data)) self->portal_vanished();
        },
        weak_data(shared_from_this()), free_weak);
    return {};
  }

  void portal_appeared() {
    present = true;
    // The watch can report the portal after bind has already asked for a session; asking keeps
    // this from making a second one.
    if (!wanted.empty() && session.empty() && !asking) create_session();
  }

  void portal_vanished() {
    // The watch's first word can be older than a portal that started since:
    // only a portal seen before can go away.
    if (!std::exchange(present, false) || (session.empty() && !asking)) return;
    say("global shortcut: the desktop portal went away; the shortcut is asked for again when it is back");
    // No Close is sent, as the session ended with the portal. wanted is left alone, so that
    // portal_appeared can ask for it again.
    drop_session(false);
  }

  void unsubscribe_response() {
    if (response_sub) g_dbus_connection_signal_unsubscribe(bus.get(), response_sub);
    response_sub = 0;
  }

  // Forgets the session; |close| also tells the portal.
  void drop_session(bool close) {
    // Without a bus nothing was subscribed or opened; the destructor can arrive here in that
    // state.
    if (!bus) return;
    unsubscribe_response();
    if (activated_sub) g_dbus_connection_signal_unsubscribe(bus.get(), activated_sub);
    activated_sub = 0;
    // Nobody waits for the answer, and the flag keeps a portal that is not running from being
    // started just to close a session. The call has to come before the path is cleared.
    if (close && !session.empty())
      g_dbus_connection_call(bus.get(), kPortal, session.c_str(), kSessionInterface, "Close", nullptr, nullptr,
                             G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
    session.clear();
    asked.clear();
    bound.clear();
    asking = false;
  }

  // Subscribes to the Response of the request |token| will name, before the
  // call that makes it (the answer may come at once).
  template <void (Impl::*Handler)(guint32, GVariant*)>
  void expect_response(const std::string& token) {
    unsubscribe_response();
    // For the connection ":1.42" and the token "vellumbrook3" this is
    // "/org/freedesktop/portal/desktop/request/1_42/vellumbrook3".
    const std::string path = fmt::format("{}/request/{}/{}", kPortalPath, sender_token(bus.get()), token);
    response_sub = g_dbus_connection_signal_subscribe(
        bus.get(), kPortal, kRequestInterface, "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer data) {
          auto self = live(data);
          if (!self || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
          guint32 code = 2;
          GVariant* results = nullptr;
          g_variant_get(params, "(u@a{sv})", &code, &results);
          auto owned = GRefPtr<GVariant>::adopt(results);
          // The subscription and asking are reset before the handler runs, because the handler may
          // send the next request. Resetting them afterwards would cancel that request's
          // subscription and clear its flag.
          self->unsubscribe_response();
          self->asking = false;
          (self.get()->*Handler)(code, owned.get());
        },
        weak_data(shared_from_this()), free_weak);
  }

  // A call whose failure ends the request under way.
  void call(const char* method, GVariant* params, const char* what) {
    // Carries the log wording and a weak reference to the callback, where the unique_ptr frees it
    // on every path.
    struct Pending {
      Weak self;
      std::string what;
    };
    asking = true;
    g_dbus_connection_call(
        bus.get(), kPortal, kPortalPath, kShortcutsInterface, method, params, G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          GErrorOut error;
          auto reply = GRefPtr<GVariant>::adopt(
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
          auto self = pending->self.lock();
          // A reply means only that the request was accepted. Its outcome comes with the Response
          // signal, so asking stays set until then.
          if (reply || !self) return;
          self->unsubscribe_response();
          self->asking = false;
          self->say(fmt::format("global shortcut: the desktop portal refused {}: {}", pending->what, error.message()));
        },
        new Pending{weak_from_this(), what});
  }

  std::string new_token() { return fmt::format("vellumbrook{}", ++next_token); }

  // The first token names the request, the second the session. A fresh object uses "vellumbrook1"
  // and "vellumbrook2" here and "vellumbrook3" for the bind that follows.
  void create_session() {
    const auto handle = new_token();
    const auto session_token = new_token();
    expect_response<&Impl::session_answered>(handle);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handle.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(session_token.c_str()));
    call("CreateSession", g_variant_new("(a{sv})", &options), "the session");
  }

  void session_answered(guint32 code, GVariant* results) {
    const auto handle = lookup_string(results, "session_handle");
    // session stays empty and wanted is kept, so a later bind or a returning portal tries again.
    if (code != 0 || handle.empty()) {
      say(fmt::format("global shortcut: the desktop portal gave no session (answer {})", code));
      return;
    }
    session = handle;
    // Every session's presses come on one path; the handler keeps ours (a
    // match on the first argument would not see an object path).
    activated_sub = g_dbus_connection_signal_subscribe(
        bus.get(), kPortal, kShortcutsInterface, "Activated", kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer data) {
          auto self = live(data);
          if (!self || !g_variant_is_of_type(params, G_VARIANT_TYPE("(osta{sv})"))) return;
          const gchar* session_path = nullptr;
          const gchar* id = nullptr;
          g_variant_get_child(params, 0, "&o", &session_path);
          g_variant_get_child(params, 1, "&s", &id);
          // An empty wanted means release was called: the session lives on and its presses still
          // arrive, but they go no further.
          if (self->session != session_path || std::string(id) != kShortcutId || self->wanted.empty()) return;
          if (self->on_activated) self->on_activated(self->wanted);
        },
        weak_data(shared_from_this()), free_weak);
    // When the shortcut was released during the wait, the session is kept with nothing bound.
    // asked is then empty, so the next bind sees a difference and restarts.
    if (!wanted.empty()) bind_shortcut();
  }

  void bind_shortcut() {
    // Recorded before the call, because wanted may change while the user decides and bind_answered
    // compares the two.
    asked = wanted;
    const auto handle = new_token();
    const auto trigger = portal_trigger(wanted_acc);
    expect_response<&Impl::bind_answered>(handle);
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string(kShortcutDescription));
    g_variant_builder_add(&props, "{sv}", "preferred_trigger", g_variant_new_string(trigger.c_str()));
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_builder_add(&shortcuts, "(sa{sv})", kShortcutId, &props);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handle.c_str()));
    call("BindShortcuts", g_variant_new("(oa(sa{sv})sa{sv})", session.c_str(), &shortcuts, "", &options),
         "the shortcut");
  }

  void bind_answered(guint32 code, GVariant* results) {
    if (code != 0) {
      say(fmt::format("global shortcut: the desktop did not bind {} ({})", asked,
                      code == 1 ? "the user declined" : "the request ended"));
      // If the declined text is still the wanted one, nothing is asked again: session and asked
      // stay, so a repeated bind of that text does not prompt the user. If "Ctrl+Alt+W" was
      // declined but "Super+F8" is wanted by now, the new one is asked for.
      if (!wanted.empty() && wanted != asked) restart();
      return;
    }
    bound = asked;
    std::string trigger;
    GVariant* list = results ? g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})")) : nullptr;
    auto owned = GRefPtr<GVariant>::adopt(list);
    // One shortcut was sent, so the first entry is the one to describe. Without a list or a
    // description the log line shows the accelerator text.
    if (list && g_variant_n_children(list) > 0) {
      auto entry = GRefPtr<GVariant>::adopt(g_variant_get_child_value(list, 0));
      auto props = GRefPtr<GVariant>::adopt(g_variant_get_child_value(entry.get(), 1));
      trigger = lookup_string(props.get(), "trigger_description");
    }
    say(fmt::format("global shortcut: bound through the desktop portal ({})", trigger.empty() ? bound : trigger));
    // Wanted something else meanwhile: ask for that.
    if (!wanted.empty() && wanted != bound) restart();
  }

  // A session is used for one binding, so another accelerator needs a new one. Dropping comes
  // first because it clears asked, bound and the old subscriptions.
  void restart() {
    drop_session(true);
    create_session();
  }
};

PortalShortcuts::PortalShortcuts(std::function<void(const std::string&)> on_activated,
                                 std::function<void(const std::string&)> log)
    : impl_(std::make_shared<Impl>()) {
  impl_->on_activated = std::move(on_activated);
  impl_->log = std::move(log);
}

PortalShortcuts::~PortalShortcuts() = default;

bool PortalShortcuts::available() {
  // Any reply to reading the version counts as a yes; the number itself is not looked at. The call
  // can block this thread for up to three seconds.
  if (!impl_->ensure_bus()) return false;
  GErrorOut error;
  auto reply = GRefPtr<GVariant>::adopt(g_dbus_connection_call_sync(
      impl_->bus.get(), kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kShortcutsInterface, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      kAvailableTimeoutMs, nullptr, error.out()));
  return static_cast<bool>(reply);
}

Status PortalShortcuts::bind(const std::string& text, const Accelerator& acc) {
  auto& d = *impl_;
  if (auto s = d.ensure_bus(); !s) return s;
  // Stored only once there is a bus, so a failed bind leaves the earlier wish in place.
  d.wanted = text;
  d.wanted_acc = acc;
  if (d.asking) return {};  // the answer under way looks at |wanted|
  // With a session open, the text it was already asked to bind needs no call: after a release,
  // setting wanted again is enough to let presses through.
  if (d.session.empty()) {
    d.create_session();
  } else if (d.asked != text) {
    d.restart();
  }
  return {};
}

// An answer still under way then neither binds nor restarts. bound keeps its text until the
// session is dropped.
void PortalShortcuts::release() { impl_->wanted.clear(); }

std::string PortalShortcuts::bound() const { return impl_->bound; }

}  // namespace vb::framework
