#pragma once
// Where the program keeps its data: one folder per data store, owned by one
// running instance. Shared by the program and its launcher, so that both
// find the same folder (and the same running instance) from one environment.

#include <filesystem>
#include <optional>

#include "context/app_context.h"

namespace vb {

// $XDG_DATA_HOME/<bundle identifier>, else $HOME/.local/share/<bundle
// identifier>; an empty or relative XDG_DATA_HOME counts as unset. None when
// neither variable gives an absolute folder.
std::optional<std::filesystem::path> default_data_dir(const context::Identity& identity);

}  // namespace vb
