#include "core/log.h"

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

// The one process-wide log lock: serialises every write and the emptying at
// start, so lines never interleave.
std::mutex& log_lock() {
  static std::mutex mu;
  return mu;
}

// The log file as last opened, kept open between lines so that a line costs
// one write, not a walk of the folders, an open and a close. Reopened when
// the location moves (the environment changed) or the file was removed.
// Only touched under log_lock().
struct OpenLog {
  std::filesystem::path path;
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
};
OpenLog& open_log() {
  static OpenLog* const log = new OpenLog;  // kept for the life of the process
  return *log;
}

// The location as log_file_path answers it, without making the folders.
std::optional<std::filesystem::path> log_location() {
  const auto base = fs::xdg_dir("XDG_DATA_HOME", ".local/share");
  if (!base) return std::nullopt;
  return *base / "Vellumbrook" / "logs" / "ombrelin.log";
}

// An open descriptor of the log file at |path| and the file's size (under
// log_lock()): the kept one while the file at |path| is still the one it
// opened (not removed, replaced or moved away), else a new one; -1 when the
// file cannot be opened.
int log_fd(const std::filesystem::path& path, std::uint64_t& size) {
  OpenLog& log = open_log();
  struct stat st {};
  if (log.fd >= 0) {
    if (log.path == path && ::lstat(path.c_str(), &st) == 0 && st.st_dev == log.device && st.st_ino == log.inode) {
      size = static_cast<std::uint64_t>(st.st_size);
      return log.fd;
    }
    ::close(log.fd);
    log.fd = -1;
  }
  if (!fs::ensure_private_dir(path.parent_path())) return -1;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  log = OpenLog{path, fd, st.st_dev, st.st_ino};
  size = static_cast<std::uint64_t>(st.st_size);
  return fd;
}

// Sets the full log file at |path| aside and answers a descriptor of a new,
// empty one (under log_lock()). When it cannot be set aside, the file itself
// is emptied: the log stays within its bounds either way.
int begin_new_file(const std::filesystem::path& path) {
  OpenLog& log = open_log();
  if (::rename(path.c_str(), previous_log_file(path).c_str()) != 0) return ::ftruncate(log.fd, 0) == 0 ? log.fd : -1;
  std::uint64_t size = 0;
  return log_fd(path, size);
}

std::uint64_t now_secs() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// Appends `message` with every control character and backslash written as an
// escape, so one message is always exactly one line and reads as no other: a
// line feed becomes the two characters "\n", CR and tab likewise, a backslash
// "\\", other C0 controls and DEL "\xNN", C1 controls (UTF-8 encoded)
// "\u00NN", and the Unicode line and paragraph separators "\u2028"/"\u2029".
// Everything else, invalid UTF-8 included, is kept as is.
void append_escaped(std::string& out, std::string_view message) {
  static constexpr char hex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < message.size(); ++i) {
    const auto c = static_cast<unsigned char>(message[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xf]);
    } else if (c == 0xc2 && i + 1 < message.size() &&
               static_cast<unsigned char>(message[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(message[i + 1]) <= 0x9f) {
      const auto c1 = static_cast<unsigned char>(message[++i]);
      out += "\\u00";
      out.push_back(hex[c1 >> 4]);
      out.push_back(hex[c1 & 0xf]);
    } else if (c == 0xe2 && i + 2 < message.size() && message[i + 1] == '\x80' &&
               (message[i + 2] == '\xa8' || message[i + 2] == '\xa9')) {
      out += message[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

// Cuts |line| (ending in a line feed) to at most |cap| bytes, not inside a
// UTF-8 character, keeping its line feed.
void fit_line(std::string& line, std::uint64_t cap) {
  if (line.size() <= cap || cap == 0) return;
  std::size_t end = static_cast<std::size_t>(cap) - 1;
  while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xc0) == 0x80) --end;
  line.resize(end);
  line.push_back('\n');
}

}  // namespace

std::optional<std::filesystem::path> log_file_path() {
  auto path = log_location();
  if (!path || !fs::ensure_private_dir(path->parent_path())) return std::nullopt;
  return path;
}

std::filesystem::path previous_log_file(const std::filesystem::path& log_file) {
  return log_file.string() + ".1";
}

void write_log_line(std::string_view message, std::uint64_t file_cap) {
  const auto path = log_location();
  if (!path) return;
  std::string line = "[" + std::to_string(now_secs()) + "] ";
  append_escaped(line, message);
  line.push_back('\n');
  fit_line(line, file_cap);

  std::lock_guard lock(log_lock());
  std::uint64_t size = 0;
  int fd = log_fd(*path, size);
  if (fd >= 0 && size > 0 && size + line.size() > file_cap) fd = begin_new_file(*path);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a write error loses the rest of the line
    done += static_cast<std::size_t>(n);
  }
}

void empty_log() {
  const auto path = log_file_path();
  if (!path) return;
  std::lock_guard lock(log_lock());
  // A log left readable to others by an older version becomes private too.
  (void)::chmod(path->parent_path().c_str(), 0700);
  (void)::unlink(previous_log_file(*path).c_str());
  const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return;
  (void)::fchmod(fd, 0600);
  ::close(fd);
}

std::optional<std::chrono::milliseconds> RateLimitedLines::write(std::string_view source, std::string_view message,
                                                                 std::chrono::milliseconds now) {
  using namespace std::chrono_literals;
  std::lock_guard lock(mu_);
  auto it = sources_.find(source);
  if (it == sources_.end()) it = sources_.emplace(std::string(source), Second{now, 0, 0}).first;
  Second& second = it->second;
  if (now - second.start >= 1s) {
    report(source, second);
    second = Second{now, 0, 0};
  }
  if (second.written < per_second_) {
    ++second.written;
    write_log_line(message);
    return std::nullopt;
  }
  if (second.dropped++ == 0) return second.start + 1s;
  return std::nullopt;
}

void RateLimitedLines::report_dropped(std::string_view source, std::chrono::milliseconds now) {
  using namespace std::chrono_literals;
  std::lock_guard lock(mu_);
  auto it = sources_.find(source);
  if (it != sources_.end() && now - it->second.start >= 1s) report(source, it->second);
}

void RateLimitedLines::report(std::string_view source, Second& second) const {
  if (second.dropped == 0) return;
  write_log_line("log: " + std::to_string(second.dropped) + " lines from " + std::string(source) +
                 " dropped (more than " + std::to_string(per_second_) + " a second)");
  second.dropped = 0;
}

}  // namespace vb::log
