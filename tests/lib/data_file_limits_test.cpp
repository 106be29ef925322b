// Every data file the program reads, given what a damaged disk or a hostile
// hand could put in its place: a huge file, a deeply nested one, a FIFO. Each
// is refused (set aside, or an error for the services file) without blocking
// and with bounded memory; a file just under the size limit is still read.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "accounts/accounts_file.h"
#include "applock/config.h"
#include "config/services.h"
#include "core/json_file.h"
#include "fakes/test_app.h"
#include "framework/window_state.h"
#include "membership/session.h"
#include "settings/settings_file.h"

namespace vb {
namespace {

using testing::TestApp;

struct Reader {
  std::string name;   // the file, in the data folder
  std::string valid;  // a small text the reader takes
  std::size_t limit;  // the reader's size limit
  // Reads the file; true when its content was taken.
  std::function<bool(TestApp&, const std::filesystem::path&)> read;
};

// A record file is taken when it was not set aside.
bool kept(TestApp& t, const std::string& name) {
  return std::filesystem::exists(t.data_dir() / name) && t.rejected_copies(name).empty();
}

std::vector<Reader> readers() {
  return {
      {"settings.json", "{}", json_file::kMaxFileBytes,
       [](TestApp& t, const auto&) {
         (void)settings::read_settings_file(t.data_dir(), t.store());
         return kept(t, "settings.json");
       }},
      {"accounts.json", R"({"accounts": [], "next_seq": 0})", json_file::kMaxFileBytes,
       [](TestApp& t, const auto&) {
         (void)accounts::read_accounts_file(t.data_dir(), t.store());
         return kept(t, "accounts.json");
       }},
      {"app-lock.json", "{}", json_file::kMaxFileBytes,
       [](TestApp& t, const auto&) {
         (void)applock::load_app_lock_config(t.app());
         return kept(t, "app-lock.json");
       }},
      {"membership_auth.json", "{}", json_file::kMaxFileBytes,
       [](TestApp& t, const auto&) {
         (void)membership::load_membership_auth(t.app());
         return kept(t, "membership_auth.json");
       }},
      {".window-state.json", "{}", 1024 * 1024,
       [](TestApp&, const std::filesystem::path& file) {
         return framework::load_window_states_or_set_aside(file).problem.empty();
       }},
      {"services.json", "{}", 1024 * 1024,
       [](TestApp&, const std::filesystem::path& file) { return config::load_service_config(&file).has_value(); }},
  };
}

long resident_kb() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

struct ChildOutcome {
  bool finished = false;  // ended normally, within its time
  bool taken = false;
  long growth_kb = 0;  // peak resident size over the resident size at the start
};

// Runs |body| in a child process, so that its peak memory is its own and a
// read that blocks is killed by the alarm instead of hanging the suite.
ChildOutcome in_child(const std::function<bool()>& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    ::alarm(30);
    const long before = resident_kb();
    const long taken = body() ? 1 : 0;
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const long out[2] = {taken, usage.ru_maxrss - before};
    const bool sent = ::write(pipe_fds[1], out, sizeof out) == static_cast<ssize_t>(sizeof out);
    ::_exit(sent ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  long in[2] = {0, 0};
  const bool got = ::read(pipe_fds[0], in, sizeof in) == static_cast<ssize_t>(sizeof in);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {got && WIFEXITED(status) && WEXITSTATUS(status) == 0, in[0] == 1, in[1]};
}

void write_sized(const std::filesystem::path& file, const std::string& head, char fill, std::size_t size) {
  std::ofstream out(file, std::ios::binary);
  out << head;
  const std::string block(1024 * 1024, fill);
  for (std::size_t left = size - head.size(); left > 0;) {
    const std::size_t n = std::min(left, block.size());
    out.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

// Far below the gigabytes a fully parsed 50 MB nested file used to take; the
// sanitizer build's own overhead fits in it.
constexpr long kMemoryBoundKb = 256 * 1024;

TEST(DataFileLimits, HugeOrDeeplyNestedFilesAreRefusedWithBoundedMemory) {
  for (const auto& reader : readers()) {
    SCOPED_TRACE(reader.name);
    TestApp t;
    std::filesystem::create_directories(t.data_dir());
    const auto file = t.data_dir() / reader.name;
    // 50 MB of "[": over every limit.
    write_sized(file, "", '[', 50 * 1024 * 1024);
    auto huge = in_child([&] { return reader.read(t, file); });
    EXPECT_TRUE(huge.finished);
    EXPECT_FALSE(huge.taken);
    EXPECT_LT(huge.growth_kb, kMemoryBoundKb);
    // Nested "[" just under the limit: refused by depth while parsing.
    std::filesystem::remove(file);
    write_sized(file, "", '[', reader.limit - 1);
    auto deep = in_child([&] { return reader.read(t, file); });
    EXPECT_TRUE(deep.finished);
    EXPECT_FALSE(deep.taken);
    EXPECT_LT(deep.growth_kb, kMemoryBoundKb);
  }
}

TEST(DataFileLimits, AFileJustUnderTheLimitIsRead) {
  for (const auto& reader : readers()) {
    SCOPED_TRACE(reader.name);
    TestApp t;
    std::filesystem::create_directories(t.data_dir());
    const auto file = t.data_dir() / reader.name;
    // Trailing white space is allowed after the one JSON value.
    write_sized(file, reader.valid, ' ', reader.limit);
    EXPECT_TRUE(reader.read(t, file));
    std::filesystem::remove(file);
    write_sized(file, reader.valid, ' ', reader.limit + 1);
    EXPECT_FALSE(reader.read(t, file));
  }
}

TEST(DataFileLimits, AFifoInPlaceOfTheFileDoesNotBlock) {
  for (const auto& reader : readers()) {
    SCOPED_TRACE(reader.name);
    TestApp t;
    std::filesystem::create_directories(t.data_dir());
    const auto file = t.data_dir() / reader.name;
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    auto outcome = in_child([&] { return reader.read(t, file); });
    EXPECT_TRUE(outcome.finished) << "the read blocked";
    EXPECT_FALSE(outcome.taken);
  }
}

TEST(DataFileLimits, ARefusedFileIsLoggedAndKept) {
  TestApp t;
  std::filesystem::create_directories(t.data_dir());
  write_sized(t.data_dir() / "accounts.json", R"({"accounts": [], "next_seq": 0})", ' ',
              json_file::kMaxFileBytes + 1);
  (void)accounts::read_accounts_file(t.data_dir(), t.store());
  const auto copies = t.rejected_copies("accounts.json");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].size(), json_file::kMaxFileBytes + 1);
  EXPECT_NE(t.log_text().find("accounts: accounts.json could not be read"), std::string::npos) << t.log_text();
}

TEST(DataFileLimits, TheLogLineNamesTheRealReasonAFileWasSetAside) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
    const char* reason;
  };
  const Case cases[] = {
      {"too large",
       [](const auto& f) { write_sized(f, "{}", ' ', json_file::kMaxFileBytes + 1); },
       "(the file is larger than 16777216 bytes)"},
      {"not a regular file", [](const auto& f) { ::mkfifo(f.c_str(), 0600); },
       "(the file is not a regular file)"},
      {"nested too deep", [](const auto& f) { write_sized(f, "", '[', 4096); },
       "(the JSON is nested deeper than 256 levels)"},
      {"cut short", [](const auto& f) { std::ofstream(f) << "{\"accounts\": ["; },
       "(the text ends before its JSON value is complete)"},
      {"not JSON", [](const auto& f) { std::ofstream(f) << "{\"accounts\": [] }}"; },
       "(the text is not one valid JSON value)"},
      {"wrong type", [](const auto& f) { std::ofstream(f) << R"({"accounts": 7})"; },
       "(a value of the wrong type or out of range)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestApp t;
    std::filesystem::create_directories(t.data_dir());
    c.make(t.data_dir() / "accounts.json");
    (void)accounts::read_accounts_file(t.data_dir(), t.store());
    // Counted by name: reading a set-aside FIFO would block.
    int set_aside = 0;
    for (const auto& e : std::filesystem::directory_iterator(t.data_dir()))
      if (e.path().filename().string().starts_with("accounts.json.rejected-")) ++set_aside;
    EXPECT_EQ(set_aside, 1);
    EXPECT_NE(t.log_text().find(std::string("accounts.json could not be read ") + c.reason), std::string::npos)
        << t.log_text();
  }
}

}  // namespace
}  // namespace vb
