#pragma once
// Whole-file reads and crash-safe whole-file writes. GTK-free; any thread.

#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "core/result.h"

namespace vb::framework {

// Writes |data| to a temporary file beside |path| with |mode|, flushes it to
// disk and renames it over |path|: readers see the old or the new file, never
// a torn one. Creates the parent directories.
[[nodiscard]] Status write_file_atomic(const std::filesystem::path& path, std::string_view data,
                                       mode_t mode = 0600);

// The whole file, refusing files larger than |max_bytes|.
[[nodiscard]] Result<std::string> read_file_limited(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace vb::framework
