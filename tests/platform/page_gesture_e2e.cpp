// The real program against the fake messaging page: the page acts on the
// desktop only as its user asks. A loop of location changes and window.open
// calls to an outside page opens no browser, and the user's click on a link
// does; a loop of downloads the page makes itself lands only the few a page
// may start alone, and the user's click on a download link still lands.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "fakes/recording_launcher.h"
#include "fakes/temp_env.h"
#include "program_fixture.h"
#include "windows/page_actions.h"
#include "x_window.h"

namespace vb::e2e {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class PageGestureE2E : public ProgramFixture {
 protected:
  void start() {
    site_ = driven_messaging_page(cert_, "");
    ASSERT_TRUE(site_->running());
    sign_in();
    write_settings(false);
    write_one_account("default", "Account default");
    start_inspectable({{"messaging_origin", site_->origin()}});
  }

  // Lays an element over the whole of the account page, so that a click
  // anywhere on its view lands on it: a link to |href|, a download when
  // |download| names the file. The element goes after one click.
  bool cover_with_link(const std::string& href, const std::string& download = {}) {
    const std::string make_href =
        download.empty() ? json(href).dump() : "URL.createObjectURL(new Blob([" + json(href).dump() + "]))";
    auto r = eval("account:default",
                  "(() => { const a = document.createElement('a'); a.id = 'vb-cover'; a.href = " + make_href +
                      "; " + (download.empty() ? "" : "a.download = " + json(download).dump() + "; ") +
                      "a.textContent = 'open'; a.style.cssText = 'position:fixed;left:0;top:0;width:100vw;"
                      "height:100vh;z-index:2147483647;display:block;background:rgba(0,0,0,0.02)';"
                      "a.addEventListener('click', () => setTimeout(() => a.remove(), 0));"
                      "document.body.appendChild(a); return true; })()");
    return r && *r == true;
  }

  // The user's click in the middle of the lower part of the program's main
  // window, where the account page is.
  bool click_account_page() {
    XWindows x;
    if (!x.open()) return false;
    XWindowId shell = 0;
    wait_for(
        [&] {
          shell = x.shown(pid_, [](const std::string& title) {
            return title.starts_with("Vellumbrook v2.6.6") && !title.ends_with(" | Settings") &&
                   !title.ends_with(" | Sign in") && !title.ends_with(" | Locked") && !title.ends_with(" | 已锁定");
          });
          return shell != 0;
        },
        30s);
    if (!shell) return false;
    const auto [width, height] = x.size(shell);
    return x.click(shell, width / 2, height * 2 / 3);
  }

  std::size_t files_named(const std::string& stem) {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(downloads_, ec))
      if (entry.path().filename().string().starts_with(stem)) ++n;
    return n;
  }

  std::unique_ptr<PageServer> site_;
  std::filesystem::path downloads_ = tmp_ / "home" / "Downloads";
};

TEST_F(PageGestureE2E, OnlyTheUsersClicksOpenTheBrowserAndFillDownloads) {
  testing::RecordingLauncher launcher;  // first on the program's PATH
  start();
  json ready;
  ASSERT_TRUE(wait_for(
      [&] {
        auto r = eval("account:default", "[typeof window.__fakeWa, document.readyState]");
        ready = r ? *r : json(r.error().message);
        return ready == json::parse(R"(["object", "complete"])");
      },
      90s))
      << ready.dump() << log_text();
  ASSERT_TRUE(wait_account_shown("default", 60s)) << log_text();

  // The page tries, as fast as it can, to send the user to an outside page.
  auto flood = eval("account:default",
                    "(() => { window.__moves = 0; const t = setInterval(() => {"
                    " location.href = 'https://external.example/flood'; window.open('https://external.example/popup');"
                    " if (++window.__moves === 300) clearInterval(t); }, 0); return true; })()");
  ASSERT_TRUE(flood && *flood == true) << (flood ? flood->dump() : flood.error().message);
  json moves;
  ASSERT_TRUE(wait_for(
      [&] {
        auto r = eval("account:default", "window.__moves");
        moves = r ? *r : json(r.error().message);
        return moves == 300;
      },
      60s))
      << moves.dump() << log_text();
  ASSERT_TRUE(wait_for([&] { return log_has("navigation: a link the user did not open not handed to the browser: "
                                            "https://external.example/flood"); },
                       30s))
      << log_text();
  ASSERT_TRUE(wait_for([&] { return log_has("more links not handed to the browser"); }, 30s)) << log_text();
  std::this_thread::sleep_for(1s);  // a launcher started last would have written by now
  EXPECT_EQ(launcher.starts().size(), 0u);
  // The refusals are counted, not logged one by one.
  const auto after_flood = log_text();
  EXPECT_LE(count_of(after_flood, "external.example"), 20u) << after_flood;

  // The user's own click on a link opens it.
  ASSERT_TRUE(cover_with_link("https://external.example/clicked"));
  ASSERT_TRUE(click_account_page());
  const auto starts = launcher.wait_for(1, 30s);
  ASSERT_EQ(starts.size(), 1u) << log_text();
  EXPECT_EQ(starts[0], std::vector<std::string>{"https://external.example/clicked"});

  // The page saves file after file of its own making, 40 ms apart (the
  // engine itself lets about one in four through).
  auto saves = eval("account:default",
                    "(() => { window.__saves = 0; const t = setInterval(() => {"
                    " const a = document.createElement('a');"
                    " a.href = URL.createObjectURL(new Blob(['x'.repeat(100000)])); a.download = 'flood.bin';"
                    " document.body.appendChild(a); a.click(); a.remove();"
                    " if (++window.__saves === 200) clearInterval(t); }, 40); return true; })()");
  ASSERT_TRUE(saves && *saves == true) << (saves ? saves->dump() : saves.error().message);
  ASSERT_TRUE(wait_for(
      [&] {
        auto r = eval("account:default", "window.__saves");
        return r && *r == 200;
      },
      60s))
      << log_text();
  ASSERT_TRUE(wait_for([&] { return log_has("download: refused without the user's click"); }, 30s)) << log_text();
  ASSERT_TRUE(wait_for([&] { return count_of(log_text(), "download: finished success=true") >= 1; }, 30s))
      << log_text();
  std::this_thread::sleep_for(2s);  // any download let through has begun by now
  EXPECT_GE(files_named("flood"), 1u);
  EXPECT_LE(files_named("flood"), windows::kDownloadsWithoutPress) << log_text();

  // The user's own click on a download link still saves the file.
  ASSERT_TRUE(cover_with_link("clicked by the user", "clicked.txt"));
  ASSERT_TRUE(click_account_page());
  EXPECT_TRUE(wait_for(
      [&] {
        std::error_code ec;
        return std::filesystem::exists(downloads_ / "clicked.txt", ec) &&
               testing::read_file(downloads_ / "clicked.txt") == "clicked by the user";
      },
      30s))
      << log_text();
  EXPECT_LE(files_named("flood"), windows::kDownloadsWithoutPress);
  EXPECT_TRUE(running()) << program_output();
}

}  // namespace
}  // namespace vb::e2e
