#pragma once
// The wall clock and the delayed runs of the window code (the reveal fallback
// of a new account view, the focus throttle of the status refresh, the pauses
// of the account-window worker, the count of a page's dropped log lines), behind
// one seam so that tests move time by hand instead of sleeping. Any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace vb {
class App;
}

namespace vb::windows {

class WindowClock {
 public:
  virtual ~WindowClock() = default;
  // Unix time in milliseconds; 0 when the clock reads before the epoch.
  virtual std::uint64_t now_unix_ms() = 0;
  // Runs |fn| once, on a thread of its own, after |delay|; never joined.
  virtual void run_after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
  // A clock for measuring spans: never goes back, unrelated to the wall.
  virtual std::uint64_t monotonic_ms() = 0;
  // Blocks the calling thread for |delay|. Never on the main thread.
  virtual void sleep_for(std::chrono::milliseconds delay) = 0;
};

// The managed clock of the window code.
struct WindowClockState {
  std::shared_ptr<WindowClock> clock;
};

// The system clock with detached sleeper threads.
std::shared_ptr<WindowClock> system_window_clock();

// The managed clock; the system clock is managed on first use when none is.
WindowClock& window_clock(App& app);
// The same, shared: for delayed runs that hold it weakly.
std::shared_ptr<WindowClock> shared_window_clock(App& app);

}  // namespace vb::windows
