/*
 * Tests how dropped files are checked, read, encoded and handed to an account page as script
 * messages. The first tests call the helpers for names, types, Base64, limits and summaries
 * directly. The middle ones call drop_worker with a RecordingPage, which keeps accepted messages,
 * notices and the commit apart so that order and content can be compared. The last ones use a fake
 * app, where work posted to the main thread runs when the test pumps it. An attached file goes out
 * as begin, chunks and end; one commit with the number of files sent closes the drop.
 */
#include "windows/file_drop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <thread>

#include "core/text.h"
#include "fakes/test_app.h"
#include "windows/window_fixture.h"

namespace vb::windows {
namespace {

namespace fs = std::filesystem;
using vb::testing::TempDir;
using vb::testing::TestApp;

// The same seed gives the same bytes, so a failing comparison can be repeated. The mask keeps the
// low eight bits of each number, so zeros and line breaks can turn up as well.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

// Opening this way truncates, so writing to an existing path replaces its content; the test of a
// file changed before its turn relies on that. The stream closes on return, so the file has its
// full size for the next step.
void write_bytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// A sparse file of |size| bytes: big sizes cost no disk.
void make_sized(const fs::path& p, std::uintmax_t size) {
  // resize_file needs a file that exists, so an empty one is created first.
  write_bytes(p, "");
  fs::resize_file(p, size);
}

// The account page as the worker sees it: every message recorded, with a
// hook that runs as a message arrives and messages that fail on demand.
struct RecordingPage final : DropPage {
  std::vector<std::string> scripts;
  std::vector<std::pair<std::string, std::string>> notices;
  std::optional<std::string> committed;
  std::function<void(const std::string&)> on_message;
  // Returns true for a message the page should refuse. Left empty, nothing is refused.
  std::function<bool(const std::string&)> fails;

  // The hook runs first, so it sees refused messages too, and a change it makes to a file is in
  // place before the worker goes on. A refused message is not added to scripts, which therefore
  // holds accepted ones alone.
  Status eval(std::string script) override {
    if (on_message) on_message(script);
    if (fails && fails(script)) return fail(Errc::unavailable, "page is gone");
    scripts.push_back(std::move(script));
    return {};
  }
  // Goes past both on_message and fails and is kept out of scripts, so an empty optional means
  // that no commit was made. The drop number is ignored here because the script text carries it.
  Status commit(std::string script, std::uint64_t) override {
    committed = std::move(script);
    return {};
  }
  void notify(std::string title, std::string body) override { notices.emplace_back(std::move(title), std::move(body)); }

  // The ops of the messages, as "begin 0", "chunk 0", "end 0", "abort 1".
  std::vector<std::string> ops() const {
    std::vector<std::string> out;
    for (const auto& s : scripts) {
      const auto op = s.find("op:\"");
      const auto file = s.find(",file:");
      // Skips the four characters of op:" and reads up to the next quote; then skips the six of
      // ,file: and takes the digits that follow. A chunk message of drop 7 with file:12 gives
      // "chunk 12"; a message without a file field gives the op alone.
      std::string text = s.substr(op + 4, s.find('"', op + 4) - op - 4);
      if (file != std::string::npos) text += " " + s.substr(file + 6, s.find_first_not_of("0123456789", file + 6) - file - 6);
      out.push_back(text);
    }
    return out;
  }
  // The Base64 texts of the chunk messages of file |k|.
  std::vector<std::string> chunks(std::size_t k) const {
    std::vector<std::string> out;
    // The comma after the number is part of the marker, so asking for file 1 does not also match
    // file 12.
    const std::string marker = ",file:" + std::to_string(k) + ",b64:\"";
    for (const auto& s : scripts) {
      const auto at = s.find(marker);
      if (s.find("op:\"chunk\"") == std::string::npos || at == std::string::npos) continue;
      const auto from = at + marker.size();
      out.push_back(s.substr(from, s.size() - from - 4));  // without "});
    }
    return out;
  }
};

std::string joined(const std::vector<std::string>& parts) {
  std::string s;
  for (const auto& p : parts) s += p;
  return s;
}

TEST(DropFiles, NamesAndTypes) {
  const std::pair<std::string, std::string> types[] = {
      {"archive.tar.gz", "application/gzip"}, {"README", "application/octet-stream"},
      {"PNG", "image/png"},                   {"photo.JPEG", "image/jpeg"},
      {"clip.MoV", "video/quicktime"},        {"voice.opus", "audio/opus"},
      {"sheet.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"notes.", "application/octet-stream"}, {"x.3gpp2", "video/3gpp2"},
  };
  // The text after the last dot decides, in either letter case. A name without a dot is looked up
  // whole, so PNG is an image while README falls back to application/octet-stream, as does a name
  // that ends in its dot.
  for (const auto& [name, type] : types) EXPECT_EQ(drop_mime_type(name), type) << name;

  // A closing slash does not hide the last component, and a path with no component at all gets the
  // name "file" instead of an empty one.
  EXPECT_EQ(drop_file_name("/home/u/a b.pdf"), "a b.pdf");
  EXPECT_EQ(drop_file_name("/home/u/dir/"), "dir");
  EXPECT_EQ(drop_file_name("/"), "file");
  EXPECT_EQ(drop_file_name(""), "file");
  // The byte FF cannot occur in UTF-8, so it comes out as U+FFFD, written here as its three bytes
  // EF BF BD.
  EXPECT_EQ(drop_file_name(std::string("/tmp/bad\xff.txt")), "bad\xEF\xBF\xBD.txt");
}

TEST(DropFiles, Base64IsTheStandardAlphabetWithPadding) {
  // Lengths from zero to six cover both paddings and none. The last case reaches the two symbols
  // that are neither letter nor digit: FB FF splits into the six-bit values 62, 63 and 60, which
  // are +, / and 8, with one = for the missing third byte.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},     {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="},
  };
  for (const auto& [raw, b64] : cases) EXPECT_EQ(base64_encode_chunk(raw), b64) << raw;
}

TEST(DropFiles, ChecksCountSizesAndKinds) {
  TempDir dir;
  std::vector<std::string> paths;
  write_bytes(dir / "target.png", "png!");
  fs::create_symlink(dir / "target.png", dir / "link.png");
  paths.push_back((dir / "link.png").string());
  // The link and f1 to f30 make 31 paths, one over the limit. The link takes index 0, so index 29
  // is f29 and f30 is the one turned away.
  for (int i = 1; i < 31; ++i) {
    paths.push_back((dir / ("f" + std::to_string(i) + ".txt")).string());
    write_bytes(paths.back(), "x");
  }
  DropTally tally;
  auto entries = check_dropped_paths(paths, tally);
  ASSERT_EQ(entries.size(), 30u);
  EXPECT_EQ(entries[0].name, "link.png");  // a link attaches as its target
  EXPECT_EQ(entries[0].mime, "image/png");
  // The four bytes of png!, the target's size and not the link's own.
  EXPECT_EQ(entries[0].size, 4u);
  EXPECT_EQ(entries[29].index, 29u);
  EXPECT_EQ(entries[29].name, "f29.txt");
  EXPECT_EQ(tally, (DropTally{.over_limit = 1}));
  EXPECT_EQ(drop_summary(tally, "en"), "Not attached: 1 file over the 30-file limit.");

  // Sizes: the cap and the per-drop budget are both inclusive.
  make_sized(dir / "cap1.bin", kDropMaxFileBytes);
  make_sized(dir / "over.bin", kDropMaxFileBytes + 1);
  make_sized(dir / "cap2.bin", kDropMaxFileBytes);
  make_sized(dir / "cap3.bin", kDropMaxFileBytes);
  write_bytes(dir / "one.bin", "1");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "missing", dir / "dangling");
  // Cleared so that the over_limit count of the first half cannot show up in the second
  // comparison.
  tally = {};
  entries = check_dropped_paths({(dir / "cap1.bin").string(), (dir / "over.bin").string(),
                                 (dir / "folder").string(), (dir / "cap2.bin").string(),
                                 (dir / "cap3.bin").string(), (dir / "one.bin").string(),
                                 (dir / "dangling").string()},
                                tally);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].name, "cap3.bin");
  // Indexes count accepted files, not dropped paths: cap3.bin is fifth in the list but gets 2.
  EXPECT_EQ(entries[2].index, 2u);
  EXPECT_EQ(entries[2].size, kDropMaxFileBytes);
  // The dangling link counts as unreadable, since it has no target whose kind could be checked,
  // while the folder counts as not regular.
  EXPECT_EQ(tally, (DropTally{.over_cap = 1, .over_budget = 1, .not_regular = 1, .unreadable = 1}));
  EXPECT_EQ(drop_summary(tally, "en"),
            "Not attached: 1 file over the 100 MB size limit, 1 file over the 300 MB per-drop total, "
            "1 folder(s) or special file, 1 unreadable file.");
}

// In the interface language: English, and Chinese for every other.
TEST(DropFiles, SummaryTexts) {
  // Counts above one bring out the English plurals; the lone changed = 1 further down brings out
  // the singular. A count of zero leaves no trace in the text, and sent is not a failure, so on
  // its own it gives an empty string.
  const DropTally all{.over_cap = 2, .over_budget = 3, .over_limit = 4, .not_regular = 2, .unreadable = 2, .changed = 2};
  EXPECT_EQ(drop_summary({.sent = 3}, "en"), "");
  EXPECT_EQ(drop_summary({.sent = 3}, "zh"), "");
  EXPECT_EQ(drop_summary(all, "en"),
            "Not attached: 2 files over the 100 MB size limit, 3 files over the 300 MB per-drop total, 4 files over "
            "the 30-file limit, 2 folder(s) or special files, 2 unreadable files, 2 files that changed while reading.");
  EXPECT_EQ(drop_summary({.changed = 1}, "en"), "Not attached: 1 file that changed while reading.");
  EXPECT_EQ(drop_summary(all, "zh"),
            "未附加：2 个文件超过 100 MB 的大小限制，3 个文件超出单次拖放 300 MB 的总量，4 个文件超出 30 个文件的数量限制，"
            "2 个文件夹或特殊文件，2 个文件无法读取，2 个文件在读取时发生了变化。");
  EXPECT_EQ(drop_summary({.changed = 1}, ""), "未附加：1 个文件在读取时发生了变化。");
}

TEST(DropFiles, StreamsChunksInOrderAndCommits) {
  TempDir dir;
  // One byte more than a chunk forces a second chunk with a single byte in it, while the file of
  // exactly one chunk checks that no empty chunk trails behind.
  const std::string big = random_bytes(kDropChunkBytes + 1, 1);
  const std::string exact = random_bytes(kDropChunkBytes, 2);
  write_bytes(dir / "big.mp4", big);
  write_bytes(dir / "empty.txt", "");
  write_bytes(dir / "exact.pdf", exact);
  RecordingPage page;
  const auto out = drop_worker(
      page, 7, {(dir / "big.mp4").string(), (dir / "empty.txt").string(), (dir / "exact.pdf").string()}, "en");
  EXPECT_FALSE(out.abandoned);
  EXPECT_EQ(out.tally, (DropTally{.sent = 3}));
  EXPECT_EQ(page.ops(), (std::vector<std::string>{"begin 0", "chunk 0", "chunk 0", "end 0", "begin 1", "chunk 1",
                                                  "end 1", "begin 2", "chunk 2", "end 2"}));
  EXPECT_EQ(page.scripts[0],
            "window.__ombrelinDropFeed&&window.__ombrelinDropFeed({op:\"begin\",drop:7,file:0,name:\"big.mp4\","
            "type:\"video/mp4\",size:4177921});");
  EXPECT_EQ(page.scripts[3], "window.__ombrelinDropFeed&&window.__ombrelinDropFeed({op:\"end\",drop:7,file:0});");
  // Every chunk but a file's last encodes without padding, so the chunks
  // joined are the whole file's Base64.
  const auto big_chunks = page.chunks(0);
  ASSERT_EQ(big_chunks.size(), 2u);
  // A chunk of 4,177,920 bytes is 1,392,640 groups of three, and each group becomes four
  // characters. A chunk size that three does not divide would put padding in the middle of the
  // joined text.
  EXPECT_EQ(big_chunks[0].size(), 5'570'560u);
  EXPECT_EQ(joined(big_chunks), base64_encode_chunk(big));
  EXPECT_EQ(page.chunks(1), std::vector<std::string>{""});  // an empty file: one empty chunk
  EXPECT_EQ(page.chunks(2), std::vector<std::string>{base64_encode_chunk(exact)});
  // The commit tests for the receiver with ?: where the other messages use &&, so a page without
  // one answers NOHANDLER, which report_drop_result turns into a warning.
  EXPECT_EQ(page.committed,
            "window.__ombrelinDropFeed?window.__ombrelinDropFeed({op:\"commit\",drop:7,files:3}):\"NOHANDLER\"");
  EXPECT_TRUE(page.notices.empty());
}

TEST(DropFiles, HostileNamesStayInsideTheirLiteral) {
  TempDir dir;
  // These names carry quotes, line breaks, backslashes, invalid UTF-8, Unicode line separators and
  // text that imitates the message's own fields. The long one is 253 bytes, within the usual
  // 255-byte limit for a file name.
  const std::vector<std::string> names = {
      "quote\"s and 'single'.txt", "line\nfeed\r.txt", "back\\slash\\\".txt", "x\",type:\"text-html\"});alert(1);",
      std::string("bytes\xff\xfe\x80.bin"), "sep\u2028\u2029.txt", "<script><b>.txt", std::string(250, 'n') + ".md",
  };
  std::vector<std::string> paths;
  for (const auto& n : names) {
    paths.push_back((dir / n).string());
    write_bytes(paths.back(), "data");
  }
  RecordingPage page;
  const auto out = drop_worker(page, 3, paths, "en");
  ASSERT_EQ(out.tally, (DropTally{.sent = names.size()}));
  std::size_t k = 0;
  for (const auto& s : page.scripts) {
    // Pure ASCII without control characters: nothing in a name can end the
    // literal or the statement.
    for (const char c : s) ASSERT_TRUE(c >= 0x20 && c < 0x7f) << s;
    if (s.find("op:\"begin\"") == std::string::npos) continue;
    // The begin messages come in path order, so k is both the file number and the position in
    // names. The literal is cut out by its distance from both ends, so a name that contains
    // something like a type field cannot shorten it.
    const std::string head = "op:\"begin\",drop:3,file:" + std::to_string(k) + ",name:";
    const auto from = s.find(head);
    ASSERT_NE(from, std::string::npos) << s;
    const std::string tail = ",type:\"" + drop_mime_type(drop_file_name(paths[k])) + "\",size:4});";
    ASSERT_TRUE(s.ends_with(tail)) << s;
    const auto start = from + head.size();
    const std::string literal = s.substr(start, s.size() - tail.size() - start);
    // Parsing the literal must give the name back, with invalid bytes replaced. This catches an
    // escape that is plain ASCII and still wrong.
    EXPECT_EQ(nlohmann::json::parse(literal).get<std::string>(), text::utf8_lossy(names[k])) << s;
    ++k;
  }
  EXPECT_EQ(k, names.size());
}

TEST(DropFiles, AFileThatChangesWhileStreamedIsNotAttached) {
  // Three read blocks and five bytes: cut to one block, the file ends far short of its announced
  // size, and the growing case puts four bytes past it.
  const std::size_t size = 3 * kDropReadBlock + 5;
  for (const bool grow : {false, true}) {
    SCOPED_TRACE(grow ? "grows" : "shrinks");
    TempDir dir;
    const fs::path moving = dir / "moving.txt";
    write_bytes(moving, random_bytes(size, 3));
    write_bytes(dir / "still.txt", "still");
    RecordingPage page;
    // Changes the file when its begin message arrives, which is after its size was taken and
    // before its end could be sent.
    page.on_message = [&](const std::string& script) {
      if (script.find("op:\"begin\",drop:1,file:0,") == std::string::npos) return;
      if (grow) {
        std::ofstream(moving, std::ios::binary | std::ios::app) << "more";
      } else {
        fs::resize_file(moving, kDropReadBlock);
      }
    };
    const auto out = drop_worker(page, 1, {moving.string(), (dir / "still.txt").string()}, "en");
    EXPECT_EQ(out.tally, (DropTally{.sent = 1, .changed = 1}));
    // The number of chunks sent before the change is noticed is not pinned down. The checks
    // therefore use the first op, the counts of end and abort, and the last three ops, which show
    // that the next file still goes through whole.
    const auto ops = page.ops();
    ASSERT_GE(ops.size(), 2u);
    EXPECT_EQ(ops.front(), "begin 0");
    // Never half attached: no end for the file, an abort instead.
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "end 0"), 0);
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "abort 0"), 1);
    EXPECT_EQ(std::vector<std::string>(ops.end() - 3, ops.end()),
              (std::vector<std::string>{"begin 1", "chunk 1", "end 1"}));
    EXPECT_EQ(page.committed,
              "window.__ombrelinDropFeed?window.__ombrelinDropFeed({op:\"commit\",drop:1,files:1}):\"NOHANDLER\"");
    EXPECT_EQ(page.notices, (std::vector<std::pair<std::string, std::string>>{
                                {"Some files were not attached", "Not attached: 1 file that changed while reading."}}));
  }
}

TEST(DropFiles, AFileChangedBeforeItsTurnSendsNothingForIt) {
  TempDir dir;
  write_bytes(dir / "a.txt", "first");
  write_bytes(dir / "b.txt", "second");
  RecordingPage page;
  page.on_message = [&](const std::string& script) {
    // The end of file 0 is the last message before b.txt has its turn. b.txt had 6 bytes when the
    // paths were checked and has 3 now, so it is given up before its begin, and no abort is needed
    // either.
    if (script.find("op:\"end\",drop:2,file:0}") != std::string::npos) write_bytes(dir / "b.txt", "2nd");
  };
  const auto out = drop_worker(page, 2, {(dir / "a.txt").string(), (dir / "b.txt").string()}, "en");
  EXPECT_EQ(out.tally, (DropTally{.sent = 1, .changed = 1}));
  EXPECT_EQ(page.ops(), (std::vector<std::string>{"begin 0", "chunk 0", "end 0"}));
}

TEST(DropFiles, APageThatCannotTakeAMessageEndsTheDrop) {
  TempDir dir;
  write_bytes(dir / "a.txt", "a");
  write_bytes(dir / "b.txt", "b");
  fs::create_directory(dir / "folder");
  for (const std::string op : {"begin", "chunk", "end"}) {
    SCOPED_TRACE(op);
    RecordingPage page;
    page.fails = [&](const std::string& s) { return s.find("op:\"" + op + "\",drop:4,file:0") != std::string::npos; };
    const auto out =
        drop_worker(page, 4, {(dir / "a.txt").string(), (dir / "folder").string(), (dir / "b.txt").string()}, "en");
    EXPECT_TRUE(out.abandoned);
    EXPECT_FALSE(page.committed);
    // The folder takes no file number, so file:1 would be b.txt; nothing of it may follow once the
    // page has refused a message.
    for (const auto& s : page.scripts) EXPECT_EQ(s.find("file:1"), std::string::npos) << s;
    // Only the hand-over failure: no summary for the folder.
    EXPECT_EQ(page.notices,
              (std::vector<std::pair<std::string, std::string>>{
                  {"Files not attached", "The dropped files couldn't be handed to WhatsApp. Please try again."}}));
  }
}

TEST(DropFiles, OnlyFailuresLeftMeansNoCommit) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  RecordingPage page;
  const auto out = drop_worker(page, 5, {(dir / "folder").string(), (dir / "nowhere").string()}, "en");
  // With no accepted file there is nothing to commit, and the page gets no message at all; the
  // notice alone reports the failures.
  EXPECT_FALSE(page.committed);
  EXPECT_TRUE(page.scripts.empty());
  EXPECT_EQ(out.tally, (DropTally{.not_regular = 1, .unreadable = 1}));
  EXPECT_EQ(page.notices, (std::vector<std::pair<std::string, std::string>>{
                              {"Some files were not attached",
                               "Not attached: 1 folder(s) or special file, 1 unreadable file."}}));
}

TEST(DropFiles, CommitAnswers) {
  TestApp t;
  // In the interface language: Chinese for a new install.
  const std::string not_ready = "WhatsApp 尚未准备好接收拖入的文件，请重试。";
  const std::pair<Result<nlohmann::json>, bool> cases[] = {
      {nlohmann::json("QUEUED:2"), false},  {nlohmann::json("CANCELLED"), false},
      {nlohmann::json(" NOHANDLER\n"), true}, {nlohmann::json("EMPTY"), true},
      {fail(Errc::unavailable, "TypeError: boom"), true},
  };
  for (const auto& [answer, warns] : cases) {
    // The cases share one host, so notifications of an earlier case must not count for this one.
    t.host().notifications.clear();
    report_drop_result(t.app(), 9, answer);
    if (!warns) {
      EXPECT_TRUE(t.host().notifications.empty());
      continue;
    }
    ASSERT_EQ(t.host().notifications.size(), 1u);
    EXPECT_EQ(t.host().notifications[0].title, "文件未附加");
    EXPECT_EQ(t.host().notifications[0].body, not_ready);
    EXPECT_TRUE(windows::testing::click_brings_sign_in_forward(t.host(), t.host().notifications[0]));
    // The click opened this window. Closing it lets the next case show that its own click opens it
    // again.
    ASSERT_TRUE(t.host().destroy_window("login"));
  }
  // The answer went in with a space before it and a line break after it, so this match also shows
  // that it is trimmed before it is logged.
  EXPECT_NE(t.log_text().find("dragdrop: drop #9 commit ack: NOHANDLER"), std::string::npos);
}

// Gives the fake host a shell window with the page wa-a inside it, as the target for
// feed_dropped_files. The constructor uses EXPECT because the ASSERT macros return from the
// function, which does not compile in a constructor.
class FeedDrop : public ::testing::Test {
 protected:
  FeedDrop() {
    platform::WindowSpec w;
    w.label = "shell";
    EXPECT_TRUE(t_.host().create_window(std::move(w)));
    platform::WebViewSpec v;
    v.label = "wa-a";
    EXPECT_TRUE(t_.host().add_child_webview("shell", std::move(v)));
  }

  // Serves the main thread until |done| holds (the worker runs on its own).
  bool pump_until(const std::function<bool()>& done) {
    // The condition is asked after each round of posted work, and the short sleep leaves the
    // worker time to post more. After 20 seconds the result is false, so a drop that never
    // finishes fails the test instead of hanging it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      t_.host().run_posted();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  TestApp t_;
};

TEST_F(FeedDrop, DropsReachTheAccountPageOnTheMainThread) {
  TempDir dir;
  write_bytes(dir / "a.png", "PNG");
  write_bytes(dir / "b.pdf", "PDF");
  fs::create_directory(dir / "folder");
  t_.host().eval_answer = [](const std::string&, const std::string&) -> Result<nlohmann::json> {
    return nlohmann::json("QUEUED:2");
  };
  feed_dropped_files(t_.app(), "wa-a",
                     {(dir / "a.png").string(), (dir / "folder").string(), (dir / "b.pdf").string()}, {12, 34});
  // The folder among the paths makes a notice certain, so its arrival can serve as the signal to
  // wait for. The extra round of posted work after it catches anything queued in the meantime.
  ASSERT_TRUE(pump_until([&] { return !t_.host().notifications.empty(); }));
  t_.host().run_posted();
  const auto scripts = t_.host().scripts("wa-a");
  // One reserve, then begin, chunk and end for each of the two files, then the commit: 1 + 3 + 3 +
  // 1. The folder adds none.
  ASSERT_EQ(scripts.size(), 8u);
  // The page's receiver joins first, in the same evaluation as the reserve.
  const auto receiver = scripts[0].find("window.__ombrelinDropFeedInstalled");
  ASSERT_NE(receiver, std::string::npos);
  EXPECT_GT(scripts[0].find("{op:\"reserve\",drop:"), receiver);
  // The first and the last match are the same, so the reserve message occurs once.
  EXPECT_EQ(scripts[0].find("{op:\"reserve\",drop:"), scripts[0].rfind("{op:\"reserve\",drop:"));
  EXPECT_NE(scripts[1].find("name:\"a.png\",type:\"image/png\",size:3"), std::string::npos);
  // UE5H is the Base64 of the three bytes PNG, the content of a.png.
  EXPECT_NE(scripts[2].find("b64:\"UE5H\""), std::string::npos);
  EXPECT_NE(scripts[4].find("name:\"b.pdf\",type:\"application/pdf\",size:3"), std::string::npos);
  // Here the commit starts with return, so that the page's answer comes back as the result of the
  // evaluation.
  EXPECT_TRUE(scripts[7].starts_with("return window.__ombrelinDropFeed?"));
  EXPECT_NE(scripts[7].find(",files:2}):\"NOHANDLER\""), std::string::npos);
  ASSERT_EQ(t_.host().notifications.size(), 1u);
  // In the interface language: Chinese for a new install.
  EXPECT_EQ(t_.host().notifications[0].title, "部分文件未附加");
  EXPECT_EQ(t_.host().notifications[0].body, "未附加：1 个文件夹或特殊文件。");
  EXPECT_TRUE(windows::testing::click_brings_sign_in_forward(t_.host(), t_.host().notifications[0]));
  // Waits again because the answer may be logged later than the notice appears.
  EXPECT_TRUE(pump_until([&] { return t_.log_text().find("commit ack: QUEUED:2") != std::string::npos; }));
}

TEST_F(FeedDrop, NoPathsMeansNothingToAttach) {
  feed_dropped_files(t_.app(), "wa-a", {}, {0, 0});
  // No pumping here: without paths, both the reserve and the notice are there when the call
  // returns.
  const auto scripts = t_.host().scripts("wa-a");
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0].find("op:\"reserve\""), std::string::npos);
  ASSERT_EQ(t_.host().notifications.size(), 1u);
  EXPECT_EQ(t_.host().notifications[0].title, "未附加任何内容");
  EXPECT_EQ(t_.host().notifications[0].body, "该项目无法直接拖入。请从文件管理器中拖动文件，或使用附件（+）按钮。");
  EXPECT_TRUE(windows::testing::click_brings_sign_in_forward(t_.host(), t_.host().notifications[0]));

  // No such account page: nothing at all.
  t_.host().notifications.clear();
  feed_dropped_files(t_.app(), "wa-gone", {"/etc/hostname"}, {0, 0});
  EXPECT_TRUE(t_.host().notifications.empty());
  EXPECT_TRUE(t_.host().scripts("wa-gone").empty());
}

}  // namespace
}  // namespace vb::windows
