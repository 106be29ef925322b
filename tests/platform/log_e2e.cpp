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

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "fakes/temp_env.h"
#include "page_server.h"
#include "program_fixture.h"

namespace vb::e2e {
namespace {

using namespace std::chrono_literals;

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
  std::filesystem::resize_file(file, log::kFileCap - 2000);

  // The tab bar asks a command every 300 ms until told to stop, noting when
  // (the wall clock both pages share) and how long each answer took.
  ASSERT_EQ(act_in("tabs.html", R"(
    const asks = (window.__asks = { on: true, pending: false, done: [] });
    const ask = () => {
      const at = Date.now(), t = performance.now();
      asks.pending = true;
      window.__VELLUM__.core.invoke("get_theme").finally(() => {
        asks.done.push({ at, ms: performance.now() - t });
        asks.pending = false;
        if (asks.on) setTimeout(ask, 300);
      });
    };
    ask();)"),
            "");

  // The page's flood: 20,000 calls, 400 seconds' worth of its 50 lines a
  // second and far more than the few lines the log lacks of its cap, sent
  // in waves of 1,000 whose answers it awaits before the next, so that the
  // engine's queue never holds more than a wave and the flood lasts as long
  // as this machine takes to answer it. From a moment after this answer has
  // left the page.
  constexpr long long kCalls = 20000;
  ASSERT_EQ(act_in("account:default", "const calls = " + std::to_string(kCalls) + ";" + R"(
    const flood = (window.__flood = { sent: 0, refused: 0, error: "", start: 0, end: 0 });
    const wave = () => {
      const answers = [];
      for (let i = 0; i < 1000 && flood.sent < calls; i++) {
        answers.push(window.__VELLUM__.core.invoke("dlog", { msg: "flood " + flood.sent++ + " " + "x".repeat(280) })
          .catch((e) => { flood.refused++; flood.error = String(e); }));
      }
      Promise.all(answers).then(() => {
        if (flood.sent < calls) setTimeout(wave, 0);
        else flood.end = Date.now();
      });
    };
    setTimeout(() => { flood.start = Date.now(); wave(); }, 200);)"),
            "")
      << log_text();
  const auto flood_begun = std::chrono::steady_clock::now();
  ASSERT_TRUE(page_shows("account:default", "window.__flood.end > 0", true, 100s))
      << eval("account:default", "window.__flood").value_or(nullptr).dump() << program_output();
  const auto flood_took = std::chrono::steady_clock::now() - flood_begun;
  const auto flood = eval("account:default", "window.__flood");
  ASSERT_TRUE(flood && flood->is_object());
  EXPECT_EQ(flood->at("sent"), kCalls);
  EXPECT_EQ(flood->at("refused"), 0) << flood->at("error");

  // The tab bar's every answer took less than a second, and at least three
  // of them came and went while the page flooded.
  ASSERT_EQ(act_in("tabs.html", "window.__asks.on = false;"), "");
  ASSERT_TRUE(page_shows("tabs.html", "window.__asks.pending", false, 10s)) << program_output();
  const auto asks = eval("tabs.html", "window.__asks.done");
  ASSERT_TRUE(asks && asks->is_array());
  const double start = flood->at("start").get<double>(), end = flood->at("end").get<double>();
  int during = 0;
  for (const auto& ask : *asks) {
    EXPECT_LT(ask.at("ms").get<double>(), 1000.0) << asks->dump();
    if (ask.at("at").get<double>() >= start && ask.at("at").get<double>() + ask.at("ms").get<double>() <= end) ++during;
  }
  EXPECT_GE(during, 3) << asks->dump() << " during " << start << ".." << end;

  // Every call of the page was written or counted: the lines written (in
  // the file set aside at the cap and the new one) and the dropped lines'
  // counts add up to the calls, give or take the page's own few lines. Each
  // call was answered once its line was written or dropped, so the file set
  // aside is final; the count of the last second's drops follows soon
  // after that second is over, though the page is quiet (not with its next
  // line: the page writes lines of its own now and then, seconds apart).
  const std::regex flood_line(R"(\[(\d+)\] js: flood \d+ x{280}\n)");
  const std::regex dropped_line(R"(\] log: (\d+) lines from wa-default dropped \(more than 50 a second\)\n)");
  long long written = 0, dropped = 0, reports = 0, first = 0, last = 0;
  auto count_in = [&](const std::filesystem::path& f) {
    if (!std::filesystem::exists(f)) return;
    const std::string text = testing::read_file(f);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), flood_line); it != std::sregex_iterator(); ++it) {
      last = std::stoll((*it)[1]);
      if (written++ == 0) first = last;
    }
    for (auto it = std::sregex_iterator(text.begin(), text.end(), dropped_line); it != std::sregex_iterator(); ++it) {
      dropped += std::stoll((*it)[1]);
      ++reports;
    }
  };
  count_in(previous);
  const long long written_before = written, dropped_before = dropped, reports_before = reports, first_before = first;
  auto count = [&] {
    written = written_before, dropped = dropped_before, reports = reports_before, first = first_before;
    count_in(file);
    return written + dropped >= kCalls;
  };
  EXPECT_TRUE(wait_for(count, 5s)) << written << " written, " << dropped << " dropped of " << kCalls;
  const long long seconds = last - first + 1;
  std::cerr << "calls " << kCalls << " answered in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(flood_took).count() << " ms, written " << written
            << " in " << seconds << " s, dropped " << dropped << " in " << reports << " reports; tab bar answers "
            << asks->size() << ", " << during << " during the flood\n";
  EXPECT_LE(written + dropped, kCalls + 50);
  // At most 50 lines a second: the seconds the written lines' stamps span
  // hold at most as many of the page's seconds, and one more that began
  // with another of its lines before the flood's first.
  EXPECT_LE(written, 50 * (seconds + 1));
  // Each of the page's seconds of the flood dropped lines and said so
  // once: about one count for each second the written lines span (one or
  // two fewer when the flood began late in its first second and ended
  // early in its last), never more than one a second.
  EXPECT_GE(reports, std::max(1LL, seconds - 2));
  EXPECT_LE(reports, seconds + 1);

  // The file was set aside at the cap; both are private and within it.
  ASSERT_TRUE(std::filesystem::exists(previous)) << log_text();
  EXPECT_GE(std::filesystem::file_size(previous), log::kFileCap - 2000);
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
