/*
 * Asks the session bus how long the user has been idle and gives the answer in milliseconds.
 * idle_ms() walks kServices through ask(), starting at the index in first_, and stops at the first
 * service that answers. Failures are gathered on the way, so the final error names what went wrong
 * with each service. The atomic index is the only state kept between calls.
 */
#include "framework/session_idle.h"

#include <gio/gio.h>

#include <array>
#include <string>

#include <fmt/format.h>

#include "core/glib_ptr.h"

namespace vb::framework {
namespace {

using glib::GErrorOut;
using glib::GRefPtr;

struct IdleService {
  const char* name;
  const char* path;
  const char* interface;
  const char* method;
  const char* reply_type;
};

// Both answer in milliseconds: Mutter's monitor as a 64-bit count, the
// screen-saver service (KDE's, which follows its idle-time library) as a
// 32-bit one.
constexpr std::array<IdleService, 2> kServices = {{
    {"org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core", "org.gnome.Mutter.IdleMonitor",
     "GetIdletime", "(t)"},
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
     "GetSessionIdleTime", "(u)"},
}};

Result<GRefPtr<GDBusConnection>> session_bus() {
  GErrorOut error;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out());
  if (!bus) return fail(Errc::unavailable, fmt::format("no session bus: {}", error.message()));
  return GRefPtr<GDBusConnection>::adopt(bus);
}

// The bus call itself checks the answer against reply_type, so the g_variant_get below meets the
// type it unpacks. The second character of reply_type picks the width: "(t)" reads 64 bits, "(u)"
// reads 32 and widens them.
Result<std::uint64_t> ask(GDBusConnection* bus, const IdleService& s) {
  GErrorOut error;
  // Not started on demand: these services belong to the running desktop.
  auto reply = GRefPtr<GVariant>::adopt(g_dbus_connection_call_sync(
      bus, s.name, s.path, s.interface, s.method, nullptr, G_VARIANT_TYPE(s.reply_type),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(kIdleServiceTimeout.count()), nullptr, error.out()));
  if (!reply) {
    const bool slow = error.get() && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
    return fail(slow ? Errc::timeout : Errc::unavailable, fmt::format("{}: {}", s.name, error.message()));
  }
  if (s.reply_type[1] == 't') {
    guint64 ms = 0;
    g_variant_get(reply.get(), "(t)", &ms);
    return static_cast<std::uint64_t>(ms);
  }
  guint32 ms = 0;
  g_variant_get(reply.get(), "(u)", &ms);
  return static_cast<std::uint64_t>(ms);
}

}  // namespace

Result<std::uint64_t> SessionIdle::idle_ms() {
  auto bus = session_bus();
  if (!bus) return fail(std::move(bus.error()));
  // Read once, so a store from another thread cannot make this round skip a service or ask one
  // twice. With first at 1 the order is 1, then 0.
  const int first = first_.load();
  std::string why;
  bool slow = false;
  for (int i = 0; i < static_cast<int>(kServices.size()); ++i) {
    const int index = (first + i) % static_cast<int>(kServices.size());
    auto idle = ask(bus->get(), kServices[static_cast<std::size_t>(index)]);
    if (idle) {
      first_.store(index);
      return idle;
    }
    slow = slow || idle.error().code == Errc::timeout;
    why += (why.empty() ? "" : "; ") + idle.error().message;
  }
  // One time-out decides the code, even when the other service was merely absent.
  if (slow) return fail(Errc::timeout, why);
  return fail(Errc::unavailable, "no idle-time service on the session bus (" + why + ")");
}

}  // namespace vb::framework
