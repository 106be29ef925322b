#include "lib/setup.h"

#include "lib/app.h"
#include "lib/log.h"

namespace vb {

Status setup_app(App&) {
  // The log holds this run's lines only.
  log::empty_log();
  log::write_log_line("=== session start ===");
  return {};
}

}  // namespace vb
