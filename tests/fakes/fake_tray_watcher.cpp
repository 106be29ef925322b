/*
 * Plays the tray watcher on the bus by giving FakeBusService two callbacks, one for method calls
 * and one for property reads. Registrations arrive through the first and are kept in items_, which
 * both the property RegisteredStatusNotifierItems and items() report. The callbacks and the test's
 * own calls share the state under mu_.
 */
#include "fakes/fake_tray_watcher.h"

namespace vb::testing {
namespace {

constexpr const char* kInterface = "org.kde.StatusNotifierWatcher";
constexpr const char* kPath = "/StatusNotifierWatcher";
constexpr const char* kXml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "<signal name='StatusNotifierHostUnregistered'/>"
    "</interface></node>";

}  // namespace

// The callbacks capture this and use mu_ and items_, so service_ has to stay the last member: it
// is built after them and destroyed before them.
FakeTrayWatcher::FakeTrayWatcher(bool host_registered)
    : host_(host_registered),
      service_(
          kInterface, {{kPath, kXml}},
          [this](const FakeBusService::MethodCall& call) {
            // "&s" borrows the text from the call's parameters, so it is copied into items_ before
            // the call is answered.
            const gchar* what = "";
            g_variant_get(call.params, "(&s)", &what);
            if (call.method == "RegisterStatusNotifierItem") {
              std::lock_guard lock(mu_);
              items_.emplace_back(what);
            }
            // Both methods declare no output, hence the null value; registering a host is
            // acknowledged but changes nothing here.
            g_dbus_method_invocation_return_value(call.invocation, nullptr);
          },
          [this](const std::string&, const std::string& name) -> GVariant* {
            std::lock_guard lock(mu_);
            if (name == "IsStatusNotifierHostRegistered")
              return bad_answer_ ? g_variant_new_string("yes") : g_variant_new_boolean(host_);
            if (name == "ProtocolVersion") return g_variant_new_int32(0);
            if (name != "RegisteredStatusNotifierItems") return nullptr;
            GVariantBuilder list;
            g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
            for (const auto& item : items_) g_variant_builder_add(&list, "s", item.c_str());
            return g_variant_builder_end(&list);
          }) {}

// The property changes before the signal goes out, so a client that reads it on hearing the signal
// sees the new value. The lock is released first because property reads take mu_ too.
void FakeTrayWatcher::set_host(bool registered) {
  {
    std::lock_guard lock(mu_);
    host_ = registered;
  }
  const char* signal = registered ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered";
  service_.run([signal](GDBusConnection* c) {
    g_dbus_connection_emit_signal(c, nullptr, kPath, kInterface, signal, nullptr, nullptr);
  });
}

void FakeTrayWatcher::answer_host_badly() {
  std::lock_guard lock(mu_);
  bad_answer_ = true;
}

std::vector<std::string> FakeTrayWatcher::items() const {
  std::lock_guard lock(mu_);
  return items_;
}

}  // namespace vb::testing
