#pragma once
// How a thread that may outlive the application reaches it: through a
// handle that answers "gone" once the App is destroyed. While with() runs
// its function the App cannot be destroyed, so the function must be short
// (post to the main thread, read a state). Any thread.

#include <functional>
#include <memory>
#include <mutex>

namespace vb {
class App;

class AppHandle {
 public:
  explicit AppHandle(App* app) : app_(app) {}
  // Runs |fn| with the App while it exists; false once it is gone.
  bool with(const std::function<void(App&)>& fn);
  // Called when the App goes away.
  void release();

 private:
  std::recursive_mutex mu_;
  App* app_;
};

// The handle of |app| (created on first use).
std::shared_ptr<AppHandle> app_handle(App& app);

}  // namespace vb
