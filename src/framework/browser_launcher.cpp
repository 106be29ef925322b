#include "framework/browser_launcher.h"

#include <glib.h>

#include "core/glib_ptr.h"

namespace vb::framework {

Status launch_default_browser(const std::string& url) {
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib forks twice, so the launcher is
  // never left behind as a zombie of ours; a launcher that cannot be executed
  // is still reported here.
  gchar* argv[] = {const_cast<gchar*>(kBrowserLauncher), const_cast<gchar*>(url.c_str()), nullptr};
  glib::GErrorOut error;
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, error.out()))
    return fail(Errc::unavailable, error.message());
  return {};
}

}  // namespace vb::framework
