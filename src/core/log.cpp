#include "core/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>

#include "core/fs.h"
#include "core/text.h"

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
  // A failure to open was said on standard error; cleared by the next open
  // that works, so that each time the log stops it is said once.
  bool failure_said = false;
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

// Says on standard error, once until the log opens again, that the log at
// |path| cannot be written and why (under log_lock()). Standard error is the
// only place left to say it: without a word, a log that stopped looks like a
// program that had nothing to say.
void say_log_failure(const std::filesystem::path& path, const std::string& why) {
  OpenLog& log = open_log();
  if (log.failure_said) return;
  log.failure_said = true;
  std::fprintf(stderr, "Vellumbrook: nothing is logged to %s: %s\n", path.c_str(), why.c_str());
  std::fflush(stderr);
}

// An open descriptor of the log file at |path| and the file's size (under
// log_lock()): the kept one while the file at |path| is still the one it
// opened (not removed, replaced or moved away), else a new one; -1 when the
// file cannot be opened (said once: say_log_failure).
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
  if (auto made = fs::ensure_private_dir(path.parent_path()); !made) {
    say_log_failure(path, made.error().message);
    return -1;
  }
  // Never through a symbolic link: whoever placed it would choose which
  // file the program appends to.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    const int err = errno;
    if (fd >= 0) ::close(fd);
    say_log_failure(path, err == ELOOP ? std::string("it is a symbolic link, which the log does not follow")
                                       : std::string(std::strerror(err)));
    return -1;
  }
  log = OpenLog{path, fd, st.st_dev, st.st_ino, false};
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

// The line itself, for nobody's account (write_log_line without a LinesOf).
void write_line(std::string_view message, std::uint64_t file_cap) {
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

// The innermost LinesOf of this thread; none outside a page's call. A
// thread's own, so that the lines of a call on one worker never count
// against a call running on another.
thread_local LinesOf* current_lines = nullptr;

}  // namespace

std::optional<std::filesystem::path> log_file_path() {
  auto path = log_location();
  if (!path || !fs::ensure_private_dir(path->parent_path())) return std::nullopt;
  return path;
}

std::filesystem::path previous_log_file(const std::filesystem::path& log_file) {
  return log_file.string() + ".1";
}

std::string page_text(std::string_view text, std::size_t max_chars) {
  const std::string_view kept = text::utf8_prefix(text, max_chars);
  if (kept.size() == text.size()) return std::string(text);
  return std::string(kept) + "\u2026 (" + std::to_string(text::utf8_length(text)) + " characters)";
}

void write_log_line(std::string_view message, std::uint64_t file_cap) {
  if (current_lines) return current_lines->write(message);
  write_line(message, file_cap);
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
    write_line(message, kFileCap);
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
  write_line("log: " + std::to_string(second.dropped) + " lines from " + std::string(source) +
                 " dropped (more than " + std::to_string(per_second_) + " a second)",
             kFileCap);
  second.dropped = 0;
}

LinesOf::LinesOf(std::shared_ptr<RateLimitedLines> lines, std::string source,
                 std::function<std::chrono::milliseconds()> now,
                 std::function<void(std::chrono::milliseconds)> dropped)
    : lines_(std::move(lines)),
      source_(std::move(source)),
      now_(std::move(now)),
      dropped_(std::move(dropped)),
      outer_(current_lines) {
  current_lines = this;
}

LinesOf::~LinesOf() { current_lines = outer_; }

void LinesOf::write(std::string_view message) {
  // What the clock or the callback log (a timer that cannot start) is
  // written for nobody: it must not count, nor come back here.
  current_lines = nullptr;
  try {
    const auto now = now_();
    if (const auto over = lines_->write(source_, message, now); over && dropped_) dropped_(*over - now);
  } catch (...) {
    // Logging never fails loudly.
  }
  current_lines = this;
}

}  // namespace vb::log
