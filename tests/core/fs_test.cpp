/*
 * Runs the file helpers against real temporary folders and then looks at the disk itself: modes
 * through stat, names through a directory listing, contents through the test helper read_file.
 * That unqualified read_file is separate from fs::read_file, which is under test here, so a fault
 * in one cannot hide a fault in the other. Tests that touch the disk each make their own TempDir
 * and share no state. Failures are expected as returned errors with a code, not as exceptions.
 */
#include "core/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "fakes/temp_env.h"

namespace vb {
namespace {

using vb::testing::read_file;
using vb::testing::TempDir;
using vb::testing::write_file;

// The mask drops the file type bits, so a folder compares equal to plain 0700, while a
// set-user-ID, set-group-ID or sticky bit would still show. If stat fails, the check is recorded
// and the zeroed struct gives mode 0.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// A directory iterator has no defined order, so the names are sorted to be comparable. Hidden
// entries are listed too, which is how a leftover temporary file would be noticed; subfolders
// appear by name but are not entered.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Fs, PrivateDirIsCreatedWithItsParentsAsOwnerOnly) {
  TempDir dir;
  const auto data = dir / "share/app.ombrelin.desktop";
  // Neither level exists yet, so this one call makes both. A parent created with the default mode
  // would fail the next check even if the last folder were right.
  ASSERT_TRUE(fs::ensure_private_dir(data));
  EXPECT_EQ(mode_of(dir / "share"), 0700u);
  EXPECT_EQ(mode_of(data), 0700u);
  ASSERT_TRUE(fs::ensure_private_dir(data));  // again: nothing to do

  // A regular file stands where a parent folder would be needed, so the creation cannot succeed.
  write_file(dir / "file", "x");
  auto r = fs::ensure_private_dir(dir / "file/sub");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, Errc::io);
}

TEST(Fs, AtomicWriteReplacesWholeAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto file = dir / "settings.json";
  // The old text is the longer one on purpose: overwriting without truncating would leave its tail
  // behind "new".
  write_file(file, "old content that is longer than the new one");
  ASSERT_TRUE(fs::write_file_atomic(file, "new"));
  EXPECT_EQ(read_file(file), "new");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});

  // The write does not create a missing parent folder, and its error names the path that was asked
  // for.
  auto missing = fs::write_file_atomic(dir / "nope/settings.json", "x");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("nope/settings.json"), std::string::npos);

  // A folder that refuses new files keeps the old file untouched.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0500), 0);
  // Root may write despite mode 0500, so the refusal can be expected only of other users.
  if (::geteuid() != 0) {
    EXPECT_FALSE(fs::write_file_atomic(file, "newer"));
    EXPECT_EQ(read_file(file), "new");
  }
  // Deleting entries needs write permission on the folder, so it is given back before the TempDir
  // goes out of scope. The listing that follows shows that the refused write left no temporary
  // file either.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST(Fs, ReadTellsMissingFromUnreadable) {
  TempDir dir;
  auto missing = fs::read_file(dir / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, Errc::not_found);
  // Only regular files are read: a folder or a FIFO is refused at once.
  auto folder = fs::read_file(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().code, Errc::invalid);
  // Opening a FIFO for reading normally blocks until a writer comes, so a read without the type
  // check would hang here instead of failing.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  auto fifo = fs::read_file(dir / "fifo");
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().code, Errc::invalid);
  // A size over the limit is told before anything is read.
  vb::testing::write_file(dir / "big", std::string(101, 'x'));
  // The limit is inclusive: 101 bytes are refused at 100 and read at 101.
  EXPECT_EQ(fs::read_file(dir / "big", 100).error().code, Errc::invalid);
  EXPECT_EQ(fs::read_file(dir / "big", 101).value().size(), 101u);
}

TEST(Fs, XdgDirTakesOnlyAbsolutePaths) {
  vb::testing::ScopedEnv home("HOME", "/home/u");
  // An empty or relative value counts as unset. The result is then HOME joined with the second
  // argument: "rel/data" gives /home/u/.local/share.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"/x/data", "/x/data"}, {"", "/home/u/.local/share"}, {"rel/data", "/home/u/.local/share"},
      {std::nullopt, "/home/u/.local/share"}};
  for (const auto& [value, expected] : cases) {
    vb::testing::ScopedEnv xdg("XDG_DATA_HOME", value);
    EXPECT_EQ(fs::xdg_dir("XDG_DATA_HOME", ".local/share"), std::filesystem::path(expected)) << value.value_or("unset");
  }
  // Without a second argument there is no fallback, so an empty variable gives no path although
  // HOME is usable.
  vb::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", "");
  EXPECT_EQ(fs::xdg_dir("XDG_RUNTIME_DIR"), std::nullopt);
  // HOME must be absolute too. XDG_DATA_HOME is emptied as well, or its value could be taken
  // before HOME is looked at.
  vb::testing::ScopedEnv relative_home("HOME", "home");
  vb::testing::ScopedEnv xdg("XDG_DATA_HOME", "");
  EXPECT_EQ(fs::xdg_dir("XDG_DATA_HOME", ".local/share"), std::nullopt);
}

TEST(Fs, SetAsideKeepsEveryRejectedCopy) {
  TempDir dir;
  const auto file = dir / "accounts.json";
  write_file(file, "first");
  // The two calls can run within the same second, yet the second copy must neither share the first
  // one's name nor replace it.
  auto a = fs::set_aside(file);
  write_file(file, "second");
  auto b = fs::set_aside(file);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(a->filename().string().starts_with("accounts.json.rejected-"));
  EXPECT_EQ(read_file(*a), "first");
  EXPECT_EQ(read_file(*b), "second");
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(fs::set_aside(file));
}

// What a reset would take with the rest: every copy set_aside left in the
// folder, by name and in order; names that only look alike are not copies.
TEST(Fs, SetAsideCopiesNamesTheCopiesInTheFolder) {
  TempDir dir;
  EXPECT_EQ(fs::set_aside_copies(dir / "missing"), std::vector<std::string>{});
  write_file(dir / "settings.json", "x");
  auto a = fs::set_aside(dir / "settings.json");
  write_file(dir / "settings.json", "y");
  auto b = fs::set_aside(dir / "settings.json");
  write_file(dir / "app-lock.json", "{");
  auto c = fs::set_aside(dir / "app-lock.json");
  ASSERT_TRUE(a && b && c);
  // Each name breaks the form in one place: no stamp, no closing Z, a letter in the date, a dash
  // without a number, a number with a letter, text after the stamp, or nothing before
  // ".rejected-".
  for (const char* look_alike : {"notes.rejected-", "notes.rejected-20260101T000000", "notes.rejected-2026x101T000000Z",
                                 "notes.rejected-20260101T000000Z-", "notes.rejected-20260101T000000Z-1a",
                                 "notes.json.rejected-20260101T000000Z.bak", ".rejected-20260101T000000Z"})
    write_file(dir / look_alike, "not a copy");
  std::filesystem::create_directories(dir / "folder.rejected-20260101T000000Z");
  write_file(dir / "webkit" / "accounts.json.rejected-20260101T000000Z", "not in the folder itself");
  write_file(dir / "accounts.json.rejected-20250101T000000Z-12", "an older one");
  // The order is by name: "accounts" before "app-lock" before "settings", and the first settings
  // copy before the second.
  std::vector<std::string> want{"accounts.json.rejected-20250101T000000Z-12", c->filename().string(),
                                a->filename().string(), b->filename().string()};
  EXPECT_EQ(fs::set_aside_copies(dir.path()), want);
  // Through a link the folder's files are someone else's.
  std::filesystem::create_directory_symlink(dir.path(), dir / "link");
  EXPECT_EQ(fs::set_aside_copies(dir / "link"), std::vector<std::string>{});
}

// What an interrupted atomic write leaves goes; every other name stays,
// however close its form, and so do a folder, a link and the files of a
// subfolder.
TEST(Fs, RemovingInterruptedWritesTakesOnlyTheirTemporaryFiles) {
  TempDir dir;
  EXPECT_EQ(fs::remove_interrupted_writes(dir / "missing"), std::vector<std::string>{});
  // The form is a leading dot, a name, ".tmp-" and exactly six letters or digits.
  const std::vector<std::string> left = {".settings.json.tmp-a1B2c3", ".accounts.json.tmp-ZZZZZZ",
                                         ".window-state.json.tmp-000000"};
  for (const auto& name : left) write_file(dir / name, "half");
  // Besides the two ordinary names, each entry misses the form by one detail, such as five or
  // seven characters after the dash, a "!" among them, or no leading dot.
  const std::vector<std::string> kept = {"settings.json", "settings.json.tmp-a1B2c3", ".settings.json.tmp-a1B2c",
                                         ".settings.json.tmp-a1B2c34", ".settings.json.tmp-a1B2c!", ".tmp-a1B2c3",
                                         ".settings.json.tmp_a1B2c3", ".notes.tmp-a1B2c3.bak", "notes.txt"};
  for (const auto& name : kept) write_file(dir / name, "mine");
  // The folder and the link below have fully matching names, so the name alone must not decide;
  // the entry's type counts as well.
  std::filesystem::create_directories(dir / ".folder.tmp-abcdef");
  write_file(dir / "webkit" / ".cookies.tmp-abcdef", "not in the folder itself");
  std::filesystem::create_symlink(dir / "notes.txt", dir / ".link.tmp-abcdef");
  for (const auto& name : left) EXPECT_TRUE(fs::is_interrupted_write_name(name)) << name;
  for (const auto& name : kept) EXPECT_FALSE(fs::is_interrupted_write_name(name)) << name;

  std::vector<std::string> want = left;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(fs::remove_interrupted_writes(dir.path()), want);
  std::vector<std::string> after = kept;
  for (const char* other : {".folder.tmp-abcdef", ".link.tmp-abcdef", "webkit"}) after.push_back(other);
  std::sort(after.begin(), after.end());
  EXPECT_EQ(names_in(dir.path()), after);
  EXPECT_TRUE(std::filesystem::exists(dir / "webkit" / ".cookies.tmp-abcdef"));
  EXPECT_EQ(read_file(dir / "notes.txt"), "mine");
}

// Each round reads a number and writes it back plus one. Without the lock two threads could read
// the same number and one step would be lost, so only 8 * 50 = 400 at the end shows that no rounds
// overlapped.
TEST(Fs, FileLockSerialisesLoadChangeSaveAcrossThreads) {
  TempDir dir;
  const auto file = dir / "counter";
  ASSERT_TRUE(fs::write_file_atomic(file, "0"));
  constexpr int kThreads = 8, kRounds = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        // Another spelling of the same path takes the same lock.
        auto lock = fs::lock_file(dir.path() / "." / "counter");
        auto inner = fs::lock_file(file);  // recursive: the save takes it again
        const int n = std::stoi(*fs::read_file(file));
        // A failed ASSERT returns only from this thread's lambda; the other threads go on and the
        // total then falls short as well.
        ASSERT_TRUE(fs::write_file_atomic(file, std::to_string(n + 1)));
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(read_file(file), std::to_string(kThreads * kRounds));
}

}  // namespace
}  // namespace vb
