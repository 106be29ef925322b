#pragma once
// Whether the app lock is engaged. The state is managed by the setup step
// once the app-lock record has been read; until then (and in a program
// without it) the app counts as unlocked. Any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "applock/config.h"
#include "core/result.h"
#include "framework/state.h"

namespace vb {
class App;

// The lock record as the lock engaged with it. The file is anyone's to
// write while the app is locked; what unlocks, and what the lock window is
// told, is this copy alone.
struct EngagedLock {
  // The record read when the lock engaged; for a record that could not be
  // read, the lock switched on with the hash recovered from its text, if
  // any. Without a hash (record_holds_password false) only the reset ends
  // the lock.
  applock::AppLockConfig record;
  // The file was there but could not be read.
  bool damaged = false;

  [[nodiscard]] bool record_holds_password() const { return record.is_on(); }
};

// The managed lock state: the unlocked flag, the labels of the windows the
// last lock hid, the record the lock holds and the record of the run, each
// behind its own mutex.
struct AppLockState {
  Guarded<bool> unlocked{true};
  Guarded<std::vector<std::string>> hidden_labels;
  // Set with the flag cleared (at launch or by engage_lock), before it;
  // cleared after the flag is set again by an unlock, and by the reset.
  // Locked without one, nothing but the reset ends the lock.
  Guarded<std::optional<EngagedLock>> engaged;
  // The record of the run (lock_record): none until the launch has read it.
  Guarded<std::optional<applock::AppLockConfig>> known;
};

// Reads the lock record at launch (applock::read_app_lock_record): a record
// that cannot be read is set aside, told to the user (load_problems.h) and
// logged, and the lock holds the hash recovered from it, if any. Main
// thread.
[[nodiscard]] EngagedLock read_record_at_launch(App& app);

// The lock record the program holds for the whole run: the one read at
// launch (the first look, where no launch read it), then each record the
// program itself saved (save_lock_record). The file is only where it is
// kept: removed, damaged or rewritten by anyone else meanwhile, it changes
// neither whether a lock is set nor which password opens it; the unlock
// writes this record back, and the next start reads what is on disk then.
// Without a managed lock state, the file. Any thread.
[[nodiscard]] applock::AppLockConfig lock_record(App& app);

// Saves |record| to the file and, once it is saved, holds it as the record
// of the run: every change the program makes to the lock goes through here.
// Main thread (the app-lock commands).
[[nodiscard]] Status save_lock_record(App& app, const applock::AppLockConfig& record);

// Engages the lock of |state| on |with| (the held record first, then the
// flag). An app already locked keeps the record it holds. Answers whether
// this call locked it. Main thread.
bool engage_lock(AppLockState& state, EngagedLock with);

// The record the lock holds while the app is locked; none while unlocked,
// and none while locked without one (then only the reset ends the lock).
[[nodiscard]] std::optional<EngagedLock> engaged_lock(App& app);

// The error text of a command refused while the app is locked.
inline constexpr const char* kLocked = "locked";

// True when the app is unlocked, and when no lock state is managed.
[[nodiscard]] bool is_app_unlocked(App& app);

// Errc::denied "locked" while the app lock is engaged.
[[nodiscard]] Status ensure_unlocked(App& app);

// True when the window labelled |label| may come on screen now: the app is
// unlocked, or it is the lock window. Every step that shows, presents or
// builds a visible window asks this at the moment it does so, on the main
// thread, where the lock engages: a lock that came during a step's pause is
// seen. Any thread.
[[nodiscard]] bool may_show_window(App& app, std::string_view label);

// A step that was to show |label| while the app is locked leaves it to the
// unlock: the label joins the windows the unlock brings back (once). Any
// thread.
void show_after_unlock(App& app, const std::string& label);

}  // namespace vb
