#pragma once
// Whether the app lock is engaged. The state is managed by the setup step
// once the app-lock record has been read; until then (and in a program
// without it) the app counts as unlocked. Any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "framework/state.h"

namespace vb {
class App;

struct DamagedLockRecord {
  std::optional<std::string> recovered_phc;
};

// The managed lock state: the unlocked flag and the labels of the windows
// the last lock hid, each behind its own mutex.
struct AppLockState {
  Guarded<bool> unlocked{true};
  Guarded<std::vector<std::string>> hidden_labels;
  // Set when the app started locked because its lock record could not be
  // read: the hash recovered from the damaged text, or none (then only the
  // reset can end the lock). Cleared by an unlock.
  Guarded<std::optional<DamagedLockRecord>> damaged_record;
};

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
