#pragma once
// The private session bus of an end-to-end test, seen through the desktop's
// own tools: dbus-monitor records signals, gdbus calls methods.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vb::e2e {

// Runs |argv| and answers its standard output, or none when it could not run
// or ended with a failure.
std::optional<std::string> run_capture(const std::vector<std::string>& argv);

// "gdbus call --session --dest <dest> --object-path <path> --method <method> <args...>"
std::optional<std::string> gdbus_call(const std::string& dest, const std::string& path, const std::string& method,
                                      const std::vector<std::string>& args = {});

// The unique bus names of the connections of process |pid|.
std::vector<std::string> bus_names_of(pid_t pid);

// dbus-monitor on the session bus with one match rule, its output in a file,
// for the life of the object.
class BusMonitor {
 public:
  BusMonitor(const std::filesystem::path& out_file, const std::string& match_rule);
  ~BusMonitor();
  BusMonitor(const BusMonitor&) = delete;
  BusMonitor& operator=(const BusMonitor&) = delete;
  // What it has printed so far.
  [[nodiscard]] std::string text() const;
  // Waits until the output holds |needle|.
  bool wait_for(const std::string& needle, std::chrono::milliseconds timeout) const;

 private:
  std::filesystem::path file_;
  pid_t pid_ = -1;
};

}  // namespace vb::e2e
