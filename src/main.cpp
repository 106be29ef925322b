// Vellumbrook: the program entry.
#include "lib/run.h"
#include "platform/gtk/gtk_host.h"

int main(int argc, char** argv) {
  return vb::run(vb::platform::make_gtk_host, vb::platform::show_startup_failure, argc, argv);
}
