#include "lib/app_handle.h"

#include "lib/app.h"

namespace vb {
namespace {

// Managed by the App: its destruction, with the App's states, releases the
// handle.
struct AppHandleOwner {
  std::shared_ptr<AppHandle> handle;
  ~AppHandleOwner() {
    if (handle) handle->release();
  }
};

}  // namespace

bool AppHandle::with(const std::function<void(App&)>& fn) {
  std::lock_guard lock(mu_);
  if (!app_) return false;
  fn(*app_);
  return true;
}

void AppHandle::release() {
  std::lock_guard lock(mu_);
  app_ = nullptr;
}

std::shared_ptr<AppHandle> app_handle(App& app) {
  if (auto owner = app.states().try_get<AppHandleOwner>()) return owner->handle;
  auto owner = std::make_shared<AppHandleOwner>();
  owner->handle = std::make_shared<AppHandle>(&app);
  if (!app.states().manage(owner)) {
    // Another thread managed one first; ours goes unused.
    owner->handle.reset();
    return app.states().try_get<AppHandleOwner>()->handle;
  }
  return owner->handle;
}

}  // namespace vb
