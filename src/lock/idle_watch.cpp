/*
 * Locks the app once the desktop has seen no input for the record's idle time. The watcher
 * alternates a sleep with a pass, and a pass posts the locking to the main thread. IdleWatchStop
 * supplies the sleep and lets the ending program wait out a running pass.
 */
#include "lock/idle_watch.h"

#include <thread>

#include "core/log.h"
#include "lib/app.h"
#include "lock/lock_state.h"
#include "windows/window_events.h"

namespace vb::lock {
namespace {

IdlePass pass_with(App& app, const IdleReader& idle, std::optional<Error>& unavailable) {
  const auto config = lock_record(app);
  if (config.idle_secs == 0 || !config.is_on()) return IdlePass::off;
  if (!is_app_unlocked(app)) return IdlePass::locked;
  auto idle_ms = idle();
  if (!idle_ms) {
    if (idle_ms.error().code == Errc::unavailable) {
      unavailable = idle_ms.error();
      return IdlePass::unavailable;
    }
    return IdlePass::active;  // no answer this time: no idle time counted
  }
  // With idle_secs 60, 59999 ms divides to 59 and stays active; 60000 ms gives 60 and locks.
  if (*idle_ms / 1000 < config.idle_secs) return IdlePass::active;
  App* a = &app;
  app.host().post_main([a] { (void)windows::engage_app_lock(*a, true); });
  return IdlePass::engaged;
}

}  // namespace

IdlePass idle_lock_pass(App& app, const IdleReader& idle) {
  std::optional<Error> unavailable;
  return pass_with(app, idle, unavailable);
}

void watch_idle_lock(App& app, const IdleReader& idle, const IdleSleeper& sleep) {
  bool told = false;
  while (sleep(std::chrono::duration_cast<std::chrono::milliseconds>(kIdlePassPeriod))) {
    std::optional<Error> unavailable;
    try {
      pass_with(app, idle, unavailable);
    } catch (...) {
      // A pass that failed is skipped; the next one starts afresh.
    }
    if (unavailable && !told) {
      told = true;
      log::write_log_line("idle lock: unavailable on this display (" + unavailable->message + ")");
    }
  }
}

void IdleWatchStop::stop() {
  std::unique_lock lock(mu_);
  stopped_ = true;
  cv_.notify_all();
  // Waiting releases the mutex, so the watcher can enter sleep(), clear in_pass_ and wake this
  // call. From inside a pass it would wait forever.
  cv_.wait(lock, [&] { return !in_pass_; });
}

bool IdleWatchStop::sleep(std::chrono::milliseconds period) {
  std::unique_lock lock(mu_);
  in_pass_ = false;
  cv_.notify_all();
  // The predicate is tested before any waiting, so a stop() made during the pass ends the watcher
  // at once.
  if (cv_.wait_for(lock, period, [&] { return stopped_; })) return false;
  in_pass_ = true;
  return true;
}

std::function<void(App&)> make_idle_watch_hook(std::shared_ptr<IdleWatchStop> stop) {
  return [stop](App& app) {
    watch_idle_lock(
        app, [&app] { return app.host().system_idle_ms(); },
        [stop](std::chrono::milliseconds period) { return stop->sleep(period); });
  };
}

}  // namespace vb::lock
