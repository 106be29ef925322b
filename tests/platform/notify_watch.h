#pragma once
// What the session's notification service is asked to show: the Notify
// calls on the session bus, as dbus-monitor prints them. Other tests share
// the bus: look for texts of the test's own.

#include <cstddef>
#include <string>

#include "fakes/temp_env.h"
#include "session_bus.h"

namespace vb::e2e {

class NotifyWatch {
 public:
  NotifyWatch()
      : monitor_(dir_.path() / "notify.txt",
                 "type='method_call',interface='org.freedesktop.Notifications',member='Notify'") {}
  NotifyWatch(const NotifyWatch&) = delete;
  NotifyWatch& operator=(const NotifyWatch&) = delete;

  // Whether it listens (it is ready when the constructor returns).
  [[nodiscard]] bool listening() const { return monitor_.listening(); }
  std::string text() const { return monitor_.text(); }
  std::size_t count(const std::string& needle) const {
    const auto t = text();
    std::size_t n = 0;
    for (auto at = t.find(needle); at != std::string::npos; at = t.find(needle, at + 1)) ++n;
    return n;
  }

 private:
  testing::TempDir dir_;
  BusMonitor monitor_;
};

}  // namespace vb::e2e
