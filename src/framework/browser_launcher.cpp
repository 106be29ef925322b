#include "framework/browser_launcher.h"

#include <glib.h>
#include <spawn.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "core/glib_ptr.h"

extern char** environ;

namespace vb::framework {

namespace {

// Owns what posix_spawn reads, and frees it on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  bool ready = false;
  SpawnSetup() {
    if (posix_spawn_file_actions_init(&actions) != 0) return;
    if (posix_spawnattr_init(&attributes) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return;
    }
    ready = true;
  }
  ~SpawnSetup() {
    if (!ready) return;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

Status launch_default_browser(const std::string& url) {
  glib::GUniquePtr<gchar> program(g_find_program_in_path(kBrowserLauncher));
  if (!program) return fail(Errc::unavailable, fmt::format("{} was not found on PATH", kBrowserLauncher));
  SpawnSetup setup;
  if (!setup.ready) return fail(Errc::unavailable, fmt::format("cannot start {}: out of memory", kBrowserLauncher));
  // The launcher gets none of this process's descriptors (the web engine's
  // sockets among them), unblocked signals, and the default action for those
  // this process ignores.
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  if (posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1) != 0 ||
      posix_spawnattr_setsigmask(&setup.attributes, &none) != 0 ||
      posix_spawnattr_setsigdefault(&setup.attributes, &defaults) != 0 ||
      posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) != 0)
    return fail(Errc::unavailable, fmt::format("cannot start {}: cannot prepare it", kBrowserLauncher));
  std::string path(program.get());
  std::string argument(url);
  char* argv[] = {path.data(), argument.data(), nullptr};
  // posix_spawn, not fork: copying this large process's memory map for every
  // link took long enough that a page handing out links kept the main loop
  // from everything else, the user's quit included.
  pid_t pid = 0;
  if (const int rc = posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes, argv, environ); rc != 0)
    return fail(Errc::unavailable, fmt::format("cannot start {}: {}", kBrowserLauncher, std::strerror(rc)));
  // GLib reaps it when it ends, on a thread of its own, however busy the
  // main loop is; the callback has nothing left to do.
  g_child_watch_add_full(
      G_PRIORITY_DEFAULT, pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr, nullptr);
  return {};
}

}  // namespace vb::framework
