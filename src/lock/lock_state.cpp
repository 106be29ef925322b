#include "lock/lock_state.h"

#include "lib/app.h"

namespace vb {

bool is_app_unlocked(App& app) {
  auto state = app.states().try_get<AppLockState>();
  return !state || state->unlocked.get();
}

Status ensure_unlocked(App& app) {
  if (!is_app_unlocked(app)) return fail(Errc::denied, kLocked);
  return {};
}

}  // namespace vb
