/*
 * Reaches the session bus in two ways: calls to programs go through the gdbus tool and come back
 * as its printed text, while questions to the bus daemon go over this process's own GLib
 * connection. Looking up a tray title uses both, first finding the connections a process holds and
 * then asking each one. Signals are watched by a dbus-monitor child that writes to a file, which
 * is read again from its start on each look.
 */
#include "session_bus.h"

#include <gio/gio.h>

#include <sstream>

#include "core/glib_ptr.h"
#include "fakes/temp_env.h"

namespace vb::e2e {

using namespace std::chrono_literals;

std::optional<std::string> run_capture(const std::vector<std::string>& argv) {
  auto out = run_output(argv);
  if (!out) return std::nullopt;
  return std::move(*out);
}

Result<std::string> gdbus_result(const std::string& dest, const std::string& path, const std::string& method,
                                 const std::vector<std::string>& args, const Waiter& wait) {
  // gdbus reads its timeout in seconds, so the bare count is right only while kBusCallTimeout is
  // kept in seconds.
  std::vector<std::string> argv{"gdbus",  "call", "--session",     "--timeout", std::to_string(kBusCallTimeout.count()),
                                "--dest", dest,   "--object-path", path,        "--method",
                                method};
  // After "--" an argument such as -1 is not read as an option.
  if (!args.empty()) argv.push_back("--");
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions options;
  // The extra 5 s let gdbus give up first and report the bus error itself, before the process is
  // timed out.
  options.timeout = kBusCallTimeout + 5s;
  options.wait = wait;
  return run_output(argv, options);
}

std::optional<std::string> gdbus_call(const std::string& dest, const std::string& path, const std::string& method,
                                      const std::vector<std::string>& args) {
  auto out = gdbus_result(dest, path, method, args);
  if (!out) return std::nullopt;
  return std::move(*out);
}

namespace {

// This process's session bus connection (shared with GLib's other users);
// null without a bus.
glib::GRefPtr<GDBusConnection> session_bus() {
  glib::GErrorOut error;
  return glib::GRefPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
}

// One method of the bus daemon, with the call's timeout; null on failure.
// The daemon answers it: no main loop needs to run meanwhile.
glib::GRefPtr<GVariant> ask_daemon(GDBusConnection* bus, const char* method, GVariant* args, const char* reply) {
  // A reply of another type than the one asked for is an error too, so callers can unpack a
  // non-null reply without checking its type.
  glib::GErrorOut error;
  return glib::GRefPtr<GVariant>::adopt(g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args,
      G_VARIANT_TYPE(reply), G_DBUS_CALL_FLAGS_NONE,
      static_cast<int>(std::chrono::milliseconds(kBusCallTimeout).count()), nullptr, error.out()));
}

}  // namespace

// Empty without a bus. A process may hold several connections, and each gives one entry.
std::vector<std::string> bus_names_of(pid_t pid) {
  std::vector<std::string> out;
  auto bus = session_bus();
  if (!bus) return out;
  auto names = ask_daemon(bus.get(), "ListNames", nullptr, "(as)");
  if (!names) return out;
  auto list = glib::GRefPtr<GVariant>::adopt(g_variant_get_child_value(names.get(), 0));
  GVariantIter iter;
  g_variant_iter_init(&iter, list.get());
  const char* name = nullptr;
  while (g_variant_iter_next(&iter, "&s", &name)) {
    // The list holds well-known names as well; keeping only unique ones, which start with a colon,
    // counts a connection once.
    if (name[0] != ':') continue;
    auto owner = ask_daemon(bus.get(), "GetConnectionUnixProcessID", g_variant_new("(s)", name), "(u)");
    guint32 owner_pid = 0;
    // A connection can close after it was listed; the daemon then gives no owner and the name is
    // skipped.
    if (owner) g_variant_get(owner.get(), "(u)", &owner_pid);
    if (owner && static_cast<pid_t>(owner_pid) == pid) out.emplace_back(name);
  }
  return out;
}

// The first connection that answers wins. The result is gdbus's printed tuple, such as
// (<'Title'>,) and a newline, not the bare title.
std::optional<std::string> tray_title_of(pid_t pid) {
  for (const auto& name : bus_names_of(pid)) {
    auto title = gdbus_call(name, "/org/ayatana/NotificationItem/main_tray", "org.freedesktop.DBus.Properties.Get",
                            {"org.kde.StatusNotifierItem", "Title"});
    if (title) return title;
  }
  return std::nullopt;
}

std::string own_bus_name() {
  auto bus = session_bus();
  const char* name = bus ? g_dbus_connection_get_unique_name(bus.get()) : nullptr;
  return name ? name : "";
}

BusMonitor::BusMonitor(const std::filesystem::path& out_file, const std::string& match_rule)
    : file_(out_file), process_({"dbus-monitor", "--session", match_rule}, out_file.string()) {
  // dbus-monitor prints its own name-acquired signal once it listens.
  const auto listens = [&] { return text().find("NameAcquired") != std::string::npos; };
  // The wait also ends when the monitor exits early, so the output is checked once more to tell
  // that from success.
  listening_ = process_.started() &&
               sleep_wait([&] { return listens() || !process_.running(); }, testing::kHangGuard) && listens();
}

std::string BusMonitor::text() const {
  return std::filesystem::exists(file_) ? testing::read_file(file_) : std::string();
}

std::string BusMonitor::text_from(const std::vector<std::string>& senders) const {
  // A message is its header line ("signal time=... sender=:1.5 -> ...")
  // and the indented lines of its body.
  std::istringstream in(text());
  std::string out, line;
  bool keep = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] != ' ') {
      keep = false;
      // The spaces around the sender make the match exact: :1.5 does not match a header with
      // sender=:1.57.
      for (const auto& s : senders) keep = keep || line.find(" sender=" + s + " ") != std::string::npos;
    }
    if (keep) out += line + "\n";
  }
  return out;
}

// No senders means the whole output, whereas text_from with none keeps nothing. Text printed
// before the call counts as well.
bool BusMonitor::wait_for(const std::string& needle, std::chrono::milliseconds timeout,
                          const std::vector<std::string>& senders) const {
  return sleep_wait(
      [&] { return (senders.empty() ? text() : text_from(senders)).find(needle) != std::string::npos; }, timeout);
}

}  // namespace vb::e2e
