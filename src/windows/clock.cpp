/*
 * Supplies the system-backed WindowClock and hands out the one kept in the app's states, creating
 * it on first request. Wall time and spans come from separate clocks, so setting the system time
 * does not disturb a measured span. Delayed runs each get a detached thread, so the callback must
 * guard whatever it touches and cope with running late.
 */
#include "windows/clock.h"

#include <thread>

#include "core/log.h"
#include "lib/app.h"

namespace vb::windows {
namespace {

class SystemClock final : public WindowClock {
 public:
  std::uint64_t now_unix_ms() override {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A negative count cast to unsigned would become a huge time: -1 would read as
    // 18446744073709551615.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
  }

  void run_after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    try {
      std::thread([delay, fn = std::move(fn)] {
        std::this_thread::sleep_for(delay);
        // An exception leaving the thread's function would end the whole process, so it stops here
        // and is logged.
        try {
          fn();
        } catch (const std::exception& e) {
          log::write_log_line(std::string("window timer failed: ") + e.what());
        } catch (...) {
          log::write_log_line("window timer failed");
        }
      }).detach();
    } catch (const std::system_error& e) {
      log::write_log_line(std::string("window timer could not start: ") + e.what());
    }
  }

  std::uint64_t monotonic_ms() override {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
  }

  void sleep_for(std::chrono::milliseconds delay) override { std::this_thread::sleep_for(delay); }
};

}  // namespace

std::shared_ptr<WindowClock> system_window_clock() { return std::make_shared<SystemClock>(); }

WindowClock& window_clock(App& app) { return *shared_window_clock(app); }

std::shared_ptr<WindowClock> shared_window_clock(App& app) {
  auto state = app.states().try_get<WindowClockState>();
  if (!state) {
    app.states().manage(std::make_shared<WindowClockState>(WindowClockState{system_window_clock()}));
    state = app.states().try_get<WindowClockState>();
  }
  return state->clock;
}

}  // namespace vb::windows
