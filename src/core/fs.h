#pragma once
// File primitives of the program's data files: the private data directory,
// whole-file reads, atomic replacement, one lock per file and the setting
// aside of a file that could not be read. Any thread.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace vb::fs {

// The lead words of a file error, followed by the file and the reason. The
// settings window shows the lead in its own language (settings-ui/refusals.js)
// and the rest as it comes; the words are shared by every module that tells
// of a file it could not handle.
inline constexpr const char* kCannotCreate = "cannot create ";
inline constexpr const char* kCannotRead = "cannot read ";
inline constexpr const char* kCannotWrite = "cannot write ";
inline constexpr const char* kCannotRename = "cannot rename ";
inline constexpr const char* kCannotRemove = "cannot remove ";
inline constexpr const char* kCannotOpen = "cannot open ";

// Creates |dir| with its missing parents; every folder made here gets mode
// 0700 (the data directory holds the user's accounts and settings). An
// existing folder is left as it is.
[[nodiscard]] Status ensure_private_dir(const std::filesystem::path& dir);

// The folder an XDG base-directory variable names (XDG_DATA_HOME,
// XDG_CONFIG_HOME, XDG_RUNTIME_DIR …). An empty or relative value counts as
// unset, as the base-directory rules say; then $HOME/|home_fallback| when
// |home_fallback| is given and HOME is an absolute path. None otherwise, so
// that no caller ever falls back to the current directory.
[[nodiscard]] std::optional<std::filesystem::path> xdg_dir(const char* variable, std::string_view home_fallback = {});

// The data directory |data_dir| (made by ensure_private_dir, on every call)
// joined with |name|: where a data file of the program lives.
[[nodiscard]] Result<std::filesystem::path> data_file_path(const std::filesystem::path& data_dir,
                                                           std::string_view name);

// The whole content of the regular file |file|. Errc::not_found when it does
// not exist, Errc::invalid when it is not a regular file (a FIFO or device in
// its place is refused without blocking) or is larger than |max_bytes| (told
// before anything is read when the size shows it), Errc::io for any other
// failure.
[[nodiscard]] Result<std::string> read_file(const std::filesystem::path& file,
                                            std::size_t max_bytes = static_cast<std::size_t>(-1));

// Replaces |file| with |bytes| so that a crash at any moment leaves either
// the old file or the new one: the bytes go to a temporary file in the same
// folder (|mode|, 0600 unless said), are flushed to disk, and the temporary
// file is renamed over |file|. The folder must exist.
[[nodiscard]] Status write_file_atomic(const std::filesystem::path& file, std::string_view bytes,
                                       unsigned mode = 0600);

// Whether |name| has the form of write_file_atomic's temporary files:
// "." then the file's name (not empty), ".tmp-" and six letters or digits.
[[nodiscard]] bool is_interrupted_write_name(std::string_view name);

// Removes from the folder |dir| itself the temporary files that writes
// interrupted by a crash or a kill left there (is_interrupted_write_name,
// regular files only; nothing else, and no link is followed). For a start,
// once no other process of the program can be writing there. Answers the
// names removed; the failures go unnoticed (the file is left as it was).
std::vector<std::string> remove_interrupted_writes(const std::filesystem::path& dir);

// The process-wide lock of one file. Every load-change-save cycle of a data
// file holds it from the load to the end of the save, whichever thread runs
// it, so that two overlapping changes cannot undo each other. Recursive: the
// load and save functions take it too, inside a cycle that already holds it.
// Keyed by the absolute, lexically normal path. Never take a second file's
// lock while holding one.
using FileLock = std::unique_lock<std::recursive_mutex>;
[[nodiscard]] FileLock lock_file(const std::filesystem::path& file);
// The same lock if no other thread holds it now (owns_lock() tells), without
// waiting: for a reader that has an answer of its own while a write runs.
[[nodiscard]] FileLock try_lock_file(const std::filesystem::path& file);

// Renames |file| beside itself to "<name>.rejected-<UTC time stamp>" (with a
// counter when that name is taken) and answers the new path. Used for a data
// file that could not be read, before anything writes the defaults over it.
[[nodiscard]] Result<std::filesystem::path> set_aside(const std::filesystem::path& file);

// The names of the copies set_aside left in the folder |dir| itself (not
// its subfolders): "<name>.rejected-<UTC time stamp>", with its counter,
// any non-empty name. Sorted; none for a folder that is missing or cannot
// be read. Follows no symbolic link.
[[nodiscard]] std::vector<std::string> set_aside_copies(const std::filesystem::path& dir);

}  // namespace vb::fs
