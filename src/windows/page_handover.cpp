/*
 * Merges page saves into one waiting pair, from_ and to_, and empties that pair through a single
 * deliver_ call. change() either delivers at once or arms one timer for the end of the spacing,
 * and supersede() drops the pair without touching that timer. page_handover() ties the class to
 * the window clock and to apply_page_settings, and keeps it in the app's states.
 */
#include "windows/page_handover.h"

#include <memory>
#include <utility>

#include "core/log.h"
#include "lib/app.h"
#include "lib/app_handle.h"
#include "windows/clock.h"
#include "windows/system_settings.h"

namespace vb::windows {

PageHandover::PageHandover(std::chrono::milliseconds spacing, std::function<std::uint64_t()> now_ms,
                           Schedule schedule, Deliver deliver)
    : spacing_(spacing), now_ms_(std::move(now_ms)), schedule_(std::move(schedule)), deliver_(std::move(deliver)) {}

void PageHandover::change(const settings::Settings& before, const settings::Settings& after) {
  if (!from_) from_ = before;
  to_ = after;
  // The timer reads the pair when it fires, so the new to_ is enough.
  if (timer_set_) return;
  const std::uint64_t now = now_ms_();
  // With a spacing of 1000 and a hand-over at 5000, a change at 5300 waits 700 ms; before the
  // first hand-over due is 0.
  const std::uint64_t due = last_ms_ ? *last_ms_ + static_cast<std::uint64_t>(spacing_.count()) : 0;
  if (now >= due) {
    hand_over();
    return;
  }
  timer_set_ = true;
  schedule_(std::chrono::milliseconds(due - now), [this] {
    timer_set_ = false;
    hand_over();
  });
}

void PageHandover::supersede() {
  from_.reset();
  to_.reset();
}

void PageHandover::hand_over() {
  if (!from_ || !to_) return;
  const settings::Settings from = std::move(*from_);
  const settings::Settings to = std::move(*to_);
  // Emptied before deliver_ runs, so a change made during the delivery starts a new pair.
  from_.reset();
  to_.reset();
  last_ms_ = now_ms_();
  deliver_(from, to);
}

namespace {

struct PageHandoverState {
  std::unique_ptr<PageHandover> handover;
};

}  // namespace

PageHandover& page_handover(App& app) {
  if (auto state = app.states().try_get<PageHandoverState>()) return *state->handover;
  auto clock = shared_window_clock(app);
  auto schedule = [&app, clock](std::chrono::milliseconds delay, std::function<void()> fn) {
    clock->run_after(delay, [handle = app_handle(app), fn = std::move(fn)] {
      handle->with([&](App& a) { a.host().post_main([handle, fn] { handle->with([&](App&) { fn(); }); }); });
    });
  };
  auto deliver = [&app](const settings::Settings& before, const settings::Settings& after) {
    for (const auto& warning : apply_page_settings(app, before, after)) log::write_log_line("settings: " + warning);
  };
  app.states().manage(std::make_shared<PageHandoverState>(PageHandoverState{std::make_unique<PageHandover>(
      kPageHandoverSpacing, [clock] { return clock->monotonic_ms(); }, std::move(schedule), std::move(deliver))}));
  return *app.states().try_get<PageHandoverState>()->handover;
}

}  // namespace vb::windows
