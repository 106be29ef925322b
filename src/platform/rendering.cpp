/*
 * Chooses between compositing and plain drawing by probing a directory for a usable render node.
 */
#include "platform/rendering.h"

#include <unistd.h>

#include <string>
#include <system_error>

namespace vb::platform {

bool draw_without_compositing(const std::filesystem::path& dri_dir, bool force_compositing) {
  if (force_compositing) return false;
  std::error_code ec;
  // A directory that cannot be opened sets ec, which ends the loop and gives true.
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& path = it->path();
    if (path.filename().string().starts_with("renderD") && ::access(path.c_str(), R_OK | W_OK) == 0) return false;
  }
  return true;
}

}  // namespace vb::platform
