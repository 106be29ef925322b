/*
 * Each way of handling a data file here reports failure through a Status, a Result or an empty
 * answer, with the system's reason in the text where there is one. A write goes to a temporary
 * file beside the target and is renamed over it, and the clean-up at start recognises leftovers
 * purely by the shape of that temporary name. Setting a file aside and listing the copies are tied
 * in the same way by the suffix, so a naming pattern and its checker must change together. Reads
 * and writes take no lock themselves: a caller that loads, changes and saves must hold the file's
 * lock throughout, from a table shared by the whole process.
 */
#include "core/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <vector>

#include <fmt/format.h>

namespace vb::fs {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

// Closes a descriptor at the end of a scope.
class Fd {
 public:
  // Takes ownership of the descriptor; a negative one, from a failed open, is accepted and never
  // closed by the destructor.
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same number twice, and by then the number may belong to another open
  // file.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the outcome (close can report a delayed write error).
  int close() {
    const int rc = ::close(fd_);
    // Forgotten even when close fails, since Linux has released the descriptor by then; the
    // destructor must not close it again.
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// A write may take fewer bytes than asked: of 10 bytes the first call may take 4, and the loop
// goes on with the other 6. On false, errno still holds the reason for the caller.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The stamp counts whole seconds, so two calls within one second give the same text; set_aside
// adds its counter for that case. is_copy_suffix checks this exact shape.
std::string utc_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

}  // namespace

std::optional<std::filesystem::path> xdg_dir(const char* variable, std::string_view home_fallback) {
  if (const char* value = std::getenv(variable); value && *value == '/') return std::filesystem::path(value);
  if (home_fallback.empty()) return std::nullopt;
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') return std::nullopt;
  // The fallback must be relative: joining an absolute path with / would drop HOME altogether.
  return std::filesystem::path(home) / home_fallback;
}

Status ensure_private_dir(const std::filesystem::path& dir) {
  if (dir.empty()) return fail(Errc::io, std::string(kCannotCreate) + "the data directory: no path");
  std::vector<std::filesystem::path> missing;
  // Walks upwards to the nearest existing folder. For /a/b/c where only /a exists, the list
  // becomes /a/b/c, /a/b, and the second loop runs it backwards so that each parent is made before
  // its child.
  for (auto p = dir; !p.empty(); p = p.parent_path()) {
    struct stat st{};
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return fail(Errc::io, fmt::format("{}{}: {} is not a folder", kCannotCreate, dir.string(), p.string()));
      break;
    }
    missing.push_back(p);
    // The root is its own parent, so without this the walk would never end.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is no failure: another thread or process may have made the folder since the stat, and
    // a path with a trailing slash puts the same folder in the list twice.
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
      return fail(Errc::io, fmt::format("{}{}: {}", kCannotCreate, it->string(), errno_text(errno)));
  }
  return {};
}

Result<std::filesystem::path> data_file_path(const std::filesystem::path& data_dir, std::string_view name) {
  if (auto st = ensure_private_dir(data_dir); !st) return fail(st.error());
  return data_dir / name;
}

Result<std::string> read_file(const std::filesystem::path& file, std::size_t max_bytes) {
  // Without O_NONBLOCK, opening a FIFO put in place of the file would wait
  // for a writer forever; regular files ignore the flag.
  Fd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) {
    const int err = errno;
    if (err == ENOENT) return fail(Errc::not_found, fmt::format("{} does not exist", file.string()));
    return fail(Errc::io, fmt::format("{}{}: {}", kCannotRead, file.string(), errno_text(err)));
  }
  struct stat st{};
  // Asks about the open descriptor, not the path, so the type and size belong to the very file
  // read below even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0)
    return fail(Errc::io, fmt::format("{}{}: {}", kCannotRead, file.string(), errno_text(errno)));
  if (!S_ISREG(st.st_mode)) return fail(Errc::invalid, fmt::format("{} is not a regular file", file.string()));
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes)
    return fail(Errc::invalid, fmt::format("{} is larger than {} bytes", file.string(), max_bytes));
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Errc::io, fmt::format("{}{}: {}", kCannotRead, file.string(), errno_text(errno)));
    }
    if (n == 0) break;
    // The file may have grown since fstat, so the limit is checked again per block. The text never
    // exceeds max_bytes, so the subtraction cannot wrap: with a limit of 100 and 90 bytes held, a
    // block of 11 is refused.
    if (static_cast<std::size_t>(n) > max_bytes - out.size())
      return fail(Errc::invalid, fmt::format("{} is larger than {} bytes", file.string(), max_bytes));
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Status write_file_atomic(const std::filesystem::path& file, std::string_view bytes, unsigned mode) {
  const auto dir = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
  // The same folder keeps the rename within one file system. mkostemp overwrites the X's in this
  // string, which then names the file to rename or remove.
  std::string tmpl = (dir / ("." + file.filename().string() + ".tmp-XXXXXX")).string();
  Fd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
  if (fd.get() < 0) return fail(Errc::io, fmt::format("{}{}: {}", kCannotWrite, file.string(), errno_text(errno)));
  // The error number is passed by value because unlink may change errno before the message is
  // built.
  auto abandon = [&](int err) {
    ::unlink(tmpl.c_str());
    return fail(Errc::io, fmt::format("{}{}: {}", kCannotWrite, file.string(), errno_text(err)));
  };
  if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) return abandon(errno);
  if (!write_all(fd.get(), bytes)) return abandon(errno);
  // The contents must be on disk before the rename; otherwise a crash could leave the new name on
  // an incomplete file.
  if (::fsync(fd.get()) != 0) return abandon(errno);
  if (fd.close() != 0) return abandon(errno);
  if (::rename(tmpl.c_str(), file.c_str()) != 0) return abandon(errno);
  // The rename itself reaches the disk with the folder's entry.
  Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The outcome is ignored because the file has already been replaced by this point.
  if (dfd.get() >= 0) (void)::fsync(dfd.get());
  return {};
}

bool is_interrupted_write_name(std::string_view name) {
  constexpr std::string_view kMark = ".tmp-";
  constexpr std::size_t kRandom = 6;  // mkostemp's XXXXXX
  // The shortest match has 13 characters, such as ".a.tmp-Ab3xYz". This test also keeps the
  // subtractions below from wrapping on short names.
  if (name.size() < 1 + 1 + kMark.size() + kRandom || name[0] != '.') return false;
  const auto random = name.substr(name.size() - kRandom);
  if (name.substr(name.size() - kRandom - kMark.size(), kMark.size()) != kMark) return false;
  return std::all_of(random.begin(), random.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

std::vector<std::string> remove_interrupted_writes(const std::filesystem::path& dir) {
  std::vector<std::string> removed;
  std::error_code ec;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(dir, ec))) return removed;
  std::filesystem::directory_iterator it(dir, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_interrupted_write_name(name)) continue;
    std::error_code type_ec;
    if (!std::filesystem::is_regular_file(it->symlink_status(type_ec))) continue;
    if (::unlink(it->path().c_str()) == 0) removed.push_back(name);
  }
  std::sort(removed.begin(), removed.end());
  return removed;
}

namespace {

// One mutex per path for the life of the process; the program has a
// handful of data files, so the table never grows past a few entries.
std::recursive_mutex& file_mutex(const std::filesystem::path& file) {
  static std::mutex table_mu;
  static std::map<std::string, std::unique_ptr<std::recursive_mutex>> table;
  std::error_code ec;
  auto abs = std::filesystem::absolute(file, ec);
  const std::string key = (ec ? file : abs).lexically_normal().string();
  std::recursive_mutex* mu = nullptr;
  {
    std::lock_guard lock(table_mu);
    auto& slot = table[key];
    if (!slot) slot = std::make_unique<std::recursive_mutex>();
    // Entries are never removed and each mutex has its own allocation, so the reference stays good
    // after the table is unlocked. The caller waits for the file's mutex without holding up
    // lookups for other files.
    mu = slot.get();
  }
  return *mu;
}

}  // namespace

FileLock lock_file(const std::filesystem::path& file) { return FileLock(file_mutex(file)); }

FileLock try_lock_file(const std::filesystem::path& file) { return FileLock(file_mutex(file), std::try_to_lock); }

Result<std::filesystem::path> set_aside(const std::filesystem::path& file) {
  const std::string base = file.string() + ".rejected-" + utc_stamp();
  for (int n = 1; n < 1000; ++n) {
    const std::string target = n == 1 ? base : fmt::format("{}-{}", base, n);
    // The kernel refuses a taken name in the same step as the rename, so an earlier copy is not
    // overwritten. The names tried are the base, then base-2, up to base-999.
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    if (errno == EEXIST) continue;
    if (errno == EINVAL || errno == ENOSYS) {
      // A file system without no-replace renames: test, then rename.
      if (std::filesystem::exists(target)) continue;
      if (::rename(file.c_str(), target.c_str()) == 0) return target;
    }
    return fail(Errc::io, fmt::format("{}{}: {}", kCannotRename, file.string(), errno_text(errno)));
  }
  return fail(Errc::io, fmt::format("{}{}: every name is taken", kCannotRename, file.string()));
}

namespace {

// "20260101T000000Z", optionally followed by "-<counter>", as set_aside
// names its copies.
bool is_copy_suffix(std::string_view s) {
  // A 0 in the shape stands for any digit, and T and Z for themselves. Ranges are not checked, so
  // month 99 passes; "-2" may follow, a lone "-" may not.
  constexpr std::string_view kShape = "00000000T000000Z";
  if (s.size() < kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = s[i] >= '0' && s[i] <= '9';
    if (kShape[i] == '0' ? !digit : s[i] != kShape[i]) return false;
  }
  const auto rest = s.substr(kShape.size());
  if (rest.empty()) return true;
  if (rest.size() < 2 || rest[0] != '-') return false;
  return std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<std::string> set_aside_copies(const std::filesystem::path& dir) {
  constexpr std::string_view kMark = ".rejected-";
  std::vector<std::string> out;
  std::error_code ec;
  // Not through a folder that is a link: its files are not in it.
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(dir, ec))) return out;
  std::filesystem::directory_iterator it(dir, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The last mark counts, since a copy that was itself set aside carries two. A mark at the very
    // start would mean an empty file name.
    const auto at = name.rfind(kMark);
    if (at == std::string::npos || at == 0 || !is_copy_suffix(std::string_view(name).substr(at + kMark.size())))
      continue;
    std::error_code type_ec;
    // is_directory looks through a link, so the second test keeps a link to a folder in the list
    // under its own name; real folders are skipped.
    if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) continue;
    out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace vb::fs
