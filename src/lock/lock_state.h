#pragma once
// Whether the app lock is engaged. The state is managed by the setup step
// once the app-lock record has been read; until then (and in a program
// without it) the app counts as unlocked. Any thread.

#include <optional>
#include <string>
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

}  // namespace vb
