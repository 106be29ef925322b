#include "lock/lock_state.h"

#include <algorithm>

#include "lib/app.h"
#include "lib/labels.h"

namespace vb {

bool is_app_unlocked(App& app) {
  auto state = app.states().try_get<AppLockState>();
  return !state || state->unlocked.get();
}

Status ensure_unlocked(App& app) {
  if (!is_app_unlocked(app)) return fail(Errc::denied, kLocked);
  return {};
}

bool may_show_window(App& app, std::string_view label) { return label == kLockLabel || is_app_unlocked(app); }

void show_after_unlock(App& app, const std::string& label) {
  auto state = app.states().try_get<AppLockState>();
  if (!state) return;
  (void)state->hidden_labels.with([&](std::vector<std::string>& labels) {
    if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
  });
}

}  // namespace vb
