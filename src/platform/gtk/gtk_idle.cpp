// The desktop's idle time. On X11 the MIT-SCREEN-SAVER extension's idle
// counter, which any keyboard or pointer input resets, asked through GDK's
// own connection on the main thread. On other displays (Wayland, whose input
// an X server does not see) the desktop's own idle service on the session
// bus, asked on the calling thread.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/gtk/gtk_state.h"

// Last: Xlib's macros would rename names of the headers above.
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#undef Status

namespace vb::platform {
namespace {

constexpr auto kMainThreadPatience = std::chrono::seconds(2);

// The X11 answer; none when the display is not X11. Main thread only.
std::optional<Result<std::uint64_t>> query_idle_ms() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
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
  return Result<std::uint64_t>(idle);
}

}  // namespace

Result<std::uint64_t> GtkHost::system_idle_ms() {
  std::optional<Result<std::uint64_t>> x11;
  if (is_main_thread()) {
    x11 = query_idle_ms();
  } else {
    struct Answer {
      std::mutex mu;
      std::condition_variable cv;
      bool done = false;
      std::optional<Result<std::uint64_t>> value;
    };
    auto answer = std::make_shared<Answer>();
    post_main([answer] {
      auto value = query_idle_ms();
      std::lock_guard lock(answer->mu);
      answer->value = std::move(value);
      answer->done = true;
      answer->cv.notify_all();
    });
    std::unique_lock lock(answer->mu);
    if (!answer->cv.wait_for(lock, kMainThreadPatience, [&] { return answer->done; }))
      return fail(Errc::timeout, "the main thread did not answer the idle-time query");
    x11 = std::move(answer->value);
  }
  if (x11) return std::move(*x11);
  return state_->session_idle.idle_ms();
}

}  // namespace vb::platform
