/*
 * Appends the bundle identifier to the user's base data folder.
 */
#include "lib/data_dir.h"

#include "core/fs.h"

namespace vb {

std::optional<std::filesystem::path> default_data_dir(const context::Identity& identity) {
  auto base = fs::xdg_dir("XDG_DATA_HOME", ".local/share");
  if (!base) return std::nullopt;
  // An absolute identifier would replace the base entirely.
  return *base / identity.bundle_identifier;
}

}  // namespace vb
