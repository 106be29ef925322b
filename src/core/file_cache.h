#pragma once
// A value read from a data file, kept until the file changes on disk, so
// that a file read on every command is parsed once per change instead of
// once per call. Any thread.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace vb::fs {

// What the file system tells of a file's current contents. Replacing the
// file (a new inode) or writing it in place (size, modification and change
// times) changes the stamp, except for a rewrite in place to the same size
// within one tick of the file system's clock: see FileCache.
struct FileStamp {
  bool exists = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of |file| now; exists is false when it cannot be examined.
FileStamp file_stamp(const std::filesystem::path& file);

// The system clock in nanoseconds since the epoch, as the file times are.
std::int64_t wall_clock_ns();

// One file's value, as |load| reads it, kept with the stamp the file had
// before it was read. A value is kept only when the file existed and had not
// changed for |settle| before it was read: a rewrite in place to the same
// size within one tick of the file system's clock would otherwise go unseen.
template <typename T>
class FileCache {
 public:
  explicit FileCache(std::chrono::nanoseconds settle = std::chrono::seconds(2)) : settle_(settle) {}

  // The value of |file|: the kept one while the file's stamp is unchanged,
  // else |load|(), which answers the value and whether it may be kept (false
  // when it depends on more than the file, such as a store that did not
  // answer). |load| runs without the cache's lock held, so that it may take
  // the file's own lock.
  T get(const std::filesystem::path& file, const std::function<std::pair<T, bool>()>& load) {
    return *get_shared(file, load);
  }

  // The same value, shared and never changed: while the file is unchanged,
  // every caller gets the one kept copy without copying it.
  std::shared_ptr<const T> get_shared(const std::filesystem::path& file,
                                      const std::function<std::pair<T, bool>()>& load) {
    const FileStamp stamp = file_stamp(file);
    {
      std::lock_guard lock(mu_);
      if (kept_ && kept_stamp_ == stamp) return kept_;
    }
    auto [value, keepable] = load();
    auto shared = std::make_shared<const T>(std::move(value));
    const std::int64_t newest = std::max(stamp.mtime_ns, stamp.ctime_ns);
    const bool settled = stamp.exists && wall_clock_ns() - newest >= settle_.count();
    std::lock_guard lock(mu_);
    if (keepable && settled) {
      kept_ = shared;
      kept_stamp_ = stamp;
    } else {
      kept_.reset();
    }
    return shared;
  }

 private:
  std::chrono::nanoseconds settle_;
  std::mutex mu_;
  FileStamp kept_stamp_;
  std::shared_ptr<const T> kept_;
};

}  // namespace vb::fs
