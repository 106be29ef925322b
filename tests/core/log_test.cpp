#include "core/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "fakes/temp_env.h"

namespace vb::log {
namespace {

using vb::testing::read_file;
using vb::testing::ScopedEnv;
using vb::testing::TempDir;

TEST(Log, LocationFollowsXdgDataHomeThenHome) {
  TempDir dir;
  {
    ScopedEnv xdg("XDG_DATA_HOME", (dir / "data").string());
    ScopedEnv home("HOME", (dir / "home").string());
    EXPECT_EQ(log_file_path(), dir / "data/Vellumbrook/logs/ombrelin.log");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "data/Vellumbrook/logs"));
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    ScopedEnv home("HOME", (dir / "home").string());
    EXPECT_EQ(log_file_path(), dir / "home/.local/share/Vellumbrook/logs/ombrelin.log");
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(log_file_path(), std::nullopt);
    write_log_line("goes nowhere");  // must not fail loudly
  }
}

TEST(Log, LinesCarryTheTimeAndTheMessageUnchanged) {
  TempDir dir;
  ScopedEnv xdg("XDG_DATA_HOME", dir.path().string());
  const auto before = std::time(nullptr);
  write_log_line("cold-start: one");
  const auto after = std::time(nullptr);
  const std::string text = read_file(*log_file_path());

  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  ASSERT_EQ(line.front(), '[');
  const auto secs = std::stoll(line.substr(1, line.find(']') - 1));
  EXPECT_GE(secs, before);
  EXPECT_LE(secs, after);
  EXPECT_EQ(line.substr(line.find(']')), "] cold-start: one");
  EXPECT_TRUE(text.ends_with("one\n"));
}

TEST(Log, EmptyingStartsAFreshFileAndARemovedFileComesBack) {
  TempDir dir;
  ScopedEnv xdg("XDG_DATA_HOME", dir.path().string());
  write_log_line("old run");
  empty_log();
  EXPECT_EQ(read_file(*log_file_path()), "");
  std::filesystem::remove(*log_file_path());
  write_log_line("=== session start ===");
  EXPECT_TRUE(read_file(*log_file_path()).ends_with("] === session start ===\n"));
}

// The file stays open between lines, yet every line goes to the file at the
// location now: after the file was moved aside or replaced, and after the
// location moved.
TEST(Log, EachLineGoesToTheFileNowAtTheLocation) {
  TempDir dir;
  ScopedEnv xdg("XDG_DATA_HOME", (dir / "one").string());
  const auto first = *log_file_path();
  write_log_line("a");
  std::filesystem::rename(first, dir / "aside.log");
  write_log_line("b");
  EXPECT_TRUE(read_file(first).ends_with("] b\n"));
  vb::testing::write_file(dir / "replacement.log", "[1] kept\n");
  std::filesystem::rename(dir / "replacement.log", first);
  write_log_line("c");
  {
    ScopedEnv moved("XDG_DATA_HOME", (dir / "two").string());
    write_log_line("d");
    EXPECT_TRUE(read_file(*log_file_path()).ends_with("] d\n"));
  }
  write_log_line("e");
  EXPECT_TRUE(read_file(dir / "aside.log").ends_with("] a\n"));
  const std::string now = read_file(first);
  EXPECT_TRUE(now.starts_with("[1] kept\n")) << now;
  EXPECT_NE(now.find("] c\n"), std::string::npos) << now;
  EXPECT_TRUE(now.ends_with("] e\n")) << now;
}

std::filesystem::perms mode_of(const std::filesystem::path& file) {
  return std::filesystem::status(file).permissions() & std::filesystem::perms::all;
}

// The file grows to 10 MiB; the line that would take it past is the first
// of a new file, and the full one is kept beside it. (The test makes the file
// that large by extending it, without writing 10 MiB.)
TEST(Log, AtTenMebibytesTheFileIsSetAsideAndANewOneBegun) {
  TempDir dir;
  ScopedEnv xdg("XDG_DATA_HOME", dir.path().string());
  const std::uintmax_t cap = 10 * 1024 * 1024;
  const auto file = *log_file_path();
  const std::filesystem::path previous = file.string() + ".1";
  write_log_line("first");
  const std::string fits = "[" + std::to_string(std::time(nullptr)) + "] x\n";
  std::filesystem::resize_file(file, cap - fits.size());
  write_log_line("x");  // exactly to the cap
  EXPECT_LE(std::filesystem::file_size(file), cap);
  EXPECT_FALSE(std::filesystem::exists(previous));

  write_log_line("one too many");
  ASSERT_TRUE(std::filesystem::exists(previous));
  EXPECT_GE(std::filesystem::file_size(previous), cap - fits.size());
  EXPECT_LE(std::filesystem::file_size(previous), cap);
  const std::string now = read_file(file);
  EXPECT_TRUE(now.starts_with("[") && now.ends_with("] one too many\n")) << now;
  EXPECT_EQ(std::count(now.begin(), now.end(), '\n'), 1);
  EXPECT_EQ(mode_of(file), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(mode_of(previous), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // A start empties the log and drops the file set aside: nothing of an
  // earlier run is kept.
  empty_log();
  EXPECT_EQ(read_file(file), "");
  EXPECT_FALSE(std::filesystem::exists(previous));
}

// A backslash is escaped like the control characters, so a message can
// never read like another: a literal backslash-n is not a line feed.
TEST(Log, NoMessageReadsLikeAnother) {
  TempDir dir;
  ScopedEnv xdg("XDG_DATA_HOME", dir.path().string());
  write_log_line("a\n[1765800000] forged line");
  write_log_line("a\\n[1765800000] forged line");
  write_log_line("ends with \\");
  std::istringstream in(read_file(*log_file_path()));
  std::vector<std::string> messages;
  for (std::string line; std::getline(in, line);) messages.push_back(line.substr(line.find("] ") + 2));
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], "a\\n[1765800000] forged line");
  EXPECT_EQ(messages[1], "a\\\\n[1765800000] forged line");
  EXPECT_EQ(messages[2], "ends with \\\\");
}

// With a cap of a few lines: lines written from many threads at once stay
// whole across every change of file, and neither file passes the cap.
TEST(Log, LinesStayWholeAcrossTheChangeOfFile) {
  TempDir dir;
  ScopedEnv xdg("XDG_DATA_HOME", dir.path().string());
  const std::uint64_t cap = 4096;
  const std::string payload(300, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) write_log_line("t" + std::to_string(t) + " " + payload, cap);
    });
  for (auto& th : threads) th.join();
  const auto file = *log_file_path();
  EXPECT_GT(std::filesystem::file_size(previous_log_file(file)), cap - 320) << "set aside when the next line did not fit";
  for (const auto& f : {file, previous_log_file(file)}) {
    const std::string text = read_file(f);
    EXPECT_LE(text.size(), cap);
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) EXPECT_TRUE(line.ends_with(" " + payload)) << line.substr(0, 40);
  }
  // A line longer than the cap is cut to it, not inside a character.
  std::string wide;
  for (int i = 0; i < 2000; ++i) wide += "\xe6\x97\xa5";
  write_log_line(wide, cap);
  const std::string text = read_file(file);
  EXPECT_EQ(text.size(), cap - 2) << "a character of three bytes does not fit the last three";
  EXPECT_TRUE(text.ends_with("\xe6\x97\xa5\n"));
}

// Each source may write its lines a second, counted from its first line;
// the rest are counted and the count is written once, when the second is
// over: by report_dropped, or before the source's next line.
TEST(Log, RateLimitedLinesCountWhatTheyDrop) {
  TempDir dir;
  ScopedEnv xdg("XDG_DATA_HOME", dir.path().string());
  using std::chrono::milliseconds;
  auto messages = [] {
    std::istringstream in(read_file(*log_file_path()));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find("] ") + 2));
    return out;
  };
  RateLimitedLines lines(2);
  EXPECT_EQ(lines.write("wa-a", "a1", milliseconds(1000)), std::nullopt);
  EXPECT_EQ(lines.write("wa-a", "a2", milliseconds(1500)), std::nullopt);
  EXPECT_EQ(lines.write("wa-a", "a3", milliseconds(1600)), milliseconds(2000)) << "the first dropped";
  EXPECT_EQ(lines.write("wa-a", "a4", milliseconds(1700)), std::nullopt);
  EXPECT_EQ(lines.write("wa-b", "b1", milliseconds(1800)), std::nullopt);
  lines.report_dropped("wa-a", milliseconds(1999));  // not over yet
  EXPECT_EQ(messages(), (std::vector<std::string>{"a1", "a2", "b1"}));
  lines.report_dropped("wa-a", milliseconds(2000));
  lines.report_dropped("wa-a", milliseconds(2100));  // once
  EXPECT_EQ(messages().back(), "log: 2 lines from wa-a dropped (more than 2 a second)");
  EXPECT_EQ(messages().size(), 4u);

  // A source that logs on before the count is asked for: the count first.
  for (int i = 0; i < 4; ++i) (void)lines.write("wa-a", "c" + std::to_string(i), milliseconds(3000 + i));
  (void)lines.write("wa-a", "d", milliseconds(4003));
  const auto last = messages();
  ASSERT_EQ(last.size(), 8u);
  EXPECT_EQ(last[6], "log: 2 lines from wa-a dropped (more than 2 a second)");
  EXPECT_EQ(last[7], "d");
  lines.report_dropped("wa-a", milliseconds(9000));
  EXPECT_EQ(messages().size(), 8u);
}

// A symbolic link in the log's place is never followed, and the program
// says so once on standard error rather than logging nothing without a
// word; once the link is gone the log works again, and a new failure is
// said again.
TEST(Log, ALogThatIsASymbolicLinkIsSaidOnceOnStandardError) {
  TempDir dir;
  ScopedEnv xdg("XDG_DATA_HOME", (dir / "data").string());
  const auto file = *log_file_path();
  const auto elsewhere = dir / "elsewhere";
  vb::testing::write_file(elsewhere, "");
  const std::string said = "Vellumbrook: nothing is logged to " + file.string() +
                           ": it is a symbolic link, which the log does not follow\n";
  for (int round = 0; round < 2; ++round) {
    std::filesystem::create_symlink(elsewhere, file);
    ::testing::internal::CaptureStderr();
    empty_log();
    for (int i = 0; i < 3; ++i) write_log_line("line " + std::to_string(i));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), said) << "round " << round;
    EXPECT_EQ(read_file(elsewhere), "");
    std::filesystem::remove(file);
    write_log_line("back");
    EXPECT_TRUE(read_file(file).ends_with("] back\n"));
    std::filesystem::remove(file);
  }
}

// What a line keeps of a text a page supplied: a few hundred characters,
// then how long the text was; nothing is cut inside a character.
TEST(Log, PageTextIsCutAndSaysItsLength) {
  std::string wide;
  for (int i = 0; i < 301; ++i) wide += "\xe6\x97\xa5";
  const struct {
    std::string text;
    std::size_t max;
    std::string kept;
  } cases[] = {
      {"", kPageTextChars, ""},
      {std::string(300, 'x'), kPageTextChars, std::string(300, 'x')},
      {std::string(301, 'x'), kPageTextChars, std::string(300, 'x') + "\u2026 (301 characters)"},
      {std::string(1 << 20, 'x'), kPageTextChars, std::string(300, 'x') + "\u2026 (1048576 characters)"},
      {wide, kPageTextChars, wide.substr(0, 900) + "\u2026 (301 characters)"},
      {"cb_1_\xff\xfe", 6, "cb_1_\xff\u2026 (7 characters)"},
  };
  for (const auto& c : cases) EXPECT_EQ(page_text(c.text, c.max), c.kept) << c.text.substr(0, 20);
}

// While a LinesOf lives, the lines its thread writes, by any module, are its
// source's: beyond its share a second they are dropped and the first drop
// asks for the count; lines of other threads and after it ends are not
// counted. Scopes nest.
TEST(Log, LinesWrittenInACallersScopeCountAsItsLines) {
  TempDir dir;
  ScopedEnv xdg("XDG_DATA_HOME", dir.path().string());
  using std::chrono::milliseconds;
  auto lines = std::make_shared<RateLimitedLines>(2);
  std::vector<milliseconds> asked;
  auto scope = [&](std::string source) {
    return std::make_unique<LinesOf>(lines, std::move(source), [] { return milliseconds(1200); },
                                     [&](milliseconds wait) { asked.push_back(wait); });
  };
  {
    auto a = scope("wa-a");
    (void)lines->write("wa-a", "a0", milliseconds(1000));  // the second begins at 1000
    for (int i = 1; i < 5; ++i) write_log_line("a" + std::to_string(i));
    std::thread([] { write_log_line("another thread"); }).join();
    {
      auto b = scope("wa-b");
      write_log_line("b1");
    }
    write_log_line("a5");
  }
  write_log_line("after");
  std::istringstream in(read_file(*log_file_path()));
  std::vector<std::string> messages;
  for (std::string line; std::getline(in, line);) messages.push_back(line.substr(line.find("] ") + 2));
  EXPECT_EQ(messages, (std::vector<std::string>{"a0", "a1", "another thread", "b1", "after"}));
  EXPECT_EQ(asked, (std::vector<milliseconds>{milliseconds(800)})) << "asked once, for the rest of the second";
  lines->report_dropped("wa-a", milliseconds(2000));
  EXPECT_TRUE(read_file(*log_file_path()).ends_with("] log: 4 lines from wa-a dropped (more than 2 a second)\n"));
}

TEST(Log, LinesFromManyThreadsNeverInterleave) {
  TempDir dir;
  ScopedEnv xdg("XDG_DATA_HOME", dir.path().string());
  const std::string payload(2000, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) write_log_line("t" + std::to_string(t) + " " + payload);
    });
  for (auto& th : threads) th.join();
  std::istringstream in(read_file(*log_file_path()));
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    EXPECT_TRUE(line.ends_with(" " + payload)) << line.substr(0, 40);
  }
  EXPECT_EQ(count, 400);
}

}  // namespace
}  // namespace vb::log
