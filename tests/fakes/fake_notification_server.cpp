/*
 * Plays the notification service on the bus: one handler passed to service_ answers the method
 * calls, and the public methods change how it answers or read what it recorded. Both sides share
 * the flags, records and held invocations under mu_. Whatever is sent from outside the handler
 * goes through service_.run, which supplies the connection. To keep a call waiting, a test sets
 * the hold first, lets the program call, then uses the matching answer method.
 */
#include "fakes/fake_notification_server.h"

namespace vb::testing {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// The argument types here and the format strings in the handler have to agree: the inputs of
// Notify spell (susssasa{sv}i) and its output is (u).
constexpr const char* kXml =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='Notify'>"
    "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/>"
    "</method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetServerInformation'>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/></method>"
    "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "<signal name='ActivationToken'><arg type='u'/><arg type='s'/></signal>"
    "</interface></node>";

}  // namespace

// The handler uses mu_, the flags and the lists, so service_ is declared as the last member and is
// built after all of them.
FakeNotificationServer::FakeNotificationServer(bool actions)
    : actions_(actions),
      service_(kName, {{kPath, kXml}}, [this](const FakeBusService::MethodCall& call) {
        if (call.method == "GetCapabilities") {
          {
            // The hold check and the push share one lock, so a call either lands in the list that
            // answer_capabilities takes or is answered at once. The lock has to end before
            // answer_capabilities_call, which locks mu_ again.
            std::lock_guard lock(mu_);
            // Counted before the hold check, so a read that is still waiting counts too.
            ++capability_reads_;
            if (holding_capabilities_) {
              held_capabilities_.push_back(call.invocation);
              return;
            }
          }
          answer_capabilities_call(call.invocation);
        } else if (call.method == "GetServerInformation") {
          g_dbus_method_invocation_return_value(call.invocation,
                                                g_variant_new("(ssss)", "stand-in", "vb-tests", "1.0", "1.2"));
        } else if (call.method == "CloseNotification") {
          guint32 id = 0;
          g_variant_get(call.params, "(u)", &id);
          {
            std::lock_guard lock(mu_);
            closed_by_program_.push_back(id);
          }
          // The empty reply goes out before the signal, so the caller sees its call return first
          // and NotificationClosed after it. The id is not looked up: an unknown one is recorded
          // and signalled as well.
          g_dbus_method_invocation_return_value(call.invocation, nullptr);
          g_dbus_connection_emit_signal(call.connection, call.sender.c_str(), kPath, kName, "NotificationClosed",
                                        g_variant_new("(uu)", id, 3u), nullptr);
        } else if (call.method == "Notify") {
          const gchar *app = "", *icon = "", *summary = "", *body = "";
          guint32 replaces = 0;
          gint32 timeout = 0;
          GVariantIter* listed = nullptr;
          GVariant* hints = nullptr;
          // The "&s" strings point into call.params; Shown keeps copies because the record
          // outlives the call.
          g_variant_get(call.params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &listed,
                        &hints, &timeout);
          {
            std::lock_guard lock(mu_);
            // A failing Notify leaves before an id is chosen: nothing is recorded, next_id_ stays,
            // and an id set by give_id_again waits for the next call that succeeds.
            if (failing_) {
              g_dbus_method_invocation_return_dbus_error(call.invocation, "org.freedesktop.Notifications.Error",
                                                         "the stand-in fails to show it");
              return;
            }
          }
          Shown shown;
          shown.sender = call.sender;
          shown.app_name = app;
          shown.summary = summary;
          shown.body = body;
          const gchar* action = nullptr;
          while (g_variant_iter_next(listed, "&s", &action)) shown.actions.emplace_back(action);
          g_variant_iter_free(listed);
          g_variant_unref(hints);
          {
            std::lock_guard lock(mu_);
            // A non-zero replaces wins, then the id from give_id_again, then the counter. With
            // next_id_ at 3, a call replacing 2 gets 2 and leaves the counter alone; a plain call
            // after it gets 3.
            shown.id = replaces != 0 ? replaces : id_again_ ? *id_again_ : next_id_++;
            // Cleared even when replaces decided the id, so the repeated id is good for this one
            // call.
            id_again_.reset();
            // Recorded before the hold check, so shown() lists a call whose answer is still held.
            // A replacement is appended as a further record; the older one stays.
            shown_.push_back(shown);
            if (holding_) {
              held_.emplace_back(call.invocation, shown.id);
              return;
            }
          }
          g_dbus_method_invocation_return_value(call.invocation, g_variant_new("(u)", shown.id));
        } else {
          g_dbus_method_invocation_return_dbus_error(call.invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                     call.method.c_str());
        }
      }) {}

// The service stops first because the handler fills the lists walked below without mu_.
// Invocations still held were never answered, so their references are dropped here; answered ones
// have already been swapped out.
FakeNotificationServer::~FakeNotificationServer() {
  service_.stop();
  for (const auto& [invocation, id] : held_) g_object_unref(invocation);
  for (auto* invocation : held_capabilities_) g_object_unref(invocation);
}

// Locks mu_ itself, so callers must not hold it. actions_ is read when the answer is made: a held
// call reflects a set_actions that came after it arrived.
void FakeNotificationServer::answer_capabilities_call(GDBusMethodInvocation* invocation) {
  GVariantBuilder caps;
  g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
  {
    std::lock_guard lock(mu_);
    if (actions_) g_variant_builder_add(&caps, "s", "actions");
  }
  g_variant_builder_add(&caps, "s", "body");
  g_variant_builder_add(&caps, "s", "body-markup");
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
}

void FakeNotificationServer::hold_capabilities() {
  std::lock_guard lock(mu_);
  holding_capabilities_ = true;
}

void FakeNotificationServer::answer_capabilities() {
  std::vector<GDBusMethodInvocation*> held;
  {
    std::lock_guard lock(mu_);
    holding_capabilities_ = false;
    // Swapping the list out lets the answers go out without mu_, which answer_capabilities_call
    // needs.
    held.swap(held_capabilities_);
  }
  // Returning a value takes the invocation's reference.
  service_.run([&](GDBusConnection*) {
    for (auto* invocation : held) answer_capabilities_call(invocation);
  });
}

// Leaves next_id_ alone: after ids 1 and 2, giving 1 again makes the next plain Notify 1 and the
// one after it 3. A second call before any Notify overwrites the first.
void FakeNotificationServer::give_id_again(std::uint32_t id) {
  std::lock_guard lock(mu_);
  id_again_ = id;
}

void FakeNotificationServer::hold_answers() {
  std::lock_guard lock(mu_);
  holding_ = true;
}

void FakeNotificationServer::answer_held() {
  std::vector<std::pair<GDBusMethodInvocation*, std::uint32_t>> held;
  {
    std::lock_guard lock(mu_);
    // Ending the hold and taking the list under one lock leaves no Notify behind: it is in this
    // batch or is answered directly.
    holding_ = false;
    held.swap(held_);
  }
  service_.run([&](GDBusConnection* c) {
    for (const auto& [invocation, id] : held)
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    // The bus answers a later call once it has passed the answers on.
    GVariant* bus_id = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "GetId", nullptr, G_VARIANT_TYPE("(s)"),
                                                   G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    // The id itself is unused; what counts is having waited for the reply. On an error or after
    // 5000 ms the pointer is null.
    if (bus_id) g_variant_unref(bus_id);
  });
}

void FakeNotificationServer::set_failing(bool failing) {
  std::lock_guard lock(mu_);
  failing_ = failing;
}

bool FakeNotificationServer::release_name() {
  bool released = false;
  // The lambda writes to a local by reference, so run has to finish it before returning. The
  // request must come from this connection, since the bus releases a name only for its owner.
  service_.run([&](GDBusConnection* c) {
    GVariant* reply =
        g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "ReleaseName", g_variant_new("(s)", kName), G_VARIANT_TYPE("(u)"),
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    // Leaves just the lambda; released stays false, as it does for a reply other than 1.
    if (!reply) return;
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    released = answer == 1;  // DBUS_RELEASE_NAME_REPLY_RELEASED
  });
  return released;
}

std::string FakeNotificationServer::unique_name() {
  std::string name;
  service_.run([&](GDBusConnection* c) {
    if (const gchar* n = g_dbus_connection_get_unique_name(c)) name = n;
  });
  return name;
}

void FakeNotificationServer::set_actions(bool offered) {
  std::lock_guard lock(mu_);
  actions_ = offered;
}

std::vector<FakeNotificationServer::Shown> FakeNotificationServer::shown() const {
  std::lock_guard lock(mu_);
  return shown_;
}

// Searches oldest first, unlike by_id, and returns a copy. An empty text matches the first record.
std::optional<FakeNotificationServer::Shown> FakeNotificationServer::find(const std::string& text) const {
  std::lock_guard lock(mu_);
  for (const auto& s : shown_)
    if (s.summary.find(text) != std::string::npos || s.body.find(text) != std::string::npos) return s;
  return std::nullopt;
}

std::size_t FakeNotificationServer::capability_reads() const {
  std::lock_guard lock(mu_);
  return capability_reads_;
}

std::vector<std::uint32_t> FakeNotificationServer::closed_by_program() const {
  std::lock_guard lock(mu_);
  return closed_by_program_;
}

// Searches newest first because an id can recur through replaces or give_id_again. If 4 was shown
// and then replaced, the replacement is returned, and its sender gets the signals.
std::optional<FakeNotificationServer::Shown> FakeNotificationServer::by_id(std::uint32_t id) const {
  std::lock_guard lock(mu_);
  for (auto it = shown_.rbegin(); it != shown_.rend(); ++it)
    if (it->id == id) return *it;
  return std::nullopt;
}

// Signals go to the recorded sender alone, not to the whole bus. The token is sent first so that
// the program has it when the action arrives. The action is not compared with those the
// notification offered.
bool FakeNotificationServer::invoke(std::uint32_t id, const std::string& action, const std::string& token) {
  const auto shown = by_id(id);
  if (!shown) return false;
  service_.run([&](GDBusConnection* c) {
    if (!token.empty())
      g_dbus_connection_emit_signal(c, shown->sender.c_str(), kPath, kName, "ActivationToken",
                                    g_variant_new("(us)", id, token.c_str()), nullptr);
    g_dbus_connection_emit_signal(c, shown->sender.c_str(), kPath, kName, "ActionInvoked",
                                  g_variant_new("(us)", id, action.c_str()), nullptr);
  });
  return true;
}

// The record stays in shown_, so the same id can be closed or invoked again, and
// closed_by_program_ is not touched.
bool FakeNotificationServer::close(std::uint32_t id, std::uint32_t reason) {
  const auto shown = by_id(id);
  if (!shown) return false;
  service_.run([&](GDBusConnection* c) {
    g_dbus_connection_emit_signal(c, shown->sender.c_str(), kPath, kName, "NotificationClosed",
                                  g_variant_new("(uu)", id, reason), nullptr);
  });
  return true;
}

}  // namespace vb::testing
