// The real program's log while an account page floods it through dlog: the
// page's lines are kept to 50 a second and the rest counted, the file is set
// aside at its 10 MiB cap, and the program keeps answering other pages.

#include <gtest/gtest.h>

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

  // As fast as the page can for 10 s, in slices that let its own events by;
  // from a moment after this answer has left the page.
  ASSERT_EQ(act_in("account:default", R"(
    const flood = (window.__flood = { sent: 0, done: false });
    const slice = (until) => {
      for (let i = 0; i < 200; i++) {
        window.__VELLUM__.core.invoke("dlog", { msg: "flood " + flood.sent++ + " " + "x".repeat(280) }).catch(() => {});
      }
      if (Date.now() < until) setTimeout(slice, 0, until);
      else flood.done = true;
    };
    setTimeout(() => slice(Date.now() + 10000), 200);)"),
            "")
      << log_text();

  // Meanwhile a command of the tab bar answers within a second, every time:
  // the tab bar asks every 300 ms while the flood lasts.
  ASSERT_EQ(act_in("tabs.html", R"(
    const asked = (window.__asked = []);
    const ask = () => {
      const t = performance.now();
      window.__VELLUM__.core.invoke("get_theme").then(() => {
        asked.push(Math.round(performance.now() - t));
        if (asked.length < 30) setTimeout(ask, 300);
      });
    };
    ask();)"),
            "");
  ASSERT_TRUE(page_shows("account:default", "window.__flood.done", true, 60s)) << program_output();
  const auto flood_end = std::chrono::steady_clock::now();
  ASSERT_TRUE(page_shows("tabs.html", "window.__asked.length", 30, 60s)) << program_output();
  const auto asked = eval("tabs.html", "window.__asked");
  ASSERT_TRUE(asked && asked->is_array());
  for (const auto& ms : *asked) EXPECT_LT(ms.get<double>(), 1000.0) << asked->dump();
  std::cerr << "answer times (ms): " << asked->dump() << "\n";
  const auto sent = eval("account:default", "window.__flood.sent");
  ASSERT_TRUE(sent && sent->is_number_integer());
  const long long flood_calls = sent->get<long long>();
  EXPECT_GT(flood_calls, 5000) << "the page flooded";

  // Every call of the page was written or counted: the lines written (in
  // the file set aside at the cap and the new one) and the dropped lines'
  // counts add up to the calls, give or take the page's own few lines.
  const std::regex flood_line(R"(\[(\d+)\] js: flood \d+ x{280}\n)");
  const std::regex dropped_line(R"(\] log: (\d+) lines from wa-default dropped \(more than 50 a second\)\n)");
  long long written = 0, dropped = 0, reports = 0, first = 0, last = 0;
  auto count = [&] {
    written = dropped = reports = 0;
    for (const auto& f : {previous, file}) {
      if (!std::filesystem::exists(f)) continue;
      const std::string text = testing::read_file(f);
      for (auto it = std::sregex_iterator(text.begin(), text.end(), flood_line); it != std::sregex_iterator(); ++it) {
        last = std::stoll((*it)[1]);
        if (written++ == 0) first = last;
      }
      for (auto it = std::sregex_iterator(text.begin(), text.end(), dropped_line); it != std::sregex_iterator(); ++it) {
        dropped += std::stoll((*it)[1]);
        ++reports;
      }
    }
    return written + dropped >= flood_calls;
  };
  // The engine hands the queued calls over for as long as the load makes
  // it take: the wait lasts while they keep coming, and ends with the test
  // when 20 s pass without one.
  long long seen = -1;
  bool counted = false;
  while (!counted && written + dropped > seen && std::chrono::steady_clock::now() - flood_end < 120s) {
    seen = written + dropped;
    counted = wait_for(count, 20s);
  }
  EXPECT_TRUE(counted) << written << " written, " << dropped << " dropped of " << flood_calls;
  std::cerr << "calls " << flood_calls << ", written " << written << " in " << last - first + 1 << " s, dropped "
            << dropped << ", the last counted "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - flood_end).count()
            << " ms after the page stopped\n";
  EXPECT_LE(written + dropped, flood_calls + 50);
  // The calls waiting in the engine's queue are handled after the page
  // stopped sending: 50 lines a second (a second counted from its first
  // line, so any span of whole seconds meets one more) while they last.
  EXPECT_LE(written, 50 * (last - first + 2));
  EXPECT_GE(reports, 5) << "one count for each second of the flood";

  // The file was set aside at the cap; both are private and within it.
  ASSERT_TRUE(std::filesystem::exists(previous)) << log_text();
  EXPECT_GE(std::filesystem::file_size(previous), log::kFileCap - 2000);
  EXPECT_LE(std::filesystem::file_size(previous), log::kFileCap);
  // The new file holds what came after: the queued calls' 50 lines a second
  // for as long as the engine takes to hand them over, which grows with the
  // machine's load; far from the cap either way.
  EXPECT_LT(std::filesystem::file_size(file), log::kFileCap / 2);
  EXPECT_EQ(mode_of(file), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(mode_of(previous), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_TRUE(running()) << program_output();
}

}  // namespace
}  // namespace vb::e2e
