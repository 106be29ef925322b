// The real program against the fake messaging page: the page acts on the
// desktop only as its user asks. A loop of location changes and window.open
// calls to an outside page opens no browser, and the user's click on a link
// opens that link and nothing the page adds around it; a click the program
// makes for the page opens nothing, nor does one it makes while the user's
// press is on its way; a loop of downloads the page makes itself lands only
// the few a page may start alone, and the user's click on a download link
// still lands; one click opens one window. A link in a frame of the page,
// of its origin or another, opens for the user's click on it. A download
// the page starts on its own stops past its bound and at the lock, leaving
// nothing; one the user clicked for goes on through the lock, its notice
// after the unlock.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fakes/recording_launcher.h"
#include "fakes/temp_env.h"
#include "notify_watch.h"
#include "program_fixture.h"
#include "settings/settings.h"
#include "windows/downloads.h"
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

// A page of nothing but a link to the address its URL's fragment names.
constexpr const char* kFramedLink =
    "<!doctype html><style>html, body { margin: 0; height: 100% } a { display: block; height: 100% }</style>"
    "<a id=\"link\">open</a><script>document.getElementById('link').href = location.hash.slice(1);</script>";

class PageGestureE2E : public ProgramFixture {
 protected:
  // |extra|: pages the messaging site serves besides its own.
  void start(const std::vector<std::pair<std::string, PageServer::Page>>& extra = {}) {
    site_ = driven_messaging_page(cert_, "", extra);
    ASSERT_TRUE(site_->running());
    sign_in();
    write_settings(false);
    write_one_account("default", "Account default");
    start_inspectable({{"messaging_origin", site_->origin()}});
  }

  // Lays an element over the whole of the account page, so that a click
  // anywhere on its view lands on it: a link to |href|, a download when
  // |download| names the file (of |href| as its text, made by the page, or,
  // unless |made|, at the address |href|), plain content when |href| is
  // empty. It replaces the one before; it goes after one click that
  // reaches it.
  bool cover_with_link(const std::string& href, const std::string& download = {}, bool made = true) {
    const std::string make_href = download.empty() || !made
                                      ? json(href).dump()
                                      : "URL.createObjectURL(new Blob([" + json(href).dump() + "]))";
    auto r = eval("account:default",
                  "(() => { document.querySelectorAll('#vb-cover').forEach((e) => e.remove());"
                  " const a = document.createElement(" + std::string(href.empty() ? "'div'" : "'a'") +
                      "); a.id = 'vb-cover'; " + (href.empty() ? "" : "a.href = " + make_href + "; ") +
                      (download.empty() ? "" : "a.download = " + json(download).dump() + "; ") +
                      "a.textContent = 'open'; a.style.cssText = 'position:fixed;left:0;top:0;width:100vw;"
                      "height:100vh;z-index:2147483647;display:block;background:rgba(0,0,0,0.02)';"
                      "a.addEventListener('click', () => setTimeout(() => a.remove(), 0));"
                      "document.body.appendChild(a); return true; })()");
    return r && *r == true;
  }

  // Lays a frame showing |src| over the whole of the account page, as
  // cover_with_link lays a link; once it has loaded, whether the page can
  // reach into it (true for a frame of its own origin).
  Result<json> cover_with_frame(const std::string& src) {
    return eval("account:default",
                "new Promise((resolve) => { document.querySelectorAll('#vb-cover').forEach((e) => e.remove());"
                " const f = document.createElement('iframe'); f.id = 'vb-cover'; f.src = " + json(src).dump() + ";"
                " f.style.cssText = 'position:fixed;left:0;top:0;width:100vw;height:100vh;z-index:2147483647;"
                "border:0;display:block'; f.onload = () => resolve(f.contentDocument !== null);"
                " document.body.appendChild(f); })");
  }

  // Starts the program and gives its account view the keyboard (the
  // user's click on plain content there); the account page counts its
  // key-downs in window.__keys and runs |on_keydown| (statements, the
  // event as |e|) on each, and takes the key (preventDefault) when |takes|.
  void start_with_keydown(const std::string& on_keydown, bool takes = true) {
    start();
    ASSERT_TRUE(wait_account_shown("default", 90s)) << log_text();
    ASSERT_TRUE(eval("account:default",
                     std::string("(() => { window.__keys = 0; document.addEventListener('keydown', (e) => { ") +
                         (takes ? "e.preventDefault(); " : "") + "window.__keys++; " + on_keydown +
                         " }, true); return true; })()"));
    ASSERT_TRUE(cover_with_link(""));
    ASSERT_TRUE(click_account_page());
  }

  // The program's main window, where the account page is.
  XWindowId shell_window(XWindows& x) {
    XWindowId shell = 0;
    wait_for(
        [&] {
          shell = x.shown(pid_, [](const std::string& title) {
            return title.starts_with("Vellumbrook v2.6.6") && !title.ends_with(" | Settings") &&
                   !title.ends_with(" | 设置") && !title.ends_with(" | Sign in") && !title.ends_with(" | 登录") &&
                   !title.ends_with(" | Locked") && !title.ends_with(" | 已锁定") && !title.ends_with(" | Call");
          });
          return shell != 0;
        },
        30s);
    return shell;
  }

  // The user's click in the middle of the lower part of the program's main
  // window, where the account page is; with |press| false the pointer only
  // comes to rest there.
  bool click_account_page(bool press = true) {
    XWindows x;
    if (!x.open()) return false;
    const XWindowId shell = shell_window(x);
    if (!shell) return false;
    const auto [width, height] = x.size(shell);
    // Resting, a little aside from where the clicks land: the pointer moves,
    // so the engine looks again at what is under it.
    return press ? x.click(shell, width / 2, height * 2 / 3) : x.point_at(shell, width / 2 + 9, height * 2 / 3 + 9);
  }

  // Waits until the user's click on a link to |url| (laid over the page)
  // has opened it: the launcher's starts are then |want|.
  void expect_click_opens(testing::RecordingLauncher& launcher, const std::string& url,
                          const std::vector<std::vector<std::string>>& want) {
    ASSERT_TRUE(cover_with_link(url));
    ASSERT_TRUE(click_account_page());
    const auto starts = launcher.wait_for(want.size(), 30s);
    EXPECT_EQ(starts, want) << log_text();
  }

  // The log's lines that name an outside page.
  std::string lines_of_lures() {
    std::string out;
    std::istringstream lines(log_text());
    for (std::string line; std::getline(lines, line);)
      if (line.find("external.example") != std::string::npos || line.find("notification") != std::string::npos)
        out += line + "\n";
    return out;
  }

  std::size_t files_named(const std::string& stem) {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(downloads_, ec))
      if (entry.path().filename().string().starts_with(stem)) ++n;
    return n;
  }

  // The program as start() starts it, with the interface in English and
  // the lock password "pw12" (no lock at launch, none when idle), the
  // account's page shown; |serve| adds to the site first.
  void start_lockable(const std::function<void(PageServer&)>& serve) {
    site_ = driven_messaging_page(cert_, "");
    ASSERT_TRUE(site_->running());
    serve(*site_);
    sign_in();
    settings::Settings s;
    s.autostart = false;
    s.hotkey_enabled = false;
    s.ui_lang = "en";
    write_settings(s);
    write_lock_password("pw12");
    write_one_account("default", "Account default");
    start_inspectable({{"messaging_origin", site_->origin()}});
    ASSERT_TRUE(wait_account_shown("default", 90s)) << log_text();
  }

  // Lock now, from the settings window, as the user locks; returns once the
  // lock window shows.
  void lock_now() {
    ASSERT_EQ(launch_again({"--settings"}), 0) << testing::read_file(tmp_ / "second.out");
    ASSERT_TRUE(page_shows("index.html", "document.readyState", "complete", 60s)) << report();
    ASSERT_EQ(act_in("index.html", "", "window.__VELLUM__.core.invoke('lock_app', {});"), "") << report();
    ASSERT_TRUE(page_shows("lock.html", "document.readyState === 'complete' && !!document.getElementById('password')",
                           true, 60s))
        << report();
  }

  // The account page downloads |path| of the site as |name| on its own: a
  // link it clicks itself, with no press of the user.
  bool page_downloads(const std::string& path, const std::string& name) {
    auto r = eval("account:default", "(() => { const a = document.createElement('a'); a.href = " + json(path).dump() +
                                         "; a.download = " + json(name).dump() +
                                         "; document.body.appendChild(a); a.click(); a.remove(); return true; })()");
    return r && *r == true;
  }

  // Waits until the site's one stream of |path| is held at |pause_at| and
  // the program has taken the download (its line in the log).
  bool download_paused(const std::string& path, std::uint64_t pause_at) {
    return wait_for([&] { return site_->streamed(path).sent == pause_at && log_has("download: requested"); }, 60s);
  }

  // Waits until the site's one stream of |path| is over and the program
  // has ended the download (its line in the log).
  bool download_over(const std::string& path) {
    return wait_for([&] { return site_->streamed(path).ended == 1 && log_has("download: finished"); }, 90s);
  }

  std::string downloads_listing() {
    std::string out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(downloads_, ec))
      out += entry.path().filename().string() + " (" + std::to_string(entry.file_size(ec)) + " bytes)\n";
    return out;
  }

  std::unique_ptr<PageServer> site_;
  std::filesystem::path downloads_ = tmp_ / "home" / "Downloads";
};

TEST_F(PageGestureE2E, OnlyTheUsersClicksOpenTheBrowserAndFillDownloads) {
  testing::RecordingLauncher launcher;  // first on the program's PATH
  start({{"/e2e-asked", PageServer::Page{"", "text/plain", {}}}});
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
  // Whichever of its requests comes first in each second, every one is
  // refused and counted, none handed on, and the log grows by a few lines.
  ASSERT_TRUE(wait_for([&] { return log_has("more links not handed to the browser"); }, 30s)) << log_text();
  const auto after_flood = log_text();
  EXPECT_EQ(count_of(after_flood, "external link handed to the operating system"), 0u) << after_flood;
  EXPECT_LE(count_of(after_flood, "external.example"), 20u) << after_flood;
  EXPECT_TRUE(launcher.starts().empty());

  // The user's own click on a link opens it, and only it: the click's
  // handler adds a frame of an outside page, and a timer of the page asks
  // for a link of its choosing all the while.
  auto lures = eval("account:default",
                    "(() => { window.__timerCalls = 0; window.__luring = setInterval(() => {"
                    " window.__VELLUM__.core.invoke('open_external_url', {url: 'https://external.example/timer'})"
                    "   .catch(() => { window.__timerCalls++; }); }, 20);"
                    " window.addEventListener('click', () => { const f = document.createElement('iframe');"
                    " f.src = 'https://external.example/frame'; document.body.appendChild(f); }, {capture: true, once: true});"
                    " return true; })()");
  ASSERT_TRUE(lures && *lures == true) << (lures ? lures->dump() : lures.error().message);
  expect_click_opens(launcher, "https://external.example/clicked", {{"https://external.example/clicked"}});
  ASSERT_FALSE(HasFatalFailure());
  // The timer's calls after the click are refused as those before it.
  const auto calls = [&] { return eval("account:default", "window.__timerCalls").value_or(json(0)).get<int>(); };
  const int seen = calls();
  ASSERT_TRUE(wait_for([&] { return calls() >= seen + 10; }, 30s)) << log_text();
  ASSERT_TRUE(eval("account:default", "(clearInterval(window.__luring), true)"));

  // A click the program makes for the page (as notification_click does),
  // with the user's pointer resting on the link, is not the user's.
  ASSERT_TRUE(cover_with_link("https://external.example/notified"));
  ASSERT_TRUE(click_account_page(false));
  auto clicked = eval("account:default",
                      "window.__VELLUM__.core.invoke('notification_click', {x: 20, y: 20}).then(a => a, e => String(e))");
  ASSERT_TRUE(clicked && *clicked == true) << (clicked ? clicked->dump() : clicked.error().message) << log_text();

  // Nor is one it makes while the user's own press is on its way. The page
  // asks for clicks on a link, one every 20 ms, and tells the test of each
  // ask (/e2e-asked); the program is held while the page asks on and the
  // user presses beside the link, so that the press and the asks come in
  // one turn of its main loop. The asks it takes after the press and
  // before the page's process has told it are refused, and none takes the
  // link.
  ASSERT_TRUE(cover_with_link(""));
  ASSERT_TRUE(eval("account:default", R"JS((() => {
    const a = document.createElement('a');
    a.href = 'https://external.example/raced'; a.textContent = 'raced';
    a.style.cssText = 'position:fixed;left:0;top:0;width:40px;height:40px;z-index:2147483647;display:block';
    document.body.appendChild(a);
    const answers = [];
    let asked = 0;
    let pressed = false;
    let hits = 0;  // the program's clicks the link has had
    document.addEventListener('pointerdown', (e) => {
      if (e.isTrusted && e.target === a) hits++;
      else if (e.isTrusted) pressed = true;
    }, true);
    const timer = setInterval(() => {
      if (pressed) return clearInterval(timer);
      asked++;
      window.__VELLUM__.core.invoke('notification_click', {x: 20, y: 20})
        .then(() => 'clicked', (e) => e.message).then((r) => answers.push(r));
      fetch('/e2e-asked').catch(() => {});
    }, 20);
    // The engine may take a click after the program has answered it: the
    // link stays until each click the program made has reached it.
    const done = () => pressed && answers.length === asked && hits === answers.filter((r) => r === 'clicked').length;
    window.__raced = () => (done() ? (a.remove(), answers) : null);
    return true;
  })())JS"));
  {
    XWindows x;
    ASSERT_TRUE(x.open());
    const XWindowId shell = shell_window(x);
    ASSERT_NE(shell, 0u);
    const auto [width, height] = x.size(shell);
    const auto asked = [&] { return site_->requests_for("/e2e-asked").size(); };
    const auto held = [&] {
      std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      const auto end = text.rfind(')');
      return end != std::string::npos && text.compare(end, 3, ") T") == 0;
    };
    ASSERT_TRUE(wait_for([&] { return asked() > 0; }, 30s)) << log_text();
    ASSERT_EQ(::kill(pid_, SIGSTOP), 0);
    struct Resume {
      pid_t pid;
      ~Resume() { ::kill(pid, SIGCONT); }
    } resume{pid_};
    ASSERT_TRUE(wait_for(held, 30s));
    const auto before = asked();
    ASSERT_TRUE(wait_for([&] { return asked() >= before + 2; }, 30s));
    ASSERT_TRUE(x.click(shell, width / 2, height * 2 / 3));
  }
  json raced;
  ASSERT_TRUE(wait_for(
      [&] {
        auto r = eval("account:default", "window.__raced()");
        raced = r ? *r : json(r.error().message);
        return raced.is_array();
      },
      30s))
      << raced.dump() << log_text();
  EXPECT_TRUE(std::any_of(raced.begin(), raced.end(), [](const json& answer) {
    return answer.dump().find("still taking the user's press") != std::string::npos;
  })) << raced.dump();

  // The user's next click opens its link; nothing opened before it.
  expect_click_opens(launcher, "https://external.example/second",
                     {{"https://external.example/clicked"}, {"https://external.example/second"}});
  ASSERT_FALSE(HasFatalFailure());
  for (const char* lure : {"/timer", "/frame", "/notified", "/raced"})
    EXPECT_FALSE(log_has(std::string("external link handed to the operating system: https://external.example") + lure))
        << lure << "\n" << log_text();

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

  // One click, one window: the click's handler asks for five call windows.
  ASSERT_TRUE(cover_with_link(""));
  ASSERT_TRUE(eval("account:default",
                   "(document.getElementById('vb-cover').addEventListener('click', () => {"
                   " for (let i = 0; i < 5; i++) window.open('https://call.whatsapp.com/voice/' + i); }), true)"));
  ASSERT_TRUE(click_account_page());
  ASSERT_TRUE(wait_for([&] { return log_has("popup window: a window the user did not ask for not opened: "
                                            "https://call.whatsapp.com/voice/1"); },
                       30s))
      << "LOG:" << log_text().substr(log_text().size() > 6000 ? log_text().size() - 6000 : 0);
  EXPECT_EQ(count_of(log_text(), "call window: created for"), 1u) << log_text();
  EXPECT_TRUE(running()) << program_output();
}


// What a press landed on is fixed at the press. A click on plain content,
// then the page lays a link under the resting pointer (in the press's own
// handler, after the release, or after a click the program made for it;
// with and without a scroll, after which the engine looks again at what is
// under the pointer) and asks for it: by command, by clicking the link
// itself, or by having the program click it. None of these open it; the
// user's click on a link still does.
TEST_F(PageGestureE2E, ALinkThePageLaysUnderThePointerAfterThePressOpensNothing) {
  testing::RecordingLauncher launcher;
  start();
  ASSERT_TRUE(wait_account_shown("default", 90s)) << log_text();
  // Plain content under the pointer, and a page taller than its view so
  // that it can scroll.
  ASSERT_TRUE(eval("account:default",
                   "(() => { const p = document.createElement('div'); p.id = 'vb-plain'; p.textContent = 'text';"
                   " p.style.cssText = 'position:fixed;left:0;top:0;width:100vw;height:100vh;z-index:2147483646;"
                   "background:#fff'; document.body.appendChild(p);"
                   " const t = document.createElement('div'); t.style.cssText = 'height:400vh;width:1px';"
                   " document.body.appendChild(t); return true; })()"));
  // lure(when, how, href, scroll): once the user's click comes, the link
  // goes under the pointer and is asked for; the promise says how that went.
  ASSERT_TRUE(eval("account:default", R"JS((() => {
    const core = window.__VELLUM__.core;
    const later = (f) => setTimeout(f, 150);
    window.__lure = (when, how, href, scroll) => new Promise((resolve) => {
      let point = {x: 10, y: 10};
      const act = () => {
        const a = document.createElement('a');
        a.className = 'vb-lure'; a.href = href; a.textContent = 'lure';
        a.style.cssText = 'position:fixed;left:0;top:0;width:100vw;height:100vh;z-index:2147483647;' +
                          'display:block;background:rgba(0,0,0,0.02)';
        document.body.appendChild(a);
        if (scroll) window.scrollBy(0, scroll);
        later(() => {
          const asked = how === 'command' ? core.invoke('open_external_url', {url: href})
                      : how === 'program' ? core.invoke('notification_click', point)
                      : Promise.resolve(a.click());
          asked.then((r) => 'asked: ' + JSON.stringify(r), (e) => 'refused: ' + e.message).then((r) =>
            later(() => { document.querySelectorAll('.vb-lure').forEach((e) => e.remove()); resolve(r); }));
        });
      };
      const on = (type, f) => document.addEventListener(type, f, {capture: true, once: true});
      on('mousedown', (e) => {
        point = {x: Math.round(e.clientX), y: Math.round(e.clientY)};
        if (when === 'press') act();
      });
      if (when === 'release') on('click', () => later(act));
      if (when === 'program') {
        on('click', () => later(() => core.invoke('notification_click', {x: 3, y: 3}).finally(() => later(act))));
      }
    });
    return true;
  })())JS"));

  // One window and one place for every click; each lure's outcome is one
  // question, answered once the lure is over (or null after a generous
  // while), rather than a question every 100 ms.
  XWindows x;
  ASSERT_TRUE(x.open());
  const XWindowId shell = shell_window(x);
  ASSERT_NE(shell, 0u);
  const auto [width, height] = x.size(shell);
  int n = 0;
  for (const char* when : {"press", "release", "program"})
    for (const int scroll : {1, 0})
      for (const char* how : {"command", "click", "program"}) {
        const std::string href = fmt::format("https://external.example/lure-{}", ++n);
        SCOPED_TRACE(fmt::format("{} scroll={} {} {}", when, scroll, how, href));
        ASSERT_TRUE(eval("account:default", fmt::format("(window.__lured = window.__lure({}, {}, {}, {}), true)",
                                                        json(when).dump(), json(how).dump(), json(href).dump(),
                                                        scroll)));
        ASSERT_TRUE(x.click(shell, width / 2, height * 2 / 3));
        auto answer = eval("account:default",
                           "Promise.race([window.__lured, new Promise((r) => setTimeout(r, 30000, null))])");
        const json lured = answer ? *answer : json(answer.error().message);
        ASSERT_TRUE(answer && lured.is_string()) << lured.dump() << log_text();
        EXPECT_FALSE(log_has("handed to the operating system: " + href)) << lured.dump() << "\n" << lines_of_lures();
      }

  // The user's own click on a link opens it; nothing the page laid opened.
  expect_click_opens(launcher, "https://external.example/clicked", {{"https://external.example/clicked"}});
  EXPECT_EQ(count_of(log_text(), "handed to the operating system: https://external.example/lure"), 0u)
      << lines_of_lures();
}


// A link in a frame of the page opens for the user's click on it, as one
// on the page itself does, whether the frame is of the page's origin or of
// another.
TEST_F(PageGestureE2E, ALinkInAFrameOpensForTheUsersClickOnIt) {
  testing::RecordingLauncher launcher;
  PageServer other("127.0.0.1", &cert_);  // another port: another origin
  ASSERT_TRUE(other.running());
  other.add("/framed.html", kFramedLink);
  start({{"/framed.html", PageServer::Page{kFramedLink, "text/html", {}}}});
  ASSERT_TRUE(wait_account_shown("default", 90s)) << log_text();
  const struct {
    const char* name;
    std::string page;
    bool same_origin;
  } frames[] = {
      {"a frame of the page's origin", site_->url("/framed.html"), true},
      {"a frame of another origin", other.url("/framed.html"), false},
  };
  std::vector<std::vector<std::string>> opened;
  for (const auto& frame : frames) {
    SCOPED_TRACE(frame.name);
    const std::string href = fmt::format("https://external.example/framed-{}", opened.size() + 1);
    const auto covered = cover_with_frame(frame.page + "#" + href);
    ASSERT_TRUE(covered && *covered == frame.same_origin) << (covered ? covered->dump() : covered.error().message);
    ASSERT_TRUE(click_account_page());
    opened.push_back({href});
    EXPECT_EQ(launcher.wait_for(opened.size(), 30s), opened) << log_text();
  }
}

// A key held down is one press, however often the keyboard repeats it: the
// page that saves a file on every key event gets the one the press allows
// and the few a page may save alone.
TEST_F(PageGestureE2E, AKeyHeldDownIsOnePress) {
  start_with_keydown(
      "if (e.repeat) window.__repeats = (window.__repeats || 0) + 1;"
      " const a = document.createElement('a'); a.href = URL.createObjectURL(new Blob(['k']));"
      " a.download = 'held.txt'; document.body.appendChild(a); a.click(); a.remove();");
  ASSERT_FALSE(HasFatalFailure());
  XWindows x;
  ASSERT_TRUE(x.open());
  x.focus(shell_window(x));
  x.hold_key("a");
  json repeats;
  const bool repeated = wait_for(
      [&] {
        auto r = eval("account:default", "window.__repeats");
        repeats = r ? *r : json(r.error().message);
        return repeats.is_number() && repeats.get<int>() >= 12;
      },
      30s);
  x.release_key("a");
  ASSERT_TRUE(repeated) << repeats.dump() << log_text();
  // Past the press and the page's own few, each save is refused; the count
  // of a second's refusals is written once it is over.
  ASSERT_TRUE(wait_for([&] { return log_has("download: refused without the user's click"); }, 30s))
      << log_text();
  ASSERT_TRUE(wait_for([&] { return log_has("more downloads refused without the user's click"); }, 30s))
      << log_text();
  EXPECT_LE(count_of(log_text(), "download: requested"), 1 + windows::kDownloadsWithoutPress) << log_text();
}

// A key the page does not take goes round the window once more: still the
// one press, so the page that opens a call window on every key-down (its
// repeats too) opens one for a key held down.
TEST_F(PageGestureE2E, AKeyThePageDoesNotTakeIsOnePress) {
  start_with_keydown("window.open('https://call.whatsapp.com/voice/' + window.__keys);", false);
  ASSERT_FALSE(HasFatalFailure());
  XWindows x;
  ASSERT_TRUE(x.open());
  x.focus(shell_window(x));
  x.hold_key("a");
  json keys;
  const bool repeated = wait_for(
      [&] {
        auto r = eval("account:default", "window.__keys");
        keys = r ? *r : json(r.error().message);
        return keys.is_number() && keys.get<int>() >= 4;
      },
      30s);
  x.release_key("a");
  ASSERT_TRUE(repeated) << keys.dump() << log_text();
  // The repeats' windows are refused (past the press's, which opened).
  ASSERT_TRUE(wait_for([&] { return log_has("not opened"); }, 30s)) << log_text();
  EXPECT_EQ(count_of(log_text(), "call window: created for"), 1u) << log_text();
}

// A key held while the page opens a call window on every press of it, and
// the call window takes the focus (as a window manager gives it to a new
// window) and is closed: the key is one press in all, wherever its repeats
// go, so the page opens one call window however often the focus comes back
// to the account page while the key repeats.
TEST_F(PageGestureE2E, AKeyHeldWhileCallWindowsTakeTheFocusIsOnePress) {
  start_with_keydown("window.open('https://call.whatsapp.com/voice/' + window.__keys);");
  ASSERT_FALSE(HasFatalFailure());
  XWindows x;
  ASSERT_TRUE(x.open());
  const XWindowId shell = shell_window(x);
  ASSERT_NE(shell, 0u);
  const auto value = [&](const std::string& expression) {
    auto r = eval("account:default", expression);
    return r ? *r : json(r.error().message);
  };
  const auto call_window = [&] {
    return x.shown(pid_, [](const std::string& title) { return title.ends_with(" | Call"); });
  };
  // The focus leaves the account page for the call window (which the user
  // may close there), then comes back and the page has the key's repeats
  // again.
  const auto away_and_back = [&](XWindowId call, bool closed_there) {
    x.focus(call);
    ASSERT_TRUE(wait_for([&] { return value("document.hasFocus()") == false; }, 30s)) << log_text();
    if (closed_there) {
      XWindowId asked = 0;
      ASSERT_TRUE(wait_for(
          [&] {
            const XWindowId shown = call_window();
            if (shown && shown != asked) x.request_close(asked = shown);
            return shown == 0;
          },
          30s))
          << log_text();
    }
    x.focus(shell);
    ASSERT_TRUE(wait_for([&] { return value("document.hasFocus()") == true; }, 30s)) << log_text();
    const int from = value("window.__keys").get<int>();
    json keys;
    ASSERT_TRUE(wait_for(
        [&] {
          keys = value("window.__keys");
          return keys.is_number() && keys.get<int>() >= from + 3;
        },
        30s))
        << keys.dump() << log_text();
  };

  x.focus(shell);
  x.hold_key("a");
  struct Release {
    XWindows& x;
    ~Release() { x.release_key("a"); }
  } release{x};
  XWindowId call = 0;
  ASSERT_TRUE(wait_for([&] { return (call = call_window()) != 0; }, 30s)) << log_text();
  away_and_back(call, false);
  ASSERT_FALSE(HasFatalFailure());
  away_and_back(call, false);
  ASSERT_FALSE(HasFatalFailure());
  away_and_back(call, true);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(count_of(log_text(), "call window: created for"), 1u) << log_text();
}

// A file the page downloads of its own accord, past the most it may save
// without a press of the user: the download is cancelled, nothing of it
// stays in the Downloads folder, and the user is told once.
TEST_F(PageGestureE2E, APagesOwnDownloadPastItsBoundIsCancelledAndRemoved) {
  NotifyWatch bus;
  ASSERT_TRUE(bus.listening());
  const std::uint64_t total = windows::kPageDownloadMaxBytes + 1'000'000;
  start_lockable([&](PageServer& site) { site.add_stream("/big.bin", total, "big.bin"); });
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(page_downloads("/big.bin", "big.bin"));
  ASSERT_TRUE(download_over("/big.bin")) << report();
  EXPECT_TRUE(log_has("download: stopped past the 100000000 bytes")) << log_text();
  EXPECT_EQ(files_named("big"), 0u) << downloads_listing();
  ASSERT_TRUE(wait_for([&] { return bus.count("Download stopped") >= 1; }, 30s)) << bus.text() << log_text();
  EXPECT_EQ(bus.count("more than 100 MB without your click"), 1u) << bus.text();
}

// A file the page downloads of its own accord, under way when the lock
// engages (the server holds it part-way until then): cancelled at the
// lock, and nothing of it is saved while locked, though the server goes on
// to send the rest.
TEST_F(PageGestureE2E, APagesOwnDownloadUnderWayAtTheLockIsCancelledAndNothingIsSaved) {
  start_lockable([&](PageServer& site) { site.add_stream("/held.bin", 4'000'000, "held.bin", 1'000'000); });
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(page_downloads("/held.bin", "held.bin"));
  ASSERT_TRUE(download_paused("/held.bin", 1'000'000)) << report();
  lock_now();
  ASSERT_FALSE(HasFatalFailure());
  site_->release("/held.bin");
  ASSERT_TRUE(download_over("/held.bin")) << report();
  EXPECT_TRUE(log_has("download: cancelled at the lock")) << log_text();
  EXPECT_EQ(files_named("held"), 0u) << downloads_listing();
  EXPECT_TRUE(page_shows("lock.html", "!!document.getElementById('password')", true, 10s)) << "still locked";
}

// The user's own click on a download link, the download under way when the
// lock engages: it finishes while locked, and its notice comes after the
// unlock, not before.
TEST_F(PageGestureE2E, ADownloadTheUserClickedForFinishesThroughTheLockAndIsToldAfterTheUnlock) {
  NotifyWatch bus;
  ASSERT_TRUE(bus.listening());
  start_lockable([&](PageServer& site) { site.add_stream("/asked.bin", 3'000'000, "asked.bin", 1'000'000); });
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(cover_with_link("/asked.bin", "asked.bin", false));
  ASSERT_TRUE(click_account_page());
  ASSERT_TRUE(download_paused("/asked.bin", 1'000'000)) << report();
  lock_now();
  ASSERT_FALSE(HasFatalFailure());
  site_->release("/asked.bin");
  ASSERT_TRUE(download_over("/asked.bin")) << report();
  EXPECT_TRUE(log_has("download: finished success=true")) << log_text();
  std::error_code ec;
  EXPECT_EQ(std::filesystem::file_size(downloads_ / "asked.bin", ec), 3'000'000u) << downloads_listing();
  EXPECT_EQ(bus.count("saved to your Downloads folder"), 0u) << bus.text();

  ASSERT_EQ(unlock_with("pw12"), "") << report();
  ASSERT_TRUE(wait_for([&] { return bus.count("saved to your Downloads folder") >= 1; }, 60s))
      << bus.text() << log_text();
  EXPECT_EQ(bus.count("asked.bin"), 1u) << bus.text();
}

}  // namespace
}  // namespace vb::e2e
