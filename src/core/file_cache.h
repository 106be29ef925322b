#pragma once
// A value read from a data file, kept until the file changes on disk, so
// that a file read on every command is parsed once per change instead of
// once per call. Any thread.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <concepts>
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
      if (kept_ && kept_stamp_ == stamp && (kept_settled_ || !settled(stamp))) return kept_;
    }
    auto [value, keepable] = load();
    std::lock_guard lock(mu_);
    // The same value read again (the program's own write, now settled) is
    // the same object: a reader that keys its own work on the object does
    // it once per change of the value.
    std::shared_ptr<const T> shared;
    if constexpr (std::equality_comparable<T>) {
      if (kept_ && *kept_ == value) shared = kept_;
    }
    if (!shared) shared = std::make_shared<const T>(std::move(value));
    if (keepable && settled(stamp)) {
      kept_ = shared;
      kept_stamp_ = stamp;
      kept_settled_ = true;
    } else {
      kept_.reset();
    }
    return shared;
  }

  // Keeps |value|, which the caller has just written to |file| and which
  // reads back as |value| (the caller holds the file's lock, so nobody else
  // of the program wrote it since): the program's own writes are not read
  // back. Until the file has settled, another writer's rewrite in place
  // within the same tick would give the same stamp, so the first get after
  // that reads the file once again, and keeps what it reads.
  std::shared_ptr<const T> put(const std::filesystem::path& file, T value) {
    const FileStamp stamp = file_stamp(file);
    auto shared = std::make_shared<const T>(std::move(value));
    std::lock_guard lock(mu_);
    if (stamp.exists) {
      kept_ = shared;
      kept_stamp_ = stamp;
      kept_settled_ = settled(stamp);
    } else {
      kept_.reset();
    }
    return shared;
  }

  // The kept value whatever the file's stamp now, if any: for a reader
  // that must not wait while a write is under way (the value before it).
  std::shared_ptr<const T> kept() {
    std::lock_guard lock(mu_);
    return kept_;
  }

 private:
  [[nodiscard]] bool settled(const FileStamp& stamp) const {
    const std::int64_t newest = std::max(stamp.mtime_ns, stamp.ctime_ns);
    return stamp.exists && wall_clock_ns() - newest >= settle_.count();
  }

  std::chrono::nanoseconds settle_;
  std::mutex mu_;
  FileStamp kept_stamp_;
  std::shared_ptr<const T> kept_;
  // False for a value put() kept before its file settled.
  bool kept_settled_ = true;
};

}  // namespace vb::fs
