/*
 * Keeps time as a plain number that tests move by hand. Delayed functions wait in due_ and run on
 * the thread that calls advance(); sleeping threads block on cv_ until now_ reaches their wake
 * time. One mutex guards the time and both lists, and each change of the time notifies the
 * sleepers.
 */
#include "fakes/fake_clock.h"

#include <algorithm>
#include <condition_variable>

#include "lib/app.h"

namespace vb::testing {

std::uint64_t FakeWindowClock::now_unix_ms() {
  std::lock_guard lock(mu_);
  return now_;
}

void FakeWindowClock::run_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  std::lock_guard lock(mu_);
  due_.push_back({now_ + static_cast<std::uint64_t>(delay.count()), std::move(fn)});
}

std::uint64_t FakeWindowClock::monotonic_ms() { return now_unix_ms(); }

void FakeWindowClock::sleep_for(std::chrono::milliseconds delay) {
  std::unique_lock lock(mu_);
  const std::uint64_t wake = now_ + static_cast<std::uint64_t>(delay.count());
  // A multiset, since two threads may share a wake time; erasing by iterator removes just this
  // thread's entry.
  const auto entry = wakes_.insert(wake);
  cv_.wait(lock, [&] { return now_ >= wake; });
  wakes_.erase(entry);
}

std::size_t FakeWindowClock::sleepers() const {
  std::lock_guard lock(mu_);
  return static_cast<std::size_t>(
      std::count_if(wakes_.begin(), wakes_.end(), [&](std::uint64_t wake) { return wake > now_; }));
}

// Steps from one due time to the next, so a function sees its own time as now. With functions due
// at +200 and +500, advance(300) runs the first at +200, stops at +300 and leaves the second
// pending.
void FakeWindowClock::advance(std::chrono::milliseconds by) {
  std::uint64_t until = 0;
  {
    std::lock_guard lock(mu_);
    until = now_ + static_cast<std::uint64_t>(by.count());
  }
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mu_);
      // Of equal times min_element gives the first, so they run in the order they were scheduled.
      auto it = std::min_element(due_.begin(), due_.end(), [](const Due& a, const Due& b) { return a.at < b.at; });
      if (it == due_.end() || it->at > until) {
        now_ = until;
        cv_.notify_all();
        return;
      }
      // After set_now() has jumped past a due time, the late function runs without turning the
      // clock back.
      now_ = std::max(now_, it->at);
      cv_.notify_all();
      fn = std::move(it->fn);
      due_.erase(it);
    }
    // Called unlocked, so it may use the clock. What it schedules within the same span still runs
    // in this advance().
    fn();
  }
}

// Wakes sleepers whose time has come but runs no delayed function; those wait for the next
// advance().
void FakeWindowClock::set_now(std::uint64_t unix_ms) {
  std::lock_guard lock(mu_);
  now_ = unix_ms;
  cv_.notify_all();
}

std::size_t FakeWindowClock::pending() const {
  std::lock_guard lock(mu_);
  return due_.size();
}

std::shared_ptr<FakeWindowClock> FakeWindowClock::install(App& app) {
  auto clock = std::make_shared<FakeWindowClock>();
  app.states().manage(std::make_shared<windows::WindowClockState>(windows::WindowClockState{clock}));
  return clock;
}

}  // namespace vb::testing
