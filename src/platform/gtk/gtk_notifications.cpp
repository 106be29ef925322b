#include "platform/gtk/gtk_notifications.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>

#include "core/text.h"
#include "platform/gtk/gobject_ptr.h"

namespace vb::platform::gtk {
namespace {

using glib::GErrorOut;

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// Notifications of one group whose click is still kept.
constexpr std::size_t kMaxLive = 32;

// The program's icon (the windows' default icon) as the "image-data" hint
// of the desktop notifications protocol: (width, height, rowstride, alpha,
// bits per sample, channels, pixels). Null without one.
GRefPtr<GVariant> default_icon_hint() {
  GList* icons = gtk_window_get_default_icon_list();
  if (!icons) return nullptr;
  GRefPtr<GVariant> hint;
  if (auto* pixbuf = GDK_PIXBUF(icons->data)) {
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int bits = gdk_pixbuf_get_bits_per_sample(pixbuf);
    const auto bytes = static_cast<gsize>((height - 1) * stride + width * ((channels * bits + 7) / 8));
    GVariant* pixels = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, gdk_pixbuf_read_pixels(pixbuf), bytes, 1);
    hint = GRefPtr<GVariant>::adopt(g_variant_new("(iiibii@ay)", width, height, stride,
                                                  gdk_pixbuf_get_has_alpha(pixbuf), bits, channels, pixels));
  }
  g_list_free(icons);
  return hint;
}

// The answer to a call on the bus, or null with |error| set.
GRefPtr<GVariant> call_reply(GObject* source, GAsyncResult* result, GErrorOut& error) {
  return GRefPtr<GVariant>::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
}

}  // namespace

struct Notifier::Impl : std::enable_shared_from_this<Impl> {
  using Weak = std::weak_ptr<Impl>;

  // A notification from show() on: its click and the server's token for it.
  struct Live {
    std::uint64_t serial = 0;
    std::string group;
    std::uint32_t id = 0;  // the server's, once it answered
    std::string server;    // the unique name of the connection that answered
    std::shared_ptr<std::function<void()>> on_click;
    std::string token;
  };
  // A notification not yet handed over: the bus or the capabilities are
  // not known yet.
  struct Waiting {
    std::uint64_t serial = 0;
    std::string group;
    std::string summary;
    std::string body;
  };

  std::string app_name;
  // The label of the action a click on the notification takes, in the
  // interface language.
  std::string action_label = "Open";
  Log log;
  RunClick run_click;
  GRefPtr<GCancellable> cancellable = GRefPtr<GCancellable>::adopt(g_cancellable_new());
  GRefPtr<GDBusConnection> bus;
  bool connecting = false;
  guint signals = 0;
  guint name_watch = 0;
  std::string owner;  // the server's unique name; empty while none is known
  // Whether the server offers actions, once it said; the read under way.
  std::optional<bool> actions;
  bool asking = false;
  std::uint64_t server_changes = 0;
  std::deque<Waiting> waiting;
  std::deque<Live> live;  // oldest first
  std::uint64_t next_serial = 1;
  bool icon_read = false;
  GRefPtr<GVariant> icon;

  ~Impl() {
    g_cancellable_cancel(cancellable.get());
    if (bus && signals) g_dbus_connection_signal_unsubscribe(bus.get(), signals);
    if (name_watch) g_bus_unwatch_name(name_watch);
  }

  static gpointer weak_data(const std::shared_ptr<Impl>& self) { return new Weak(self); }
  static void free_weak(gpointer data) { delete static_cast<Weak*>(data); }

  Live* by_serial(std::uint64_t serial) {
    for (auto& l : live)
      if (l.serial == serial) return &l;
    return nullptr;
  }
  // The notification the server that holds the name now gave |id|. The
  // signals come from that server alone (the subscription's sender): an id
  // another server gave, late or before, is not its.
  Live* by_id(std::uint32_t id) {
    for (auto& l : live)
      if (l.id == id && id != 0 && l.server == owner) return &l;
    return nullptr;
  }
  void forget(std::uint64_t serial) {
    std::erase_if(live, [serial](const Live& l) { return l.serial == serial; });
  }
  // Server |server| gave |id| to the notification |serial|: one it gave
  // that id before is gone.
  void answered(std::uint64_t serial, std::uint32_t id, const std::string& server) {
    std::erase_if(live, [&](const Live& l) { return l.id == id && l.server == server && l.serial != serial; });
    if (Live* shown = by_serial(serial)) {
      shown->id = id;
      shown->server = server;
    }
  }
  // Nothing waiting can be shown now: each is given up, with the reason.
  void give_up(const std::string& why) {
    log("cannot show the notification: " + why);
    for (const auto& w : waiting) forget(w.serial);
    waiting.clear();
  }

  void show(const std::string& group, const std::string& title, const std::string& body,
            std::function<void()> on_click) {
    const std::uint64_t serial = next_serial++;
    Live l;
    l.serial = serial;
    l.group = group;
    if (on_click) l.on_click = std::make_shared<std::function<void()>>(std::move(on_click));
    live.push_back(std::move(l));
    // Each group keeps its own newest: an account that shows many never
    // pushes out another's last notification.
    if (std::count_if(live.begin(), live.end(), [&](const Live& e) { return e.group == group; }) >
        static_cast<std::ptrdiff_t>(kMaxLive))
      live.erase(std::find_if(live.begin(), live.end(), [&](const Live& e) { return e.group == group; }));
    // Notification servers read markup: texts must show as written.
    waiting.push_back({serial, group, text::escape_markup(title), text::escape_markup(body)});
    // While the server is not known yet, each group keeps its own newest
    // waiting too: an account that shows many never pushes out another's.
    if (std::count_if(waiting.begin(), waiting.end(), [&](const Waiting& w) { return w.group == group; }) >
        static_cast<std::ptrdiff_t>(kMaxLive)) {
      const auto oldest =
          std::find_if(waiting.begin(), waiting.end(), [&](const Waiting& w) { return w.group == group; });
      forget(oldest->serial);
      waiting.erase(oldest);
    }
    pump();
  }

  // Moves on as far as what is known allows: join the bus, read the
  // capabilities, hand over what waits.
  void pump() {
    if (!bus) return connect();
    if (!actions) return ask_capabilities();
    while (!waiting.empty()) {
      send(waiting.front());
      waiting.pop_front();
    }
  }

  void connect() {
    if (connecting) return;
    connecting = true;
    g_bus_get(
        G_BUS_TYPE_SESSION, cancellable.get(),
        [](GObject*, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Weak> weak(static_cast<Weak*>(data));
          GErrorOut error;
          auto connection = GRefPtr<GDBusConnection>::adopt(g_bus_get_finish(result, error.out()));
          auto self = weak->lock();
          if (!self) return;
          self->connecting = false;
          if (!connection) return self->give_up(std::string("no session bus: ") + error.message());
          self->joined(std::move(connection));
        },
        weak_data(shared_from_this()));
  }

  void joined(GRefPtr<GDBusConnection> connection) {
    bus = std::move(connection);
    signals = g_dbus_connection_signal_subscribe(
        bus.get(), kName, kInterface, nullptr, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member, GVariant* params,
           gpointer data) {
          if (auto self = static_cast<Weak*>(data)->lock()) self->on_signal(member ? member : "", params);
        },
        weak_data(shared_from_this()), free_weak);
    name_watch = g_bus_watch_name_on_connection(
        bus.get(), kName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar* name_owner, gpointer data) {
          if (auto self = static_cast<Weak*>(data)->lock()) self->owner_is(name_owner ? name_owner : "");
        },
        [](GDBusConnection*, const gchar*, gpointer data) {
          if (auto self = static_cast<Weak*>(data)->lock()) self->owner_is("");
        },
        weak_data(shared_from_this()), free_weak);
    pump();
  }

  // A server started on demand by the first call takes a name nobody held:
  // its capabilities are the ones being read. Another process taking over
  // from a known one (or the name going) is a new server, read anew; what
  // the old one showed can no longer be clicked, nor what it answers late
  // (by_id).
  void owner_is(const std::string& next) {
    if (!owner.empty() && owner != next) {
      actions.reset();
      ++server_changes;
      std::erase_if(live, [](const Live& l) { return l.id != 0; });
    }
    owner = next;
  }

  void ask_capabilities() {
    if (asking) return;
    asking = true;
    struct Pending {
      Weak self;
      std::uint64_t server_changes;
    };
    g_dbus_connection_call(
        bus.get(), kName, kPath, kInterface, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
        G_DBUS_CALL_FLAGS_NONE, -1, cancellable.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          GErrorOut error;
          const auto reply = call_reply(source, result, error);
          auto self = pending->self.lock();
          if (!self) return;
          self->asking = false;
          if (!reply) return self->give_up(error.message());
          // The server changed while it was asked: ask the new one.
          if (pending->server_changes != self->server_changes) return self->pump();
          GVariantIter* caps = nullptr;
          g_variant_get(reply.get(), "(as)", &caps);
          bool offered = false;
          const gchar* cap = nullptr;
          while (g_variant_iter_next(caps, "&s", &cap)) offered = offered || g_strcmp0(cap, "actions") == 0;
          g_variant_iter_free(caps);
          // Some servers that take no actions show a notification with
          // actions as a dialog that waits for an answer: such a server
          // gets none.
          self->actions = offered;
          self->pump();
        },
        new Pending{weak_from_this(), server_changes});
  }

  void send(const Waiting& w) {
    Live* l = by_serial(w.serial);
    const bool offer = *actions && l && l->on_click;
    if (l && !*actions) l->on_click.reset();
    GVariantBuilder actions_list;
    g_variant_builder_init(&actions_list, G_VARIANT_TYPE("as"));
    if (offer) {
      // "default" is the action of a click on the notification itself.
      g_variant_builder_add(&actions_list, "s", "default");
      g_variant_builder_add(&actions_list, "s", action_label.c_str());
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (!icon_read) {
      icon = default_icon_hint();
      icon_read = true;
    }
    if (icon) g_variant_builder_add(&hints, "{sv}", "image-data", icon.get());
    struct Pending {
      Weak self;
      std::uint64_t serial;
    };
    // A message of its own, so that the answer tells which connection
    // gave the id.
    auto call = GRefPtr<GDBusMessage>::adopt(g_dbus_message_new_method_call(kName, kPath, kInterface, "Notify"));
    g_dbus_message_set_body(call.get(), g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, "", w.summary.c_str(),
                                                      w.body.c_str(), &actions_list, &hints, -1));
    g_dbus_connection_send_message_with_reply(
        bus.get(), call.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, -1, nullptr, cancellable.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          GErrorOut error;
          auto reply = GRefPtr<GDBusMessage>::adopt(
              g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), result, error.out()));
          auto self = pending->self.lock();
          if (!self) return;
          GVariant* body = reply && !g_dbus_message_to_gerror(reply.get(), error.out())
                               ? g_dbus_message_get_body(reply.get())
                               : nullptr;
          if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(u)"))) {
            self->log(std::string("cannot show the notification: ") +
                      (error ? error.message() : std::string("the server's answer is not an id")));
            return self->forget(pending->serial);
          }
          guint32 id = 0;
          g_variant_get(body, "(u)", &id);
          const gchar* server = g_dbus_message_get_sender(reply.get());
          self->answered(pending->serial, id, server ? server : "");
        },
        new Pending{weak_from_this(), w.serial});
  }

  void on_signal(const std::string& member, GVariant* params) {
    if (member == "NotificationClosed" && g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) {
      guint32 id = 0, reason = 0;
      g_variant_get(params, "(uu)", &id, &reason);
      std::erase_if(live, [&](const Live& l) { return l.id == id && id != 0 && l.server == owner; });
    } else if (member == "ActivationToken" && g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
      guint32 id = 0;
      const gchar* token = nullptr;
      g_variant_get(params, "(u&s)", &id, &token);
      if (Live* l = by_id(id)) l->token = token ? token : "";
    } else if (member == "ActionInvoked" && g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
      guint32 id = 0;
      const gchar* action = nullptr;
      g_variant_get(params, "(u&s)", &id, &action);
      Live* l = by_id(id);
      if (!l || !l->on_click || g_strcmp0(action, "default") != 0) return;
      // Held here: an action that pushes its own notification out of the
      // list (by showing others) runs to its end.
      const auto click = l->on_click;
      const std::string token = std::exchange(l->token, std::string());
      run_click(token, *click);
    }
  }
};

Notifier::Notifier(std::string app_name, Log log, RunClick run_click) : impl_(std::make_shared<Impl>()) {
  impl_->app_name = std::move(app_name);
  impl_->log = std::move(log);
  impl_->run_click = std::move(run_click);
}

Notifier::~Notifier() = default;

void Notifier::set_action_label(std::string label) { impl_->action_label = std::move(label); }

void Notifier::show(const std::string& group, const std::string& title, const std::string& body,
                    std::function<void()> on_click) {
  impl_->show(group, title, body, std::move(on_click));
}

}  // namespace vb::platform::gtk
