#include "framework/tray_host.h"

#include <gio/gio.h>

#include <fmt/format.h>

#include "core/glib_ptr.h"

namespace vb::framework {
namespace {

using glib::GErrorOut;
using glib::GRefPtr;

constexpr const char* kHostRegisteredProperty = "IsStatusNotifierHostRegistered";
// The read is asynchronous: a slow watcher delays only the answer.
constexpr int kReadTimeoutMs = 5000;

}  // namespace

std::string TrayHostFacts::describe() const {
  if (watcher) return host_registered ? "a status-notifier host" : "a status-notifier watcher without a host";
  return xembed_tray ? "an XEmbed tray" : "no status-notifier watcher and no XEmbed tray";
}

struct TrayHostWatch::Impl : std::enable_shared_from_this<Impl> {
  using Weak = std::weak_ptr<Impl>;

  std::function<void(bool)> on_change;
  GRefPtr<GDBusConnection> bus;
  bool no_bus = false;
  guint name_watch = 0;
  bool name_known = false;  // the name watch has answered
  guint host_sub = 0;
  std::string owner;  // the watcher's unique name; empty while none
  // The IsStatusNotifierHostRegistered read under way; null while none.
  GRefPtr<GCancellable> reading;
  TrayHostFacts facts;

  ~Impl() {
    cancel_read();
    if (bus && host_sub) g_dbus_connection_signal_unsubscribe(bus.get(), host_sub);
    if (name_watch) g_bus_unwatch_name(name_watch);
  }

  static gpointer weak_data(const std::shared_ptr<Impl>& self) { return new Weak(self); }
  static void free_weak(gpointer data) { delete static_cast<Weak*>(data); }
  static std::shared_ptr<Impl> live(gpointer data) { return static_cast<Weak*>(data)->lock(); }

  void update(const TrayHostFacts& next) {
    const bool was = facts.icon_shown();
    facts = next;
    if (facts.icon_shown() != was && on_change) on_change(facts.icon_shown());
  }

  void cancel_read() {
    if (reading) g_cancellable_cancel(reading.get());
    reading.reset();
  }

  Status start() {
    if (bus || no_bus) return {};
    GErrorOut error;
    GDBusConnection* b = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out());
    if (!b) {
      no_bus = true;
      return fail(Errc::unavailable, fmt::format("no session bus: {}", error.message()));
    }
    bus = GRefPtr<GDBusConnection>::adopt(b);
    // Any sender: the handler keeps only what the watcher's owner says.
    host_sub = g_dbus_connection_signal_subscribe(
        bus.get(), nullptr, kStatusNotifierWatcher, nullptr, kStatusNotifierWatcherPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* member, GVariant*,
           gpointer data) {
          auto self = live(data);
          if (!self || !sender || self->owner.empty() || self->owner != sender) return;
          const std::string signal = member ? member : "";
          if (signal == "StatusNotifierHostRegistered" || signal == "StatusNotifierHostUnregistered")
            self->read_host_registered();
        },
        weak_data(shared_from_this()), free_weak);
    name_watch = g_bus_watch_name_on_connection(
        bus.get(), kStatusNotifierWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar* name_owner, gpointer data) {
          if (auto self = live(data)) self->watcher_appeared(name_owner ? name_owner : "");
        },
        [](GDBusConnection*, const gchar*, gpointer data) {
          if (auto self = live(data)) self->watcher_vanished();
        },
        weak_data(shared_from_this()), free_weak);
    return {};
  }

  // A watcher (another one, after a restart) owns the name: it counts once
  // it has said whether a host is registered, so that a watcher taking over
  // from an XEmbed tray with a host of its own never reads as a gap.
  void watcher_appeared(const std::string& new_owner) {
    name_known = true;
    if (new_owner.empty() || new_owner == owner) return;
    owner = new_owner;
    read_host_registered();
  }

  void watcher_vanished() {
    name_known = true;
    cancel_read();
    owner.clear();
    update({false, false, facts.xembed_tray});
  }

  void read_host_registered() {
    struct Pending {
      Weak self;
      GRefPtr<GCancellable> cancellable;
    };
    cancel_read();
    reading = GRefPtr<GCancellable>::adopt(g_cancellable_new());
    // Asked of the owner itself: a later watcher's answer is its own read.
    g_dbus_connection_call(
        bus.get(), owner.c_str(), kStatusNotifierWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kStatusNotifierWatcher, kHostRegisteredProperty), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kReadTimeoutMs, reading.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          GErrorOut error;
          auto reply = GRefPtr<GVariant>::adopt(
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
          auto self = pending->self.lock();
          if (!self || self->reading.get() != pending->cancellable.get()) return;
          self->reading.reset();
          // A watcher that cannot say is taken at its worst: no host.
          bool registered = false;
          if (reply) {
            GVariant* value = nullptr;
            g_variant_get(reply.get(), "(v)", &value);
            auto owned = GRefPtr<GVariant>::adopt(value);
            if (owned && g_variant_is_of_type(owned.get(), G_VARIANT_TYPE_BOOLEAN))
              registered = g_variant_get_boolean(owned.get()) != FALSE;
          }
          self->update({true, registered, self->facts.xembed_tray});
        },
        new Pending{weak_from_this(), reading});
  }
};

TrayHostWatch::TrayHostWatch(std::function<void(bool)> on_change) : impl_(std::make_shared<Impl>()) {
  impl_->on_change = std::move(on_change);
}

TrayHostWatch::~TrayHostWatch() = default;

Status TrayHostWatch::start() { return impl_->start(); }

void TrayHostWatch::set_xembed_tray(bool running) {
  auto next = impl_->facts;
  next.xembed_tray = running;
  impl_->update(next);
}

bool TrayHostWatch::icon_shown() const { return impl_->facts.icon_shown(); }

TrayHostFacts TrayHostWatch::facts() const { return impl_->facts; }

bool TrayHostWatch::known() const { return impl_->no_bus || (impl_->name_known && !impl_->reading); }

}  // namespace vb::framework
