#pragma once
// The private session bus of an end-to-end test, seen through the desktop's
// own tools: dbus-monitor records signals, gdbus calls methods. Every call
// has its own timeout; a call into this very process must be awaited with
// its main loop running (a pumping Waiter, see subprocess.h).

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "subprocess.h"

namespace vb::e2e {

// How long one gdbus call may take: the bus gives up on the method call
// after this, and the gdbus process is killed a little later. The answer
// ends the call; this is the guard for a service that hangs.
inline constexpr std::chrono::seconds kBusCallTimeout = testing::kHangGuard;

// Runs |argv| and answers its standard output, or none when it could not run,
// ended with a failure or hung (testing::kHangGuard).
std::optional<std::string> run_capture(const std::vector<std::string>& argv);

// "gdbus call --session --timeout <kBusCallTimeout> --dest <dest> --object-path <path>
// --method <method> <args...>": its output, or an error with gdbus's own
// message. |wait| must pump the main loop when |dest| is this process.
[[nodiscard]] Result<std::string> gdbus_result(const std::string& dest, const std::string& path,
                                               const std::string& method, const std::vector<std::string>& args,
                                               const Waiter& wait = {});
// The same, none on any failure.
std::optional<std::string> gdbus_call(const std::string& dest, const std::string& path, const std::string& method,
                                      const std::vector<std::string>& args = {});

// The unique bus names of the connections of process |pid|.
std::vector<std::string> bus_names_of(pid_t pid);

// The title of the tray item (StatusNotifierItem) of process |pid|, as
// gdbus prints it, or none while it has no tray item on the bus.
std::optional<std::string> tray_title_of(pid_t pid);

// The unique name of this process's own session bus connection (the one
// GLib shares between the libraries of the process); empty without a bus.
std::string own_bus_name();

// dbus-monitor on the session bus with one match rule, its output in a file,
// for the life of the object. Other tests share the bus: read what one
// sender sent with text_from().
class BusMonitor {
 public:
  BusMonitor(const std::filesystem::path& out_file, const std::string& match_rule);
  BusMonitor(const BusMonitor&) = delete;
  BusMonitor& operator=(const BusMonitor&) = delete;
  // Whether it listens (it said so on the bus before it ended, if it did).
  [[nodiscard]] bool listening() const { return listening_; }
  // What it has printed so far.
  [[nodiscard]] std::string text() const;
  // The messages it printed whose sender is one of |senders| (unique names).
  [[nodiscard]] std::string text_from(const std::vector<std::string>& senders) const;
  // Waits until the output holds |needle| (of |senders| only, when given).
  bool wait_for(const std::string& needle, std::chrono::milliseconds timeout,
                const std::vector<std::string>& senders = {}) const;

 private:
  std::filesystem::path file_;
  BackgroundProcess process_;
  bool listening_ = false;
};

}  // namespace vb::e2e
