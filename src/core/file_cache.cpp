/*
 * Reads a file's identity, size and times, and the system clock in the same nanosecond unit, so
 * that FileCache can subtract one from the other.
 */
#include "core/file_cache.h"

#include <time.h>

namespace vb::fs {

FileStamp file_stamp(const std::filesystem::path& file) {
  struct stat st {};
  // Failure gives the default stamp, whose exists is false, so FileCache keeps no value for it.
  if (::stat(file.c_str(), &st) != 0) return {};
  constexpr std::int64_t kNs = 1000000000;
  return FileStamp{true,
                   static_cast<std::uint64_t>(st.st_dev),
                   static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::int64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * kNs + st.st_mtim.tv_nsec,
                   static_cast<std::int64_t>(st.st_ctim.tv_sec) * kNs + st.st_ctim.tv_nsec};
}

std::int64_t wall_clock_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace vb::fs
