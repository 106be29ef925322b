#pragma once
// The idle lock: a thread that, every 5 seconds, reads the lock record of
// the run (lock_record) and, while the lock is on with an idle time set and
// the app is unlocked, asks the desktop how long ago the last keyboard or
// pointer input was; reaching the idle time locks the app with the lock
// window shown.
//
// The desktop's idle time and the waiting between passes are handed in, so
// that tests drive both by hand.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/result.h"

namespace vb {
class App;
}

namespace vb::lock {

inline constexpr std::chrono::seconds kIdlePassPeriod{5};

// Milliseconds since the last user input; Errc::unavailable where the
// display offers no idle time (a Wayland session without it). Called on the
// watcher's thread.
using IdleReader = std::function<Result<std::uint64_t>()>;

// Waits one period; false ends the watcher (the program is ending).
using IdleSleeper = std::function<bool(std::chrono::milliseconds)>;

enum class IdlePass {
  off,          // no idle time set, or the lock is off
  locked,       // the app is locked already: the idle time is not read
  unavailable,  // the display has no idle time
  active,       // input came more recently than the idle time
  engaged,      // the lock was asked for on the main thread
};

// One pass: reads the record, and when the lock is on with an idle time and
// the app is unlocked, reads the idle time (whole seconds, the rest
// dropped) and posts engage_app_lock (lock window shown) to the main thread
// once the idle time reaches the record's. Any thread but the main one.
IdlePass idle_lock_pass(App& app, const IdleReader& idle);

// The watcher's body: sleep one period, one pass, and again, until |sleep|
// answers false. That the display has no idle time is logged once.
void watch_idle_lock(App& app, const IdleReader& idle, const IdleSleeper& sleep);

// Ends the running program's watcher before the application goes away: a
// sleep answers false once stop() was called, and stop() returns only when
// no pass is running, so no pass touches the application afterwards.
class IdleWatchStop {
 public:
  // Any thread but the watcher's.
  void stop();
  // The watcher's sleeps: waits |period|; false once stopped.
  bool sleep(std::chrono::milliseconds period);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
  bool in_pass_ = false;
};

// The AppHooks::watch_idle_lock body of the running program: the host's
// idle time, real sleeps, ended by |stop|.
std::function<void(App&)> make_idle_watch_hook(std::shared_ptr<IdleWatchStop> stop);

}  // namespace vb::lock
