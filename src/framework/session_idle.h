#pragma once
// The desktop's idle time where the display is not X11 (a Wayland session):
// asked of the desktop's own service on the session bus, GNOME's idle
// monitor (org.gnome.Mutter.IdleMonitor) or the screen-saver service of KDE
// Plasma and others (org.freedesktop.ScreenSaver.GetSessionIdleTime),
// whichever answers. A service that goes away or comes later is noticed at
// the next question. GTK-free; any thread (blocking calls, each bounded).

#include <atomic>
#include <chrono>
#include <cstdint>

#include "core/result.h"

namespace vb::framework {

inline constexpr std::chrono::milliseconds kIdleServiceTimeout{1000};

class SessionIdle {
 public:
  // Milliseconds since the last keyboard or pointer input, from the first
  // service that answers; the one that answered last is asked first.
  // Errc::unavailable, naming why, when there is no session bus or neither
  // service answers; Errc::timeout when a service took too long.
  [[nodiscard]] Result<std::uint64_t> idle_ms();

 private:
  // Index of the service that answered last.
  std::atomic<int> first_{0};
};

}  // namespace vb::framework
