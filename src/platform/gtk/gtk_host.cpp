#include "platform/gtk/gtk_host.h"

namespace vb::platform {

// Replaced by the GTK implementation on the platform branch.
Result<std::unique_ptr<HostLoop>> make_gtk_host(HostConfig) {
  return fail(Errc::unavailable, "the GTK host is not built yet");
}

}  // namespace vb::platform
