/*
 * Replaces a file in one step by filling a temporary sibling and renaming it into place, and reads
 * a file whole up to a limit. Both loop over partial transfers, retry calls interrupted by a
 * signal and hold the descriptor in a small owner that closes it on early returns.
 */
#include "framework/atomic_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace vb::framework {
namespace {

std::string errno_text() { return std::strerror(errno); }

// Closes a descriptor on every path.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  // Leaves -1 behind so that the destructor does not close the descriptor a second time.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

Status write_file_atomic(const std::filesystem::path& path, std::string_view data, mode_t mode) {
  std::error_code ec;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail(Errc::io, fmt::format("cannot create {}: {}", path.parent_path().string(), ec.message()));
  }
  // The file sits beside the target because rename cannot cross filesystems. mkstemp overwrites
  // the X characters in place, so |tmp| then holds the real name.
  std::string tmp = path.string() + ".tmp-XXXXXX";
  Fd fd(::mkstemp(tmp.data()));
  if (fd.get() < 0) return fail(Errc::io, fmt::format("cannot create a file beside {}: {}", path.string(), errno_text()));
  // Callers build the message before this runs, so errno is read before unlink can change it.
  const auto cleanup_fail = [&tmp](std::string message) {
    ::unlink(tmp.c_str());
    return fail(Errc::io, std::move(message));
  };
  // mkstemp picks its own permissions; fchmod sets |mode| exactly, without the umask.
  if (::fchmod(fd.get(), mode) != 0) return cleanup_fail(fmt::format("cannot chmod {}: {}", tmp, errno_text()));
  std::size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = ::write(fd.get(), data.data() + written, data.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return cleanup_fail(fmt::format("cannot write {}: {}", tmp, errno_text()));
    }
    written += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the new name on an
  // incomplete file.
  if (::fsync(fd.get()) != 0) return cleanup_fail(fmt::format("cannot sync {}: {}", tmp, errno_text()));
  // Closed by hand because close can still report a write error, which the destructor would drop.
  if (::close(fd.release()) != 0) return cleanup_fail(fmt::format("cannot close {}: {}", tmp, errno_text()));
  if (::rename(tmp.c_str(), path.c_str()) != 0)
    return cleanup_fail(fmt::format("cannot replace {}: {}", path.string(), errno_text()));
  return {};
}

Result<std::string> read_file_limited(const std::filesystem::path& path, std::size_t max_bytes) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    const Errc code = errno == ENOENT ? Errc::not_found : Errc::io;
    return fail(code, fmt::format("cannot open {}: {}", path.string(), errno_text()));
  }
  std::string out;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Errc::io, fmt::format("cannot read {}: {}", path.string(), errno_text()));
    }
    if (n == 0) break;
    // Tested before appending, so |out| never grows past the limit; a file of exactly |max_bytes|
    // passes.
    if (out.size() + static_cast<std::size_t>(n) > max_bytes)
      return fail(Errc::invalid, fmt::format("{} is larger than {} bytes", path.string(), max_bytes));
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace vb::framework
