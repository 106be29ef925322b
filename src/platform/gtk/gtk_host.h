#pragma once
// The GTK 3 + WebKitGTK implementation of the host façade.

#include "platform/host.h"

namespace vb::platform {

Result<std::unique_ptr<HostLoop>> make_gtk_host(HostConfig config);

}  // namespace vb::platform
