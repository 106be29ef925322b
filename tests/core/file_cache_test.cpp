#include "core/file_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/fs.h"
#include "fakes/temp_env.h"

namespace vb {
namespace {

using namespace std::chrono_literals;
using vb::testing::read_file;
using vb::testing::TempDir;

// A cache of a file's text that counts its reads.
struct Counted {
  explicit Counted(std::filesystem::path f, std::chrono::nanoseconds settle = 0ns) : file(std::move(f)), cache(settle) {}
  std::string get() { return *get_shared(); }
  std::shared_ptr<const std::string> get_shared() {
    return cache.get_shared(file, [this] {
      ++reads;
      return std::pair{read_file(file), keepable};
    });
  }
  std::filesystem::path file;
  fs::FileCache<std::string> cache;
  int reads = 0;
  bool keepable = true;
};

void write_in_place(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::trunc);
  out << text;
}

TEST(FileCache, KeepsTheValueWhileTheFileIsUnchanged) {
  TempDir dir;
  ASSERT_TRUE(fs::write_file_atomic(dir / "f.json", "one"));
  Counted c(dir / "f.json");
  EXPECT_EQ(c.get(), "one");
  EXPECT_EQ(c.get(), "one");
  EXPECT_EQ(c.get(), "one");
  EXPECT_EQ(c.reads, 1);
}

// Every way the file can change on disk is seen at the next call.
TEST(FileCache, AChangeOnDiskIsSeenAtTheNextCall) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> change;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"replaced by rename, same size",
       [](const auto& f) { ASSERT_TRUE(fs::write_file_atomic(f, "two")); }, "two"},
      {"rewritten in place, other size", [](const auto& f) { write_in_place(f, "three"); }, "three"},
      {"rewritten in place, same size, new time",
       [](const auto& f) {
         write_in_place(f, "six");
         std::filesystem::last_write_time(f, std::filesystem::last_write_time(f) + 1h);
       },
       "six"},
      {"removed", [](const auto& f) { std::filesystem::remove(f); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_TRUE(fs::write_file_atomic(dir / "f.json", "one"));
    Counted cache(dir / "f.json");
    ASSERT_EQ(cache.get(), "one");
    c.change(dir / "f.json");
    EXPECT_EQ(cache.get(), c.expected);
    EXPECT_EQ(cache.reads, 2);
  }
}

TEST(FileCache, AFileThatAppearsIsRead) {
  TempDir dir;
  Counted c(dir / "f.json");
  EXPECT_EQ(c.get(), "");
  EXPECT_EQ(c.get(), "");
  EXPECT_EQ(c.reads, 2);  // no file: nothing kept
  ASSERT_TRUE(fs::write_file_atomic(dir / "f.json", "new"));
  EXPECT_EQ(c.get(), "new");
}

TEST(FileCache, AValueTheLoaderWillNotHaveKeptIsReadAgain) {
  TempDir dir;
  ASSERT_TRUE(fs::write_file_atomic(dir / "f.json", "one"));
  Counted c(dir / "f.json");
  c.keepable = false;
  c.get();
  c.get();
  EXPECT_EQ(c.reads, 2);
  c.keepable = true;
  c.get();
  c.get();
  EXPECT_EQ(c.reads, 3);
}

// A file changed less than the settling time ago is read at every call: a
// rewrite in place to the same size within one tick of the file system's
// clock changes no stamp and must still be seen.
TEST(FileCache, AFreshlyWrittenFileIsReadAtEveryCall) {
  TempDir dir;
  ASSERT_TRUE(fs::write_file_atomic(dir / "f.json", "one"));
  Counted c(dir / "f.json", 1h);
  EXPECT_EQ(c.get(), "one");
  EXPECT_EQ(c.get(), "one");
  EXPECT_EQ(c.reads, 2);
}

// What the program wrote itself is kept as written, without reading it
// back. Once the file has settled it is read once more (a rewrite in place
// within the same tick would have left the same stamp), and a value read
// again unchanged stays the very object the readers already hold.
TEST(FileCache, AValueThePutterWroteIsNotReadBack) {
  TempDir dir;
  const auto file = dir / "f.json";
  ASSERT_TRUE(fs::write_file_atomic(file, "one"));
  Counted fresh(file, 1h);
  fresh.cache.put(file, "one");
  EXPECT_EQ(fresh.get(), "one");
  EXPECT_EQ(fresh.get(), "one");
  EXPECT_EQ(fresh.reads, 0);
  write_in_place(file, "three");
  EXPECT_EQ(fresh.get(), "three");
  EXPECT_EQ(fresh.reads, 1);

  const auto put = fresh.cache.put(file, "four");
  write_in_place(file, "four");
  std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) - 2h);
  EXPECT_EQ(fresh.get_shared(), put);
  EXPECT_EQ(fresh.reads, 2);
}

}  // namespace
}  // namespace vb
