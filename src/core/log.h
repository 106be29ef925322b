#pragma once
// The application log: one plain-text file, one line per message
// ("[<unix seconds>] <message>"), emptied at every start and bounded: a line
// that would take the file past its cap (10 MiB) sets it aside as
// "<file>.1", replacing the one set aside before, and begins a new file, so
// the log never takes more than twice the cap. Lines of pages are limited per
// view besides (RateLimitedLines): every line written while a page's call
// runs counts against that page (LinesOf), and text a page supplied is cut
// before it is logged (page_text). Logging never fails loudly: a line that
// cannot be written is dropped; a log that cannot be opened is said once on
// standard error. Any thread.
//
// Never pass a secret (password, token, API key) in a message.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vb::log {

// The size the log file may reach.
inline constexpr std::uint64_t kFileCap = 10 * 1024 * 1024;

// <XDG_DATA_HOME or $HOME/.local/share>/Vellumbrook/logs/ombrelin.log,
// computed anew on every call; missing folders are created private (0700),
// the file is private (0600). An empty or relative XDG_DATA_HOME counts as
// unset. None when neither variable gives an absolute folder or the folders
// cannot be made.
std::optional<std::filesystem::path> log_file_path();

// Where |log_file| is set aside when it is full: "<log_file>.1".
std::filesystem::path previous_log_file(const std::filesystem::path& log_file);

// How many characters of a text a page supplied go into a line.
inline constexpr std::size_t kPageTextChars = 300;

// |text| as a line may show text a page supplied (a language, an engine, a
// request id, a link: untrusted, of any length): its first |max_chars|
// characters (Unicode scalar values), and when it is longer, "…" and its
// length ("… (1048576 characters)"). Escaping is write_log_line's.
std::string page_text(std::string_view text, std::size_t max_chars = kPageTextChars);

// Appends "[<seconds>] <message>\n" under the process-wide log lock. Control
// characters and backslashes in the message are escaped (a line feed becomes
// the two characters "\n", a backslash "\\"), so no message can start a line
// of its own or read like another. When the line would take the file past
// |file_cap| bytes, the file is set aside (previous_log_file) and a new one
// begun, both private; a line longer than the cap is cut to it. The file is
// kept open between lines and opened again (folders made as above) when the
// location moves or the file there is no longer the one kept open. A file
// that cannot be opened safely (a symbolic link in its place: the log never
// follows one) or at all is said once on standard error, with the reason;
// once the log opens again, a later failure is said again. Tests pass a
// small |file_cap|; the program keeps the default.
//
// While a LinesOf lives on the calling thread, the line counts against its
// source instead, and may be dropped (RateLimitedLines::write).
void write_log_line(std::string_view message, std::uint64_t file_cap = kFileCap);

// Empties the log file (creating it) and removes the file set aside, so that
// nothing of an earlier run is kept. Used once, at start-up.
void empty_log();

// Log lines of many sources (the pages' views), each of which may write
// |per_second| lines in a second, counted from its first line; the lines
// beyond are dropped and counted, and once that second is over the count is
// written as one line ("log: <n> lines from <source> dropped (more than
// <per_second> a second)"), before the source's next line or when
// report_dropped is called, whichever comes first. Times are those of one
// monotonic clock. Any thread.
class RateLimitedLines {
 public:
  explicit RateLimitedLines(std::size_t per_second) : per_second_(per_second) {}

  // Writes |message| of |source| unless the source has used its lines for
  // this second. When this call dropped the source's first line of the
  // second, answers the time at which that second is over: the caller calls
  // report_dropped then, so that the count is written even if the source
  // goes quiet.
  std::optional<std::chrono::milliseconds> write(std::string_view source, std::string_view message,
                                                 std::chrono::milliseconds now);

  // Writes how many lines |source| dropped, once, if its second is over at
  // |now|.
  void report_dropped(std::string_view source, std::chrono::milliseconds now);

 private:
  struct Second {
    std::chrono::milliseconds start{0};
    std::size_t written = 0;
    std::uint64_t dropped = 0;
  };
  void report(std::string_view source, Second& second) const;

  const std::size_t per_second_;
  std::mutex mu_;
  std::map<std::string, Second, std::less<>> sources_;  // under mu_
};

// While it lives, every line written on the thread that made it
// (write_log_line, by whichever module) is a line of |source| in |lines|:
// the command layer makes one around each call a page makes, so that no
// command a page calls writes more lines for it than its share a second.
// |now| reads the monotonic clock |lines| counts with; |dropped| is called
// with the time to wait when a line is its source's first dropped in its
// second (RateLimitedLines::write), to call report_dropped then. Scopes
// nest: the innermost counts, and the one before it counts again when it
// ends. Made and destroyed on one thread; neither copied nor moved.
class LinesOf {
 public:
  LinesOf(std::shared_ptr<RateLimitedLines> lines, std::string source,
          std::function<std::chrono::milliseconds()> now,
          std::function<void(std::chrono::milliseconds)> dropped);
  ~LinesOf();
  LinesOf(const LinesOf&) = delete;
  LinesOf& operator=(const LinesOf&) = delete;

 private:
  friend void write_log_line(std::string_view, std::uint64_t);
  void write(std::string_view message);

  std::shared_ptr<RateLimitedLines> lines_;
  std::string source_;
  std::function<std::chrono::milliseconds()> now_;
  std::function<void(std::chrono::milliseconds)> dropped_;
  LinesOf* outer_;
};

}  // namespace vb::log
