// The real program's log while an account page floods it through dlog: the
// page's lines are kept to 50 a second and the rest counted, the file is set
// aside at its 10 MiB cap, and the program keeps answering other pages.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "fakes/temp_env.h"
#include "page_server.h"
#include "program_fixture.h"

namespace vb::e2e {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

class LogE2E : public ProgramFixture {};

std::filesystem::perms mode_of(const std::filesystem::path& file) {
  return std::filesystem::status(file).permissions() & std::filesystem::perms::all;
}

TEST_F(LogE2E, APageFloodingTheLogLeavesItBoundedAndTheProgramAnswering) {
  auto site = driven_messaging_page(cert_, "");
  ASSERT_TRUE(site->running());
  sign_in();
  write_settings(false);
  write_one_account("default", "Default");
  start_inspectable({{"messaging_origin", site->origin()},
                     {"messaging_tls_certificate", cert_.cert.string()},
                     {"cloud_api_base", "https://127.0.0.1:9"}});
  ASSERT_TRUE(wait_account_shown("default", 60s)) << log_text() << program_output();
  ASSERT_TRUE(page_shows("tabs.html", "typeof window.__VELLUM__.core.invoke", "function", 30s)) << log_text();

  // The log as full as its cap allows but for a few lines (made so without
  // writing 10 MiB).
  const auto file = tmp_ / "data" / "Vellumbrook" / "logs" / "ombrelin.log";
  const auto previous = log::previous_log_file(file);
  const std::size_t filled = log::kFileCap - 2000;
  std::filesystem::resize_file(file, filled);

  // The tab bar asks a command 300 ms after each answer until told to stop,
  // noting each ask's number, what came back, and when it was sent and
  // answered (the wall clock both pages share).
  ASSERT_EQ(act_in("tabs.html", R"(
    const asks = (window.__asks = { on: true, pending: false, sent: 0, done: [] });
    const ask = () => {
      const n = asks.sent++, at = Date.now();
      asks.pending = true;
      window.__VELLUM__.core.invoke("get_theme").then(
        (theme) => ({ answer: typeof theme }), (e) => ({ answer: "refused: " + e })).then((out) => {
        asks.done.push({ n, at, end: Date.now(), answer: out.answer });
        asks.pending = false;
        if (asks.on) setTimeout(ask, 300);
      });
    };
    ask();)"),
            "");

  // The page's flood: 10,000 calls, 200 seconds' worth of its 50 lines a
  // second and far more than the few lines the log lacks of its cap, sent
  // in waves of 200 whose answers it awaits before the next: the engine's
  // queue never holds more than a wave (which the tab bar's asks wait
  // behind), and the flood lasts as long as this machine takes to answer
  // it. From a moment after this answer has left the page.
  constexpr long long kCalls = 10000;
  ASSERT_EQ(act_in("account:default", "const calls = " + std::to_string(kCalls) + ";" + R"(
    const flood = (window.__flood = { sent: 0, refused: 0, error: "", start: 0, end: 0 });
    let over;
    window.__floodOver = new Promise((resolve) => { over = resolve; });
    const wave = () => {
      const answers = [];
      for (let i = 0; i < 200 && flood.sent < calls; i++) {
        answers.push(window.__VELLUM__.core.invoke("dlog", { msg: "flood " + flood.sent++ + " " + "x".repeat(280) })
          .catch((e) => { flood.refused++; flood.error = String(e); }));
      }
      Promise.all(answers).then(() => {
        if (flood.sent < calls) return setTimeout(wave, 0);
        flood.end = Date.now();
        over(true);
      });
    };
    setTimeout(() => { flood.start = Date.now(); wave(); }, 200);)"),
            "")
      << log_text();
  // One question at a time that the page answers when the flood is over
  // (or after 20 s, to be asked again), rather than one every 100 ms, each
  // of which attaches the inspector to the busy page anew.
  const auto flood_begun = std::chrono::steady_clock::now();
  bool over = false;
  while (!over && std::chrono::steady_clock::now() - flood_begun < 100s) {
    const auto answer = eval("account:default",
                             "Promise.race([window.__floodOver, new Promise((r) => setTimeout(r, 20000, false))])");
    ASSERT_TRUE(answer) << answer.error().message << program_output();
    over = *answer == true;
  }
  const auto flood_took = std::chrono::steady_clock::now() - flood_begun;
  const auto flood = eval("account:default", "window.__flood");
  ASSERT_TRUE(over) << flood.value_or(nullptr).dump() << program_output();
  ASSERT_TRUE(flood && flood->is_object());
  EXPECT_EQ(flood->at("sent"), kCalls);
  EXPECT_EQ(flood->at("refused"), 0) << flood->at("error");

  // The tab bar's every ask was answered, in the order asked, with the
  // theme, and at least three of them came and went while the page
  // flooded: the flood held no other page's calls behind it.
  ASSERT_EQ(act_in("tabs.html", "window.__asks.on = false;"), "");
  ASSERT_TRUE(page_shows("tabs.html", "window.__asks.pending", false, 30s)) << program_output();
  const auto asks = eval("tabs.html", "window.__asks");
  ASSERT_TRUE(asks && asks->is_object());
  const json& done = asks->at("done");
  ASSERT_EQ(done.size(), asks->at("sent").get<std::size_t>()) << asks->dump();
  const double start = flood->at("start").get<double>(), end = flood->at("end").get<double>();
  int during = 0;
  for (std::size_t i = 0; i < done.size(); ++i) {
    const auto& ask = done[i];
    EXPECT_EQ(ask.at("n"), i) << asks->dump();
    EXPECT_EQ(ask.at("answer"), "string") << ask.dump();
    if (ask.at("at").get<double>() >= start && ask.at("end").get<double>() <= end) ++during;
  }
  EXPECT_GE(during, 3) << asks->dump() << " during " << start << ".." << end;

  // The log's lines of the flood, in order (the file set aside at the cap,
  // then the new one): each call written, its number and second, or a
  // count of dropped lines. Each call was answered once its line was
  // written or dropped, so the file set aside is final; the count of the
  // last second's drops follows soon after that second is over, though the
  // page is quiet (not with its next line: the page writes lines of its own
  // now and then, seconds apart).
  struct Line {
    long long call = -1;  // a written call's number, else -1
    long long second = 0;  // its stamp
    long long dropped = 0;  // a count's
  };
  const std::regex flood_line(R"(\[(\d+)\] js: flood (\d+) x{280}\n)"
                               R"(|\] log: (\d+) lines from wa-default dropped \(more than 50 a second\)\n)");
  // |from|: where the lines to read begin (the flood's in the file set
  // aside follow the zeros it was filled with).
  auto lines_of = [&](const std::filesystem::path& f, std::size_t from) {
    std::vector<Line> lines;
    if (!std::filesystem::exists(f)) return lines;
    const std::string whole = testing::read_file(f);
    const std::string text = whole.substr(std::min(from, whole.size()));
    for (auto it = std::sregex_iterator(text.begin(), text.end(), flood_line); it != std::sregex_iterator(); ++it) {
      const auto& m = *it;
      lines.push_back(m[1].matched ? Line{std::stoll(m[2]), std::stoll(m[1]), 0} : Line{-1, 0, std::stoll(m[3])});
    }
    return lines;
  };
  const std::vector<Line> before = lines_of(previous, filled);
  std::vector<Line> lines;
  long long written = 0, dropped = 0, reports = 0;
  auto count = [&] {
    lines = before;
    for (const auto& line : lines_of(file, 0)) lines.push_back(line);
    written = dropped = reports = 0;
    for (const auto& line : lines) {
      written += line.call >= 0;
      dropped += line.dropped;
      reports += line.call < 0;
    }
    return written + dropped >= kCalls;
  };
  EXPECT_TRUE(wait_for(count, 30s)) << written << " written, " << dropped << " dropped of " << kCalls;
  std::cerr << "calls " << kCalls << " answered in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(flood_took).count() << " ms, written " << written
            << ", dropped " << dropped << " in " << reports << " counts; tab bar answers " << done.size() << ", "
            << during << " during the flood\n";
  ASSERT_GT(written, 0);

  // Every call was written or counted, the count where its calls were
  // dropped: between two calls written, the calls in between counted by
  // one line (give or take a few lines of the page's own that its second
  // dropped too), or by none when none was dropped.
  std::vector<Line> calls_written;
  for (const auto& line : lines) {
    if (line.call >= 0) calls_written.push_back(line);
  }
  long long previous_call = -1, counted = 0, counts = 0;
  auto check_gap = [&](long long next_call) {
    const long long gap = next_call - previous_call - 1;
    EXPECT_GE(counted, gap) << "calls " << previous_call << " to " << next_call;
    EXPECT_LE(counted, gap + 10) << "calls " << previous_call << " to " << next_call;
    EXPECT_LE(counts, 1) << "calls " << previous_call << " to " << next_call;
    if (gap > 0) {
      EXPECT_EQ(counts, 1) << "calls " << previous_call << " to " << next_call;
    }
  };
  for (const auto& line : lines) {
    if (line.call < 0) {
      counted += line.dropped;
      ++counts;
      continue;
    }
    check_gap(line.call);
    previous_call = line.call;
    counted = counts = 0;
  }
  check_gap(kCalls);

  // At most 50 lines a second: the page's seconds begin at one of its
  // lines, not at a stamp's, so a run of calls written one after the other
  // (nothing dropped between them) falls in no more of them than its stamps
  // span and one more, 50 lines each; so does the whole flood.
  for (std::size_t run = 0, i = 1; i <= calls_written.size(); ++i) {
    if (i < calls_written.size() && calls_written[i].call == calls_written[i - 1].call + 1) continue;
    const auto& a = calls_written[run];
    const auto& b = calls_written[i - 1];
    EXPECT_LE(b.call - a.call + 1, 50 * (b.second - a.second + 2)) << "calls " << a.call << " to " << b.call;
    run = i;
  }
  const long long seconds = calls_written.back().second - calls_written.front().second + 1;
  EXPECT_LE(written, 50 * (seconds + 1));
  EXPECT_LE(reports, seconds + 1) << "at most one count a second";

  // The file was set aside at the cap; both are private and within it.
  ASSERT_TRUE(std::filesystem::exists(previous)) << log_text();
  EXPECT_GE(std::filesystem::file_size(previous), filled);
  EXPECT_LE(std::filesystem::file_size(previous), log::kFileCap);
  // The new file holds what came after: the flood's 50 lines a second for
  // as long as this machine takes to answer it, far from the cap.
  EXPECT_LT(std::filesystem::file_size(file), log::kFileCap / 2);
  EXPECT_EQ(mode_of(file), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(mode_of(previous), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_TRUE(running()) << program_output();
}

}  // namespace
}  // namespace vb::e2e
