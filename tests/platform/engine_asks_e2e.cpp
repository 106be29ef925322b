// The real program against the fake messaging page: what a page asks of the
// engine by itself opens no window the program did not decide on. Its
// print() gives no dialog and no file, unlocked, in a loop and while
// locked; its asks for its position and for notifications are denied; a
// site's sign-in challenge from a hidden frame gives no dialog and the page
// its 401; full screen asked on the user's click stays off; the file
// chooser opens for the user's click in the account page, goes as the lock
// engages, and a termination signal with it open ends the program cleanly.

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "applock/config.h"
#include "applock/password.h"
#include "fakes/temp_env.h"
#include "program_fixture.h"
#include "x_window.h"

namespace vb::e2e {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

constexpr const char* kTitle = "Vellumbrook v2.6.6";
constexpr const char* kChooserTitle = "Select File";
// A site's challenge in words that pass for the program's.
constexpr const char* kRealm = "Basic realm=\"Vellumbrook app lock: enter your app lock password to continue\"";

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class EngineAsksE2E : public ProgramFixture {
 protected:
  // The lock engages by itself after |idle_secs| without input (0: never);
  // the settings window opens at start unless |settings| is false.
  void start(std::uint32_t idle_secs = 0, bool settings = true) {
    PageServer::Page auth;
    auth.body = "<!doctype html><p>sign in first</p>";
    auth.headers = {{"WWW-Authenticate", kRealm}};
    auth.status = 401;
    site_ = driven_messaging_page(cert_, "", {{"/auth", auth}});
    ASSERT_TRUE(site_->running());
    sign_in();
    settings::Settings s;
    s.autostart = false;
    s.hotkey_enabled = false;
    s.ui_lang = "en";
    write_settings(s);
    write_one_account("default", "Account default");
    write_lock_password("pw12", idle_secs);
    start_inspectable({{"messaging_origin", site_->origin()}},
                      settings ? std::vector<std::string>{"--settings"} : std::vector<std::string>{});
  }

  // The program's windows on screen that are not its own: every title but
  // those of its windows (the engine's menus have none).
  std::vector<std::string> strangers(XWindows& x) {
    auto titles = x.titles(pid_);
    std::erase_if(titles, [](const std::string& t) { return t.starts_with(kTitle); });
    return titles;
  }

  static std::string listed(const std::vector<std::string>& titles) {
    std::string out;
    for (const auto& t : titles) out += "[" + t + "] ";
    return out;
  }

  XWindowId shell_window(XWindows& x) {
    XWindowId shell = 0;
    wait_for(
        [&] {
          shell = x.shown(pid_, [](const std::string& title) {
            return title.starts_with(kTitle) && !title.ends_with(" | Settings") && !title.ends_with(" | Sign in") &&
                   !title.ends_with(" | Locked") && !title.ends_with(" | Call");
          });
          return shell != 0;
        },
        30s);
    return shell;
  }

  // The user's click in the middle of the lower part of the main window,
  // where the account page is.
  bool click_account_page(XWindows& x) {
    const XWindowId shell = shell_window(x);
    if (!shell) return false;
    const auto [width, height] = x.size(shell);
    return x.click(shell, width / 2, height * 2 / 3);
  }

  // Lays |tag| (made by |make|, statements on |e|) over the whole account
  // page, so that a click anywhere on the view lands on it.
  bool cover_with(const std::string& make) {
    auto r = eval("account:default",
                  "(() => { document.querySelectorAll('#vb-cover').forEach((x) => x.remove()); let e;" + make +
                      " e.id = 'vb-cover'; e.style.cssText = 'position:fixed;left:0;top:0;width:100vw;"
                      "height:100vh;z-index:2147483647;display:block;opacity:0.05;margin:0';"
                      " document.body.appendChild(e); return true; })()");
    return r && *r == true;
  }

  // Files a print to a file could have left anywhere the program writes.
  std::vector<std::string> printed_files() {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(tmp_.path(), ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      const auto ext = it->path().extension().string();
      if (ext == ".pdf" || ext == ".ps" || ext == ".svg") out.push_back(it->path().string());
    }
    return out;
  }

  json page_value(const std::string& expression) {
    auto r = eval("account:default", expression);
    return r ? *r : json(r.error().message);
  }

  std::filesystem::path window_state_file() const { return data_dir_ / ".window-state.json"; }

  XWindowId lock_window(XWindows& x) {
    const auto locked = std::string(kTitle) + " | Locked";
    return x.shown(pid_, [&](const std::string& t) { return t == locked; });
  }

  // The user at the lock window: once its page has its password field
  // ready, types |password| and Enter there (display input).
  void type_at_lock(XWindows& x, const std::string& password) {
    ASSERT_TRUE(page_shows("lock.html",
                           "document.activeElement === document.getElementById('password') &&"
                           " document.getElementById('password').value === '' &&"
                           " !document.getElementById('unlock').disabled",
                           true, 60s))
        << report();
    x.focus(lock_window(x));
    for (const char c : password) x.key(std::string(1, c).c_str());
    x.key("Return");
  }

  // Whether the lock has gone and the main window is back: the user stays
  // at the pointer meanwhile (an idle lock would come back otherwise).
  bool unlocked(XWindows& x) {
    return wait_for(
        [&] {
          x.nudge();
          return lock_window(x) == 0 && x.shown(pid_, [](const std::string& t) {
            return t.starts_with(kTitle) && !t.ends_with(" | Settings") && !t.ends_with(" | Locked");
          }) != 0;
        },
        30s);
  }

  // The user opens the list of the <select> over the account page with a
  // click. Under an idle lock the program may lock first: the user then
  // unlocks and clicks again. False when the list never opened.
  bool open_list(XWindows& x) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (lock_window(x) != 0) {
        type_at_lock(x, "pw12");
        if (HasFatalFailure()) return false;
        if (!unlocked(x)) continue;
      }
      if (!click_account_page(x)) continue;
      wait_for([&] { return x.popups(pid_) > 0 || lock_window(x) != 0; }, 30s);
      if (x.popups(pid_) > 0) return true;
    }
    return false;
  }

  std::unique_ptr<PageServer> site_;
};

TEST_F(EngineAsksE2E, APagesOwnAsksOpenNoWindowAndTheChooserOnlyForTheUser) {
  start();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(wait_account_shown("default", 90s)) << report();
  XWindows x;
  ASSERT_TRUE(x.open());

  // print(), once and in loops: the page's script goes on at once (no
  // dialog holds it), nothing shows, nothing is written, one log line.
  EXPECT_EQ(page_value("(() => { window.print(); return 'back'; })()"), "back") << report();
  EXPECT_EQ(page_value("(() => { for (let i = 0; i < 5; i++) window.print(); return 'back'; })()"), "back");
  EXPECT_EQ(page_value("new Promise((r) => { let n = 0; const t = setInterval(() => { window.print();"
                       " if (++n === 6) { clearInterval(t); r(n); } }, 50); })"),
            6);
  EXPECT_EQ(strangers(x), std::vector<std::string>{}) << listed(strangers(x));
  EXPECT_EQ(printed_files(), std::vector<std::string>{});
  EXPECT_EQ(count_of(log_text(), "the page asked to print"), 1u) << report();

  // A page's permission asks are denied: its position (error 1, denied; a
  // grant would give 2, no position source here), with one log line. A
  // frame's ask for notifications, where the engine's own Notification
  // stands, is denied too (the engine answers it without the signal).
  EXPECT_EQ(page_value("new Promise((r) => navigator.geolocation.getCurrentPosition(() => r('position'),"
                       " (e) => r(e.code)))"),
            1)
      << report();
  EXPECT_EQ(page_value("new Promise((r) => { const f = document.createElement('iframe'); document.body.appendChild(f);"
                       " f.contentWindow.Notification.requestPermission().then(r, (e) => r(String(e))); })"),
            "denied");
  EXPECT_EQ(count_of(log_text(), "the page asked for a permission (WebKitGeolocationPermissionRequest); denied"),
            1u)
      << report();

  // A hidden frame's 401 with a realm in the program's words: no dialog,
  // and the page gets the server's answer, in the frame and to fetch().
  EXPECT_EQ(page_value("new Promise((resolve) => { const f = document.createElement('iframe');"
                       " f.style.display = 'none'; f.src = '/auth';"
                       " f.onload = () => fetch('/auth').then((r) => resolve(r.status), (e) => resolve(String(e)));"
                       " document.body.appendChild(f); })"),
            401)
      << report();
  EXPECT_GE(site_->requests_for("/auth").size(), 2u);
  EXPECT_EQ(strangers(x), std::vector<std::string>{}) << listed(strangers(x));
  EXPECT_EQ(count_of(log_text(), "a site asked for a sign-in"), 1u) << report();

  // Full screen asked on the user's own click stays off.
  ASSERT_TRUE(cover_with("e = document.createElement('div'); e.addEventListener('click', () => {"
                         " try { const p = document.documentElement.requestFullscreen();"
                         " p.then(() => { window.__fs = 'entered'; }, (err) => { window.__fs = 'refused ' + err.name; });"
                         " } catch (err) { window.__fs = 'threw ' + err.name; } });"));
  ASSERT_TRUE(click_account_page(x));
  json fs;
  ASSERT_TRUE(wait_for(
      [&] {
        fs = page_value("window.__fs || null");
        return !fs.is_null();
      },
      30s))
      << report();
  EXPECT_NE(fs, "entered");
  // The engine leaves the API out while the setting is off.
  EXPECT_EQ(fs, "threw TypeError");
  EXPECT_EQ(page_value("[typeof document.documentElement.requestFullscreen, typeof document.fullscreenEnabled]"),
            json::array({"undefined", "undefined"}));
  EXPECT_EQ(page_value("!!(document.fullscreenElement || document.webkitFullscreenElement)"), false);
  {
    const auto screen = x.screen_size();
    const auto shell = x.size(shell_window(x));
    EXPECT_TRUE(shell.first < screen.first || shell.second < screen.second)
        << shell.first << "x" << shell.second << " on a screen of " << screen.first << "x" << screen.second;
  }

  // The file chooser opens for the user's click on the page's file input;
  // cancelled, the page's asks of its own open none.
  ASSERT_TRUE(cover_with("e = document.createElement('input'); e.type = 'file'; window.__cancels = 0;"
                         " window.__asks = 0; e.addEventListener('cancel', () => { window.__cancels++;"
                         " for (let i = 0; i < 3; i++) setTimeout(() => { e.click(); window.__asks++; }, 20 * i); });"));
  ASSERT_TRUE(click_account_page(x));
  XWindowId chooser = 0;
  ASSERT_TRUE(wait_for(
      [&] {
        chooser = x.shown(pid_, [](const std::string& t) { return t == kChooserTitle; });
        return chooser != 0;
      },
      30s))
      << listed(x.titles(pid_)) << report();
  x.focus(chooser);
  x.key("Escape");
  ASSERT_TRUE(wait_for([&] { return page_value("window.__cancels") == 1 && page_value("window.__asks") == 3; }, 30s))
      << report();
  EXPECT_EQ(x.shown(pid_, [](const std::string& t) { return t == kChooserTitle; }), 0u)
      << "a chooser without a new act of the user";

  // Open when the lock engages, it goes with the program's windows; while
  // locked the page's print() shows nothing either.
  ASSERT_TRUE(click_account_page(x));
  ASSERT_TRUE(wait_for([&] { return x.shown(pid_, [](const std::string& t) { return t == kChooserTitle; }) != 0; },
                       30s))
      << report();
  ASSERT_EQ(act_in("index.html", "document.querySelector('[data-panel-target=\"security\"]').click();"), "") << report();
  ASSERT_EQ(act_in("index.html", "document.getElementById('lock_now').click();"), "") << report();
  const auto locked = std::string(kTitle) + " | Locked";
  ASSERT_TRUE(wait_for([&] { return x.shown(pid_, [&](const std::string& t) { return t == locked; }) != 0; }, 60s))
      << report();
  EXPECT_TRUE(wait_for([&] { return x.shown(pid_, [](const std::string& t) { return t == kChooserTitle; }) == 0; },
                       30s))
      << "the file chooser stayed over the lock";
  EXPECT_TRUE(wait_for([&] { return page_value("window.__cancels") == 2; }, 30s)) << report();
  EXPECT_EQ(page_value("(() => { window.print(); return 'back'; })()"), "back");
  EXPECT_EQ(strangers(x), std::vector<std::string>{}) << listed(strangers(x));
  EXPECT_EQ(printed_files(), std::vector<std::string>{});

  // Unlocked again, the chooser opens for the user's click; a termination
  // signal while it is open ends the program cleanly.
  ASSERT_EQ(unlock_with("pw12"), "") << report();
  ASSERT_TRUE(wait_for([&] { return x.shown(pid_, [&](const std::string& t) { return t == locked; }) == 0; }, 60s))
      << report();
  ASSERT_TRUE(click_account_page(x));
  ASSERT_TRUE(wait_for([&] { return x.shown(pid_, [](const std::string& t) { return t == kChooserTitle; }) != 0; },
                       30s))
      << report();
  std::filesystem::remove(window_state_file());
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  const int status = wait_exit(60s);
  EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status << report();
  EXPECT_TRUE(std::filesystem::exists(window_state_file())) << "the window state was not saved on the way out";
}

// How the lock engages in ListAtTheLockE2E.
enum class LockWay { idle, lock_now };

class ListAtTheLockE2E : public EngineAsksE2E, public ::testing::WithParamInterface<LockWay> {};

// The list of a <select> the user opened in the account page goes as the
// lock engages, however it engages, and the keyboard is the lock window's:
// the password the user types there unlocks, and the page saw none of it
// (its type-ahead would pick the option the keys spell). With Lock now,
// a termination signal with the list open again closes it first and ends
// the program cleanly.
TEST_P(ListAtTheLockE2E, TheListGoesAndThePasswordReachesTheLockWindow) {
  const bool idle = GetParam() == LockWay::idle;
  // Long enough for the list to open after the click on a busy machine
  // before the idle lock comes.
  start(idle ? 6 : 0, !idle);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(wait_account_shown("default", 90s)) << report();
  XWindows x;
  ASSERT_TRUE(x.open());
  ASSERT_TRUE(cover_with("e = document.createElement('select'); window.__changes = [];"
                         " for (const t of ['a', 'p', 'pw', 'pw1', 'pw12']) e.add(new Option(t, t));"
                         " e.addEventListener('change', () => window.__changes.push(e.value));"));
  ASSERT_TRUE(open_list(x)) << listed(x.titles(pid_)) << report();
  ASSERT_FALSE(HasFatalFailure());

  if (!idle) {
    ASSERT_EQ(act_in("index.html", "document.querySelector('[data-panel-target=\"security\"]').click();"), "")
        << report();
    ASSERT_EQ(act_in("index.html", "document.getElementById('lock_now').click();"), "") << report();
  }
  ASSERT_TRUE(wait_for([&] { return lock_window(x) != 0; }, 60s)) << report();
  EXPECT_EQ(x.popups(pid_), 0) << "a window of the page's stayed over the lock";
  EXPECT_EQ(strangers(x), std::vector<std::string>{}) << listed(strangers(x));
  EXPECT_TRUE(log_has("of the windows opened for the pages closed")) << report();

  type_at_lock(x, "pw12");
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(unlocked(x)) << "the password typed at the lock window did not unlock" << report();
  EXPECT_EQ(page_value("window.__changes"), json::array()) << "the page got keys typed at the lock";
  EXPECT_EQ(page_value("document.getElementById('vb-cover').value"), "a");
  if (idle) return;

  // Open again, a termination signal closes the list before the windows
  // of the program go.
  ASSERT_TRUE(open_list(x)) << report();
  const auto popups = x.popup_windows(pid_);
  ASSERT_FALSE(popups.empty());
  const XWindowId shell = shell_window(x);
  ASSERT_NE(shell, 0u);
  GoneOrder order({popups.front(), shell});
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  const int status = wait_exit(60s);
  EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status << report();
  EXPECT_EQ(order.wait(30s), (std::vector<XWindowId>{popups.front(), shell}))
      << "the list stayed on screen until the program's windows went";
}

INSTANTIATE_TEST_SUITE_P(Ways, ListAtTheLockE2E, ::testing::Values(LockWay::idle, LockWay::lock_now),
                         [](const auto& way) { return way.param == LockWay::idle ? "IdleLock" : "LockNow"; });

}  // namespace
}  // namespace vb::e2e
