// The desktop's idle time on X11: the MIT-SCREEN-SAVER extension's idle
// counter, which any keyboard or pointer input resets. Asked through GDK's
// own connection, on the main thread, so that a Wayland session (whose
// input an X server does not see) answers "unavailable" instead of a wrong
// figure.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/gtk/gtk_host.h"

// Last: Xlib's macros would rename names of the headers above.
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#undef Status

namespace vb::platform {
namespace {

constexpr auto kMainThreadPatience = std::chrono::seconds(2);

// Main thread only.
Result<std::uint64_t> query_idle_ms() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return fail(Errc::unavailable, "the display is not an X11 display");
  ::Display* x = gdk_x11_display_get_xdisplay(display);
  int event_base = 0, error_base = 0;
  if (!XScreenSaverQueryExtension(x, &event_base, &error_base))
    return fail(Errc::unavailable, "the X display has no screen-saver extension");
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (!info) return fail(Errc::unavailable, "cannot allocate the screen-saver record");
  const bool ok = XScreenSaverQueryInfo(x, DefaultRootWindow(x), info) != 0;
  const std::uint64_t idle = info->idle;
  XFree(info);
  if (!ok) return fail(Errc::unavailable, "the screen-saver extension did not answer");
  return idle;
}

}  // namespace

Result<std::uint64_t> GtkHost::system_idle_ms() {
  if (is_main_thread()) return query_idle_ms();
  struct Answer {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Result<std::uint64_t>> value;
  };
  auto answer = std::make_shared<Answer>();
  post_main([answer] {
    auto value = query_idle_ms();
    std::lock_guard lock(answer->mu);
    answer->value = std::move(value);
    answer->cv.notify_all();
  });
  std::unique_lock lock(answer->mu);
  if (!answer->cv.wait_for(lock, kMainThreadPatience, [&] { return answer->value.has_value(); }))
    return fail(Errc::timeout, "the main thread did not answer the idle-time query");
  return std::move(*answer->value);
}

}  // namespace vb::platform
