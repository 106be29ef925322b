// Vellumbrook: the program entry.
#include "core/termination_signals.h"
#include "launcher/launcher.h"
#include "lib/run.h"
#include "platform/gtk/gtk_host.h"

int main(int argc, char** argv) {
  // Before anything else: a termination signal from here on ends start-up
  // in order, and one the launcher held across its exec arrives now.
  vb::termination::catch_from_start();
  // The engine took its allocator switch from the launcher already; the
  // engine's own processes, started later, must not inherit it.
  vb::launcher::forget_engine_allocator_switch();
  return vb::run(vb::platform::make_gtk_host, vb::platform::show_startup_failure, argc, argv);
}
