/*
 * Keeps whether the app is locked, the record that lock engaged with, and the record of the run.
 * Launch reads the file into an EngagedLock, engage_lock stores it and clears the flag, and the
 * window code asks the flag before showing anything. Labels refused meanwhile queue up for the
 * unlock.
 */
#include "lock/lock_state.h"

#include <algorithm>

#include "core/log.h"
#include "lib/app.h"
#include "lib/labels.h"
#include "lib/load_problems.h"

namespace vb {

bool is_app_unlocked(App& app) {
  auto state = app.states().try_get<AppLockState>();
  return !state || state->unlocked.get();
}

Status ensure_unlocked(App& app) {
  if (!is_app_unlocked(app)) return fail(Errc::denied, kLocked);
  return {};
}

EngagedLock read_record_at_launch(App& app) {
  const auto read = applock::read_app_lock_record(app);
  EngagedLock out{read.config, read.damaged};
  if (!read.damaged) return out;
  // A record that cannot be read never leaves the app open: the lock goes on
  // with what could be recovered from it.
  out.record = applock::AppLockConfig{};
  out.record.enabled = true;
  // Without a recovered hash the record does not count as on, although enabled is true; the setup
  // step therefore locks on |damaged| as well.
  out.record.password_phc = read.recovered_phc;
  log::write_log_line(std::string("app-lock: record damaged; starting locked") +
                      (read.recovered_phc ? " with its recovered password" : ", only a reset can unlock"));
  if (read.rejection)
    remember_set_aside(app, DataFile::app_lock, *read.rejection, read.recovered_phc.has_value());
  return out;
}

applock::AppLockConfig lock_record(App& app) {
  auto state = app.states().try_get<AppLockState>();
  if (!state) return applock::load_app_lock_config(app);
  // The first read happens under the mutex, so two threads asking at once cannot end up holding
  // different records.
  auto held = state->known.with([&](std::optional<applock::AppLockConfig>& known) {
    if (!known) known = applock::load_app_lock_config(app);
    return *known;
  });
  if (held) return std::move(*held);
  // A first read that failed inside: what is held, else the file.
  if (auto known = state->known.get()) return *known;
  return applock::load_app_lock_config(app);
}

Status save_lock_record(App& app, const applock::AppLockConfig& record) {
  // A failed save returns before |known| changes, so the run keeps its former record.
  if (auto saved = applock::save_app_lock_config(app, record); !saved) return saved;
  if (auto state = app.states().try_get<AppLockState>()) state->known.set(record);
  return {};
}

bool engage_lock(AppLockState& state, EngagedLock with) {
  // Test and set are separate steps; they hold together because locks engage on the main thread
  // alone.
  if (!state.unlocked.get()) return false;
  // The record before the flag: a lock seen engaged always holds its record.
  state.engaged.set(std::move(with));
  state.unlocked.set(false);
  return true;
}

std::optional<EngagedLock> engaged_lock(App& app) {
  auto state = app.states().try_get<AppLockState>();
  if (!state || state->unlocked.get()) return std::nullopt;
  return state->engaged.get();
}

bool may_show_window(App& app, std::string_view label) { return label == kLockLabel || is_app_unlocked(app); }

void show_after_unlock(App& app, const std::string& label) {
  auto state = app.states().try_get<AppLockState>();
  if (!state) return;
  (void)state->hidden_labels.with([&](std::vector<std::string>& labels) {
    // A label already listed keeps its place, since the unlock shows windows in list order.
    if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
  });
}

}  // namespace vb
