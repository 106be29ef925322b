#pragma once
// A window clock that moves only when the test says so: delayed runs wait
// until advance() passes their time and then run on the test's thread, and
// sleeping threads wake once advance() has moved past their wake-up time.

#include <condition_variable>
#include <set>
#include <memory>
#include <mutex>
#include <vector>

#include "lib/app.h"
#include "windows/clock.h"

namespace vb::testing {

class FakeWindowClock final : public windows::WindowClock {
 public:
  std::uint64_t now_unix_ms() override;
  void run_after(std::chrono::milliseconds delay, std::function<void()> fn) override;
  // The same time as now_unix_ms.
  std::uint64_t monotonic_ms() override;
  void sleep_for(std::chrono::milliseconds delay) override;

  // Threads sleeping on this clock whose wake-up time has not come yet (a
  // thread the clock has passed counts no longer, even before it runs).
  [[nodiscard]] std::size_t sleepers() const;

  // Moves the clock forward and runs what fell due, in time order.
  void advance(std::chrono::milliseconds by);
  void set_now(std::uint64_t unix_ms);
  [[nodiscard]] std::size_t pending() const;

  // Manages a new fake clock as the application's window clock.
  static std::shared_ptr<FakeWindowClock> install(App& app);

 private:
  struct Due {
    std::uint64_t at;
    std::function<void()> fn;
  };
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::multiset<std::uint64_t> wakes_;
  std::uint64_t now_ = 1'700'000'000'000;
  std::vector<Due> due_;
};

}  // namespace vb::testing
