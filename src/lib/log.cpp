#include "lib/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>

#include "core/fs.h"

namespace vb::log {
namespace {

// The one process-wide log lock: serialises every open-write-close, and the
// emptying at start, so lines never interleave.
std::mutex& log_lock() {
  static std::mutex mu;
  return mu;
}

std::uint64_t now_secs() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

}  // namespace

std::optional<std::filesystem::path> log_file_path() {
  const auto base = fs::xdg_dir("XDG_DATA_HOME", ".local/share");
  if (!base) return std::nullopt;
  const auto dir = *base / "Vellumbrook" / "logs";
  if (!fs::ensure_private_dir(dir)) return std::nullopt;
  return dir / "ombrelin.log";
}

void write_log_line(std::string_view message) {
  const auto path = log_file_path();
  if (!path) return;
  std::string line = "[" + std::to_string(now_secs()) + "] ";
  line.append(message);
  line.push_back('\n');

  std::lock_guard lock(log_lock());
  const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a write error loses the rest of the line
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void empty_log() {
  const auto path = log_file_path();
  if (!path) return;
  std::lock_guard lock(log_lock());
  // A log left readable to others by an older version becomes private too.
  (void)::chmod(path->parent_path().c_str(), 0700);
  const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return;
  (void)::fchmod(fd, 0600);
  ::close(fd);
}

}  // namespace vb::log
