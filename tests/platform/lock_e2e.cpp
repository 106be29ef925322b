// The app lock in the real program, driven as a user drives it: typing into
// the lock window (XTest), the idle lock engaging without input under Xvfb's
// screen-saver extension, the reset that removes the program's data,
// website data and keyring items and starts the program anew, the lock page
// that outlives its web process, and the close of the lock window on a
// desktop without a tray host.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "accounts/accounts_file.h"
#include "applock/config.h"
#include "applock/password.h"
#include "fakes/fake_cloud_api.h"
#include "fakes/temp_env.h"
#include "program_fixture.h"
#include "weston.h"
#include "x_window.h"

// Last: Xlib's macros would rename names of the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef Status

namespace vb::e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTitle = "Vellumbrook v2.6.6 | ";

// The test's own connection to the session's X server.
class X {
 public:
  X() : dpy_(XOpenDisplay(nullptr)) {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~X() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  X(const X&) = delete;
  X& operator=(const X&) = delete;
  [[nodiscard]] bool open() const { return dpy_ != nullptr; }

  struct Top {
    Window window = 0;
    pid_t pid = -1;
  };
  // |pattern| is a whole title, or a title's beginning followed by "*", which
  // then also refuses the lock, sign-in and settings titles in either
  // language (the shell's title carries the account's profile name once its
  // page has reported one).
  static bool title_matches(const std::string& title, const std::string& pattern) {
    if (!pattern.ends_with('*')) return title == pattern;
    const auto prefix = pattern.substr(0, pattern.size() - 1);
    for (const char* other : {"| Locked", "| 已锁定", "| Sign in", "| 登录", "| Settings", "| 设置"})
      if (title.ends_with(other)) return false;
    return title.starts_with(prefix);
  }
  // The top-level window titled |title| (see title_matches), of |pid| (or,
  // with |other_than|, of any process but |pid|).
  std::optional<Top> find(const std::string& title, pid_t pid, bool other_than = false) {
    Window root_ret = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    std::optional<Top> out;
    if (!XQueryTree(dpy_, DefaultRootWindow(dpy_), &root_ret, &parent, &children, &n)) return out;
    for (unsigned i = 0; i < n && !out; ++i) {
      if (!title_matches(title_of(children[i]), title)) continue;
      const pid_t owner = pid_of(children[i]);
      if (other_than ? owner != pid && owner > 0 : owner == pid) out = Top{children[i], owner};
    }
    if (children) XFree(children);
    return out;
  }
  bool viewable(const std::string& title, pid_t pid) {
    auto w = find(title, pid);
    XWindowAttributes attrs{};
    return w && XGetWindowAttributes(dpy_, w->window, &attrs) && attrs.map_state == IsViewable;
  }
  // Gives |title| the keyboard focus (no window manager runs here) and types.
  void focus(const std::string& title, pid_t pid) {
    if (auto w = find(title, pid)) {
      XRaiseWindow(dpy_, w->window);
      XSetInputFocus(dpy_, w->window, RevertToParent, CurrentTime);
      XSync(dpy_, False);
    }
  }
  // Clicks at (|x|, |y|) inside the window.
  void click(const std::string& title, pid_t pid, int x, int y) {
    auto w = find(title, pid);
    if (!w) return;
    int rx = 0, ry = 0;
    Window child = 0;
    XTranslateCoordinates(dpy_, w->window, DefaultRootWindow(dpy_), x, y, &rx, &ry, &child);
    XTestFakeMotionEvent(dpy_, -1, rx, ry, CurrentTime);
    XTestFakeButtonEvent(dpy_, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy_, 1, False, CurrentTime);
    XFlush(dpy_);
    std::this_thread::sleep_for(100ms);
  }
  void key(const char* keysym) {
    const KeyCode code = XKeysymToKeycode(dpy_, XStringToKeysym(keysym));
    XTestFakeKeyEvent(dpy_, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, code, False, CurrentTime);
    XFlush(dpy_);
    std::this_thread::sleep_for(30ms);
  }
  void type(const std::string& text) {
    for (const char c : text) key(std::string(1, c).c_str());
  }
  // A small pointer movement: the user is there (resets the idle time).
  void nudge() {
    XTestFakeRelativeMotionEvent(dpy_, 1, 0, CurrentTime);
    XTestFakeRelativeMotionEvent(dpy_, -1, 0, CurrentTime);
    XFlush(dpy_);
  }

 private:
  pid_t pid_of(Window w) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    pid_t pid = -1;
    if (XGetWindowProperty(dpy_, w, XInternAtom(dpy_, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format,
                           &items, &after, &data) == Success &&
        data) {
      if (items == 1 && format == 32) pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
      XFree(data);
    }
    return pid;
  }
  std::string title_of(Window w) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(dpy_, w, XInternAtom(dpy_, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(dpy_, "UTF8_STRING", False), &type, &format, &items, &after, &data) == Success &&
        data) {
      title.assign(reinterpret_cast<char*>(data), items);
      XFree(data);
    }
    return title;
  }

  Display* dpy_;
};

class LockE2E : public ProgramFixture {
 protected:
  void SetUp() override {
    ProgramFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Signed in, one account, and the lock password "pw12".
    sign_in();
    settings::Settings s;
    s.autostart = false;
    s.hotkey_enabled = false;
    s.ui_lang = "en";
    s.deepl_api_key = "deepl-secret";
    write_settings(s);
    write_one_account("default", "Account default");
  }

  void TearDown() override {
    // The program the reset started is no child of the test's.
    if (restarted_ > 0) {
      ::kill(restarted_, SIGTERM);
      if (!wait_for([&] { return ::kill(restarted_, 0) != 0; }, 5s)) ::kill(restarted_, SIGKILL);
    }
    ProgramFixture::TearDown();
  }

  void write_lock(bool lock_on_launch, std::uint32_t idle_secs) {
    applock::AppLockConfig c;
    c.enabled = true;
    c.password_phc = *applock::hash_lock_password("pw12");
    c.lock_on_launch = lock_on_launch;
    c.idle_secs = idle_secs;
    testing::write_file(data_dir_ / applock::kAppLockFile, applock::app_lock_config_text(c));
  }

  std::string diagnostics() { return report(); }

  // What keeps the user from the lock window's controls: the password
  // field, the unlock button, the reset link, the close button and the
  // notice's buttons not all in reach (see out_of_reach), or a window that
  // scrolls (down or across) or opened scrolled. Empty when all is well.
  nlohmann::json lock_problems() {
    auto out = out_of_reach("lock.html", {"#password", "#unlock", "#reset", "#close",
                                          ".file-notice-actions .file-notice-more",
                                          ".file-notice-actions .file-notice-dismiss"});
    auto page = eval("lock.html", "(() => { const s = document.scrollingElement;"
                                  " return [s.scrollTop, s.scrollHeight - s.clientHeight, s.scrollWidth - s.clientWidth]; })()");
    if (!page || *page != nlohmann::json::array({0, 0, 0}))
      out.push_back("the window scrolls (from the top, down, across): " + (page ? page->dump() : page.error().message));
    return out;
  }

  static std::string title(const char* what) {
    std::string text(kTitle);
    text += what;
    return text;
  }

  // The user's click on the × in the lock window's corner.
  void click_close_button(X& x) {
    const auto at = eval("lock.html",
                         "(() => { const b = document.getElementById('close').getBoundingClientRect();"
                         " return [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)]; })()");
    ASSERT_TRUE(at && at->is_array()) << (at ? at->dump() : at.error().message);
    x.click(title("Locked"), pid_, (*at)[0].get<int>(), (*at)[1].get<int>());
  }

  // Whether the lock window leaves the screen. The unlock closes it through
  // the window's own close request, which GTK delivers on a later turn of
  // the main loop: the window it brings back may show first.
  bool lock_window_gone(X& x) { return wait_for([&] { return !x.viewable(title("Locked"), pid_); }, 30s); }

  // The program's main and settings windows on screen now; 0 for none.
  XWindowId main_window(XWindows& x) {
    return x.shown(pid_, [&](const std::string& t) { return X::title_matches(t, title("*")); });
  }
  XWindowId settings_window(XWindows& x) {
    return x.shown(pid_, [&](const std::string& t) { return t == title("Settings"); });
  }

  pid_t restarted_ = -1;
};

// Idle for a second: the lock engages by itself and hides the shell; a
// wrong password keeps it, the right one brings the shell back.
TEST_F(LockE2E, TheIdleLockEngagesAndOnlyTheRightPasswordReleasesIt) {
  write_lock(false, 1);
  start_inspectable(nlohmann::json::object());
  X x;
  ASSERT_TRUE(x.open());
  const auto shell = title("*");
  const auto lock = title("Locked");
  // On a busy machine the lock may engage before the shell was seen.
  ASSERT_TRUE(wait_for([&] { return x.viewable(shell, pid_) || x.viewable(lock, pid_); }, 60s)) << diagnostics();

  // No input at all: within a pass or two of the watcher.
  ASSERT_TRUE(wait_for([&] { return x.viewable(lock, pid_); }, 20s)) << diagnostics();
  EXPECT_FALSE(x.viewable(shell, pid_)) << "the shell hides while locked";
  EXPECT_EQ(log_text().find("idle lock: unavailable"), std::string::npos);

  // Once the page has focused its password field, type into it; the next
  // password only after the page answered the wrong one (it then empties
  // the field, which would take keys typed meanwhile with it).
  const std::string field_ready =
      "document.activeElement === document.getElementById('password') &&"
      " document.getElementById('password').value === '' && !document.getElementById('unlock').disabled";
  ASSERT_TRUE(page_shows("lock.html", field_ready, true, 30s)) << diagnostics();
  x.focus(lock, pid_);
  x.type("wrong");
  x.key("Return");
  EXPECT_TRUE(page_shows("lock.html", "document.getElementById('error').textContent !== '' && (" + field_ready + ")",
                         true, 30s))
      << diagnostics();
  EXPECT_TRUE(x.viewable(lock, pid_));
  EXPECT_FALSE(x.viewable(shell, pid_));

  x.focus(lock, pid_);
  x.type("pw12");
  x.key("Return");
  // The idle lock would come back a second after the last input: the user
  // stays at the pointer while the shell comes back.
  EXPECT_TRUE(wait_for(
      [&] {
        x.nudge();
        return x.viewable(shell, pid_);
      },
      10s))
      << diagnostics();
  EXPECT_NE(log_text().find("account webview wa-default"), std::string::npos);
}

// The shell the lock hid comes back after the unlock where the user had
// moved it, not where a window manager places a new window (the screen's
// corner here).
TEST_F(LockE2E, AfterTheUnlockTheMainWindowIsWhereItWas) {
  write_lock(false, 0);
  PlacingWindowManager manager;
  ASSERT_TRUE(manager.running());
  start_inspectable(nlohmann::json::object());
  X x;
  XWindows windows;
  ASSERT_TRUE(x.open() && windows.open());
  const auto shell_title = title("*");
  ASSERT_TRUE(wait_for([&] { return x.viewable(shell_title, pid_); }, 60s)) << diagnostics();
  const XWindowId shell = windows.shown(pid_, [&](const std::string& t) { return X::title_matches(t, shell_title); });
  ASSERT_NE(shell, 0u);
  // Moved as a window manager moves it for the user; the program has seen
  // it once it keeps the place in its window state.
  const std::pair<int, int> place{240, 170};
  ASSERT_TRUE(windows.move(shell, place.first, place.second));
  const auto kept = [&] {
    const auto file = data_dir_ / ".window-state.json";
    if (!std::filesystem::exists(file)) return false;
    const auto state = nlohmann::json::parse(testing::read_file(file), nullptr, false);
    return state.contains("shell") && state["shell"].value("x", -1) == place.first &&
           state["shell"].value("y", -1) == place.second;
  };
  ASSERT_TRUE(wait_for(kept, 30s)) << diagnostics();

  ASSERT_EQ(launch_again({"--settings"}), 0) << testing::read_file(tmp_ / "second.out");
  ASSERT_TRUE(page_shows("index.html", "document.readyState", "complete", 60s)) << diagnostics();
  ASSERT_EQ(act_in("index.html", "", "window.__VELLUM__.core.invoke('lock_app', {});"), "") << diagnostics();
  ASSERT_TRUE(page_shows("lock.html", "document.readyState === 'complete' && !!document.getElementById('password')",
                         true, 60s))
      << diagnostics();
  ASSERT_FALSE(x.viewable(shell_title, pid_));
  ASSERT_EQ(unlock_with("pw12"), "") << diagnostics();
  ASSERT_TRUE(wait_for([&] { return x.viewable(shell_title, pid_); }, 60s)) << diagnostics();
  EXPECT_EQ(windows.place(shell), place);
}

// The main window pinned from its title bar, the settings window open above
// it and last touched on its own title bar (a click: the page asks for a
// move, which a stacking window manager would keep until the next click
// with the keyboard held): after the lock and the unlock, under a window
// manager that drops a withdrawn window's states and links a window to its
// owner only when the owner is on screen, as openbox does, the main window
// is still above other programs and its pin says so, the settings window
// is back above it with the keyboard, and another program's window opens
// below it. Locked again while another program has the keyboard (the
// settings window then comes back before its owner), it still comes back
// above the main window; and the gear brings it forward above the main
// window with the keyboard, also after the window manager lost its link.
TEST_F(LockE2E, ThePinHoldsThroughTheLockAndTheSettingsWindowComesBackAboveTheMainWindow) {
  write_lock(false, 0);
  StackingWindowManager manager;
  ASSERT_TRUE(manager.running());
  start_inspectable(nlohmann::json::object());
  XWindows x;
  ASSERT_TRUE(x.open());
  const auto shell = [&] { return main_window(x); };
  const auto settings = [&] { return settings_window(x); };
  ASSERT_TRUE(wait_for([&] { return shell() != 0; }, 60s)) << diagnostics();
  const std::string pressed = "document.getElementById('pin').getAttribute('aria-pressed')";
  ASSERT_TRUE(page_shows("tabs.html", "!!document.getElementById('pin')", true, 60s)) << diagnostics();
  ASSERT_EQ(act_in("tabs.html", "document.getElementById('pin').click();"), "") << diagnostics();
  ASSERT_TRUE(wait_for([&] { return x.kept_above(shell()); }, 30s)) << diagnostics();
  ASSERT_TRUE(page_shows("tabs.html", pressed, "true", 30s));
  ASSERT_EQ(act_in("tabs.html", "document.getElementById('settings').click();"), "") << diagnostics();
  ASSERT_TRUE(wait_for([&] { return settings() != 0 && x.above(settings(), shell()); }, 60s)) << diagnostics();
  // Locked from the settings page: both windows go; unlocked, both are back.
  const auto lock_and_unlock = [&] {
    ASSERT_EQ(act_in("index.html", "", "window.__VELLUM__.core.invoke('lock_app', {});"), "") << diagnostics();
    ASSERT_TRUE(page_shows("lock.html",
                           "document.readyState === 'complete' && !!document.getElementById('password')", true, 60s))
        << diagnostics();
    ASSERT_TRUE(wait_for([&] { return shell() == 0 && settings() == 0; }, 30s)) << diagnostics();
    ASSERT_EQ(unlock_with("pw12"), "") << diagnostics();
    ASSERT_TRUE(wait_for([&] { return shell() != 0 && settings() != 0; }, 60s)) << diagnostics();
  };

  // A click on the settings window's title bar, once the page shows it.
  ASSERT_TRUE(page_shows("index.html",
                         "document.readyState === 'complete' && (window.__titlebarPressed = 0,"
                         " document.addEventListener('mousedown', e => { if (e.target.closest('.titlebar'))"
                         " window.__titlebarPressed += 1; }, true), true)",
                         true, 60s))
      << diagnostics();
  ASSERT_TRUE(x.click(settings(), 240, 14)) << diagnostics();
  ASSERT_TRUE(page_shows("index.html", "window.__titlebarPressed", 1, 30s)) << diagnostics();
  EXPECT_TRUE(wait_for([&] { return x.above(settings(), shell()) && x.focused() == settings(); }, 30s));

  ASSERT_NO_FATAL_FAILURE(lock_and_unlock());

  EXPECT_TRUE(wait_for([&] { return x.kept_above(shell()); }, 30s)) << "the main window lost its pin";
  EXPECT_TRUE(page_shows("tabs.html", pressed, "true", 30s));
  EXPECT_TRUE(wait_for([&] { return x.above(settings(), shell()) && x.focused() == settings(); }, 30s))
      << "settings above the main window " << x.above(settings(), shell()) << ", focused " << x.focused()
      << " (settings " << settings() << ", main " << shell() << ")";
  EXPECT_FALSE(x.kept_above(settings()));
  const XWindowId other = x.plain("Another program");
  ASSERT_NE(other, 0u);
  EXPECT_TRUE(wait_for([&] { return x.above(shell(), other) && x.above(settings(), other); }, 30s))
      << "another program's window came above the pinned main window";

  // Locked while the other program has the keyboard.
  x.focus(other);
  ASSERT_TRUE(page_shows("index.html", "document.hasFocus()", false, 30s)) << diagnostics();
  ASSERT_NO_FATAL_FAILURE(lock_and_unlock());
  EXPECT_TRUE(wait_for([&] { return x.above(settings(), shell()); }, 30s))
      << "the settings window came back under the main window";
  // The window manager loses the link (the hint gone behind the program's
  // back): the settings window falls under the pinned main window. The user
  // clicks the gear on the main window, which has the keyboard.
  x.drop_owner_hint(settings());
  ASSERT_TRUE(wait_for([&] { return x.above(shell(), settings()); }, 30s)) << diagnostics();
  const auto gear = eval("tabs.html",
                         "(() => { const b = document.getElementById('settings').getBoundingClientRect();"
                         " return [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)]; })()");
  ASSERT_TRUE(gear && gear->is_array()) << (gear ? gear->dump() : gear.error().message);
  x.focus(shell());
  ASSERT_TRUE(x.click(shell(), (*gear)[0].get<int>(), (*gear)[1].get<int>())) << diagnostics();
  EXPECT_TRUE(wait_for([&] { return x.above(settings(), shell()) && x.focused() == settings(); }, 30s))
      << "the gear: settings above the main window " << x.above(settings(), shell()) << ", focused " << x.focused()
      << " (settings " << settings() << ", main " << shell() << ")";
}

// A start that restores the pinned main window, then the pin clicked off
// on its title bar: each lock and unlock after it leaves the main window
// unpinned (the window manager's state, the pin and the settings switch
// agree), with the settings window back above it.
TEST_F(LockE2E, AStartedPinTurnedOffStaysOffThroughTheLock) {
  write_lock(false, 0);
  auto s = settings::Settings{};
  s.autostart = false;
  s.hotkey_enabled = false;
  s.ui_lang = "en";
  s.always_on_top = true;
  write_settings(s);
  StackingWindowManager manager;
  ASSERT_TRUE(manager.running());
  start_inspectable(nlohmann::json::object());
  XWindows x;
  ASSERT_TRUE(x.open());
  const auto shell = [&] { return main_window(x); };
  const auto settings = [&] { return settings_window(x); };
  ASSERT_TRUE(wait_for([&] { return shell() != 0 && x.kept_above(shell()); }, 60s)) << diagnostics();
  const std::string pressed = "document.getElementById('pin').getAttribute('aria-pressed')";
  ASSERT_TRUE(page_shows("tabs.html", pressed, "true", 60s)) << diagnostics();
  ASSERT_EQ(act_in("tabs.html", "document.getElementById('pin').click();"), "") << diagnostics();
  ASSERT_TRUE(wait_for([&] { return !x.kept_above(shell()); }, 30s)) << diagnostics();
  ASSERT_EQ(stored_settings().value("always_on_top", true), false);
  ASSERT_EQ(act_in("tabs.html", "document.getElementById('settings').click();"), "") << diagnostics();
  ASSERT_TRUE(wait_for([&] { return settings() != 0 && x.above(settings(), shell()); }, 60s)) << diagnostics();
  ASSERT_TRUE(page_shows("index.html", "document.readyState", "complete", 60s)) << diagnostics();

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(act_in("index.html", "", "window.__VELLUM__.core.invoke('lock_app', {});"), "") << diagnostics();
    ASSERT_TRUE(page_shows("lock.html",
                           "document.readyState === 'complete' && !!document.getElementById('password')", true, 60s))
        << diagnostics();
    ASSERT_TRUE(wait_for([&] { return shell() == 0 && settings() == 0; }, 30s)) << diagnostics();
    ASSERT_EQ(unlock_with("pw12"), "") << diagnostics();
    ASSERT_TRUE(wait_for([&] { return shell() != 0 && settings() != 0; }, 60s)) << diagnostics();
    EXPECT_TRUE(wait_for([&] { return x.above(settings(), shell()); }, 30s))
        << "settings above the main window " << x.above(settings(), shell());
    EXPECT_FALSE(x.kept_above(shell())) << "the lock pinned the main window again";
    EXPECT_TRUE(page_shows("tabs.html", pressed, "false", 30s));
    EXPECT_TRUE(page_shows("index.html", "document.getElementById('always_on_top').checked", false, 30s));
  }
}

// A record cut short after its password hash (a disk that filled up while
// it was written): the program starts locked, the lock window tells where
// the damaged record was kept and that its password was recovered, and the
// password still opens it, without the reset that would sign every account
// out.
TEST_F(LockE2E, ARecordCutAfterItsHashStillUnlocksWithThePassword) {
  write_lock(true, 0);
  const auto text = testing::read_file(data_dir_ / applock::kAppLockFile);
  const auto hash_at = text.find("$argon2");
  ASSERT_NE(hash_at, std::string::npos) << text;
  const auto hash_end = text.find('"', hash_at);
  ASSERT_NE(hash_end, std::string::npos) << text;
  testing::write_file(data_dir_ / applock::kAppLockFile, text.substr(0, hash_end + 1));
  start_inspectable(nlohmann::json::object());
  X x;
  ASSERT_TRUE(x.open());
  const auto shell = title("*");
  const auto lock = title("Locked");
  ASSERT_TRUE(wait_for([&] { return x.viewable(lock, pid_); }, 60s)) << diagnostics();
  EXPECT_FALSE(x.viewable(shell, pid_));
  EXPECT_NE(log_text().find("starting locked with its recovered password"), std::string::npos) << diagnostics();

  const auto notice = [&] {
    auto r = eval("lock.html", "(document.querySelector('.file-notice li') || {}).textContent || ''");
    return r && r->is_string() ? r->get<std::string>() : std::string();
  };
  ASSERT_TRUE(wait_for([&] { return !notice().empty(); }, 60s)) << diagnostics();
  const std::string told = notice();
  EXPECT_NE(told.find("app-lock.json could not be read"), std::string::npos) << told;
  EXPECT_NE(told.find("The lock password was recovered from it"), std::string::npos) << told;
  EXPECT_NE(told.find((data_dir_ / applock::kAppLockFile).string() + ".rejected-"), std::string::npos) << told;
  // Beside it, the window opens with every control in reach.
  EXPECT_EQ(lock_problems(), nlohmann::json::array());
  // Where the password field is, below the notice.
  const auto field = eval("lock.html",
                          "(() => { const b = document.getElementById('password').getBoundingClientRect();"
                          " return [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)]; })()");
  ASSERT_TRUE(field && field->is_array()) << (field ? field->dump() : field.error().message);

  // Typed keys may go astray before the window has the focus: type again
  // until the shell comes back, each try once none is in flight, into an
  // emptied field.
  const std::string ready_for_a_try =
      "!document.getElementById('unlock').disabled && (document.getElementById('password').value = '') === ''";
  bool opened = false;
  for (int attempt = 0; attempt < 4 && !opened; ++attempt) {
    if (page_shows("lock.html", ready_for_a_try, true, 30s)) {
      x.focus(lock, pid_);
      x.click(lock, pid_, (*field)[0].get<int>(), (*field)[1].get<int>());
      x.type("pw12");
      x.key("Return");
    }
    opened = wait_for([&] { return x.viewable(shell, pid_); }, 10s);
  }
  ASSERT_TRUE(opened) << diagnostics();
  EXPECT_TRUE(lock_window_gone(x)) << diagnostics();
  auto rewritten = applock::parse_app_lock_config(testing::read_file(data_dir_ / applock::kAppLockFile));
  ASSERT_TRUE(rewritten) << rewritten.error().message;
  EXPECT_TRUE(rewritten->is_on()) << "the proven hash is written back";
}

// While locked, the lock record is removed, cut to "{" and replaced by
// another password's record in turn: each time "not-the-password" and the
// replacement's own password are refused and the lock window stays. The
// reset question names the kept copy of an unreadable file it would take
// with it. The password the lock engaged with opens it, and the record
// holds that password again.
TEST_F(LockE2E, ARecordChangedWhileLockedOpensForNoOtherPassword) {
  write_lock(true, 0);
  const std::string copy = "settings.json.rejected-20261215T231155Z";
  testing::write_file(data_dir_ / copy, "{");
  start_inspectable(nlohmann::json::object());
  X x;
  ASSERT_TRUE(x.open());
  const auto shell = title("*");
  const auto lock = title("Locked");
  ASSERT_TRUE(wait_for([&] { return x.viewable(lock, pid_); }, 60s)) << diagnostics();
  ASSERT_TRUE(page_shows("lock.html",
                         "document.readyState === 'complete' && document.activeElement &&"
                         " document.activeElement.id",
                         "password", 60s))
      << diagnostics();

  const auto file = data_dir_ / applock::kAppLockFile;
  applock::AppLockConfig other;
  other.enabled = true;
  other.password_phc = *applock::hash_lock_password("other-pw");
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"removed", [&] { std::filesystem::remove(file); }},
      {"damaged", [&] { testing::write_file(file, "{"); }},
      {"replaced", [&] { testing::write_file(file, applock::app_lock_config_text(other)); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    change();
    for (const std::string wrong : {"not-the-password", "other-pw"}) {
      // The mark goes when the page starts the try; the answer's text follows.
      ASSERT_EQ(act_in("lock.html", "document.getElementById('error').textContent = 'waiting';"
                                    "document.getElementById('password').value = " +
                                        nlohmann::json(wrong).dump() +
                                        ";"
                                        "document.getElementById('unlock').click();"),
                "")
          << diagnostics();
      EXPECT_TRUE(page_shows("lock.html", "document.getElementById('error').textContent", "Wrong password.", 30s))
          << wrong << "\n"
          << diagnostics();
      EXPECT_TRUE(x.viewable(lock, pid_)) << wrong;
      EXPECT_FALSE(x.viewable(shell, pid_)) << wrong;
    }
  }

  // The reset question, asked and declined.
  ASSERT_EQ(act_in("lock.html", "document.getElementById('reset').click();"), "") << diagnostics();
  EXPECT_TRUE(page_shows("lock.html",
                         "(() => { const m = document.getElementById('app-confirm-msg');"
                         " return !!m && m.textContent.includes('settings, quick phrases, follow-ups and remarks') &&"
                         " m.textContent.endsWith('\u2022 " + copy + "'); })()",
                         true, 30s))
      << diagnostics();
  ASSERT_EQ(act_in("lock.html", "document.getElementById('app-confirm-cancel').click();"), "") << diagnostics();
  EXPECT_TRUE(std::filesystem::exists(data_dir_ / copy));

  ASSERT_EQ(unlock_with("pw12"), "") << diagnostics();
  ASSERT_TRUE(wait_for([&] { return x.viewable(shell, pid_); }, 60s)) << diagnostics();
  EXPECT_TRUE(lock_window_gone(x)) << diagnostics();
  auto rewritten = applock::parse_app_lock_config(testing::read_file(file));
  ASSERT_TRUE(rewritten) << rewritten.error().message;
  EXPECT_TRUE(rewritten->is_on());
  EXPECT_TRUE(applock::verify_lock_password("pw12", rewritten->password_phc.value_or("")))
      << "the record holds the password the lock engaged with";
}

// The lock record is removed while the program runs unlocked: the settings
// window's Lock now still locks, with the password the program holds,
// "pw12" opens it, the windows the lock hid come back and the record is on
// disk again.
TEST_F(LockE2E, ARecordRemovedWhileUnlockedStillLocksFromTheSettingsAndOpensWithThePassword) {
  write_lock(false, 0);
  start_inspectable(nlohmann::json::object(), {"--settings"});
  X x;
  ASSERT_TRUE(x.open());
  const auto shell = title("*");
  const auto settings = title("Settings");
  const auto lock = title("Locked");
  ASSERT_TRUE(wait_for([&] { return x.viewable(settings, pid_) && x.viewable(shell, pid_); }, 60s)) << diagnostics();
  ASSERT_EQ(act_in("index.html", "document.querySelector('[data-panel-target=\"security\"]').click();"), "")
      << diagnostics();
  ASSERT_TRUE(page_shows("index.html", "!!document.getElementById('lock-enabled') &&"
                                       " !document.getElementById('lock-enabled').hidden",
                         true, 60s))
      << diagnostics();

  const auto file = data_dir_ / applock::kAppLockFile;
  ASSERT_TRUE(std::filesystem::remove(file));
  ASSERT_EQ(act_in("index.html", "document.getElementById('lock_now').click();"), "") << diagnostics();
  // The lock window, or the settings window's refusal.
  std::string refused;
  ASSERT_TRUE(wait_for(
      [&] {
        if (x.viewable(lock, pid_)) return true;
        auto told = eval("index.html", "(m => m && !m.hidden ? document.getElementById('app-confirm-msg').textContent"
                                       " : '')(document.getElementById('app-confirm-modal'))");
        refused = told && told->is_string() ? told->get<std::string>() : "";
        return !refused.empty();
      },
      60s))
      << diagnostics();
  ASSERT_TRUE(x.viewable(lock, pid_)) << "Lock now answered: " << refused;
  EXPECT_TRUE(wait_for([&] { return !x.viewable(settings, pid_) && !x.viewable(shell, pid_); }, 30s))
      << "the lock hides the program's windows\n"
      << diagnostics();

  ASSERT_TRUE(page_shows("lock.html",
                         "document.readyState === 'complete' && document.activeElement &&"
                         " document.activeElement.id",
                         "password", 60s))
      << diagnostics();
  ASSERT_EQ(act_in("lock.html", "document.getElementById('error').textContent = 'waiting';"
                                "document.getElementById('password').value = 'other-pw';"
                                "document.getElementById('unlock').click();"),
            "")
      << diagnostics();
  EXPECT_TRUE(page_shows("lock.html", "document.getElementById('error').textContent", "Wrong password.", 30s))
      << diagnostics();
  ASSERT_EQ(unlock_with("pw12"), "") << diagnostics();
  ASSERT_TRUE(wait_for([&] { return x.viewable(settings, pid_) && x.viewable(shell, pid_); }, 60s)) << diagnostics();
  EXPECT_TRUE(lock_window_gone(x)) << diagnostics();
  ASSERT_TRUE(std::filesystem::exists(file)) << "the unlock writes the record back";
  auto rewritten = applock::parse_app_lock_config(testing::read_file(file));
  ASSERT_TRUE(rewritten) << rewritten.error().message;
  EXPECT_TRUE(rewritten->is_on());
  EXPECT_FALSE(rewritten->lock_on_launch);
  EXPECT_TRUE(applock::verify_lock_password("pw12", rewritten->password_phc.value_or("")));
}

// A damaged lock record and nobody signed in: the lock window comes first
// (the sign-in window stays away while locked), the recovered password
// opens it, the sign-in window follows, and signing in brings up the shell.
TEST_F(LockE2E, ADamagedRecordWithoutASessionShowsTheLockThenTheSignIn) {
  std::filesystem::remove(data_dir_ / "membership_auth.json");
  ASSERT_TRUE(store_->remove({"vellumbrook.membership", "token"}));
  testing::FakeCloudApi cloud;
  cloud.add_account("user@example.test", "secret-pass");
  write_lock(true, 0);
  const auto text = testing::read_file(data_dir_ / applock::kAppLockFile);
  const auto hash_end = text.find('"', text.find("$argon2"));
  ASSERT_NE(hash_end, std::string::npos) << text;
  testing::write_file(data_dir_ / applock::kAppLockFile, text.substr(0, hash_end + 1));
  start_inspectable({{"cloud_api_base", cloud.base_url()}});
  X x;
  ASSERT_TRUE(x.open());
  const auto lock = title("Locked");
  const auto sign_in = title("Sign in");
  ASSERT_TRUE(wait_for([&] { return x.viewable(lock, pid_); }, 60s)) << "no lock window\n" << diagnostics();
  EXPECT_NE(log_text().find("starting locked with its recovered password"), std::string::npos) << diagnostics();
  ASSERT_TRUE(page_shows("lock.html",
                         "document.readyState === 'complete' && document.activeElement &&"
                         " document.activeElement.id",
                         "password", 60s))
      << diagnostics();
  EXPECT_FALSE(x.viewable(sign_in, pid_)) << "the sign-in window waits for the unlock";

  // The unlock closes the page: the click goes once the answer has left.
  ASSERT_EQ(unlock_with("pw12"), "") << diagnostics();
  ASSERT_TRUE(wait_for([&] { return x.viewable(sign_in, pid_); }, 60s)) << "no sign-in window\n" << diagnostics();
  EXPECT_TRUE(lock_window_gone(x)) << diagnostics();

  ASSERT_TRUE(page_shows("login.html", "document.readyState", "complete", 60s)) << diagnostics();
  ASSERT_EQ(act_in("login.html", "",
                   "document.getElementById('login-email').value = 'user@example.test';"
                   "document.getElementById('login-password').value = 'secret-pass';"
                   "document.getElementById('login-submit').click();"),
            "")
      << diagnostics();
  EXPECT_TRUE(wait_for([&] { return x.viewable(title("*"), pid_); }, 60s)) << "no shell\n" << diagnostics();
  EXPECT_TRUE(wait_for([&] { return !x.viewable(sign_in, pid_); }, 30s)) << diagnostics();
  EXPECT_FALSE(x.viewable(lock, pid_));
}

// The lock page's web process dies (killed here, as the system's memory
// killer would): the page is loaded again, and the window works. Killed
// again within the minute, the page waits a pause, and the window says
// meanwhile, in its own area, that it is loading again; the page comes back
// with the keyboard: the password typed opens it and the sign-in window
// follows.
TEST_F(LockE2E, TheLockPageIsLoadedAgainWhenItsWebProcessDies) {
  // Nobody signed in: the lock page is the only page of the program.
  std::filesystem::remove(data_dir_ / "membership_auth.json");
  ASSERT_TRUE(store_->remove({"vellumbrook.membership", "token"}));
  write_lock(true, 0);
  start_inspectable(nlohmann::json::object());
  X x;
  ASSERT_TRUE(x.open());
  const auto lock = title("Locked");
  ASSERT_TRUE(wait_for([&] { return x.viewable(lock, pid_); }, 60s)) << diagnostics();
  const std::string ready =
      "document.readyState === 'complete' && document.activeElement && document.activeElement.id";
  ASSERT_TRUE(page_shows("lock.html", ready, "password", 60s)) << diagnostics();
  // A page loaded anew comes without this mark.
  ASSERT_EQ(act_in("lock.html", "window.__beforeItsEnd = true;"), "") << diagnostics();

  const auto processes = web_processes_under(pid_);
  ASSERT_FALSE(processes.empty()) << diagnostics();
  for (const pid_t p : processes) ::kill(p, SIGKILL);
  ASSERT_TRUE(wait_for([&] { return log_has("lock: its page's web process ended"); }, 30s)) << diagnostics();
  ASSERT_TRUE(page_shows("lock.html", "(window.__beforeItsEnd ? 'the old page ' : '') + (" + ready + ")", "password",
                         60s))
      << diagnostics();
  EXPECT_TRUE(x.viewable(lock, pid_));

  ASSERT_EQ(act_in("lock.html", "window.__beforeItsEnd = true;"), "") << diagnostics();
  for (const pid_t p : web_processes_under(pid_)) ::kill(p, SIGKILL);
  EXPECT_TRUE(wait_for([&] { return log_has("lock: its notice shows that its page is loading again"); }, 30s))
      << diagnostics();
  // Asked only once it is back: a question to a page on its way may go to
  // the one that went, which never answers.
  ASSERT_TRUE(wait_for([&] { return log_has("lock: its page is back; its notice is taken away"); }, 30s))
      << diagnostics();
  EXPECT_TRUE(log_has("lock: loading its page again after its pause")) << diagnostics();
  ASSERT_TRUE(page_shows("lock.html", "(window.__beforeItsEnd ? 'the old page ' : '') + (" + ready + ")", "password",
                         60s))
      << diagnostics();
  EXPECT_TRUE(x.viewable(lock, pid_));

  x.focus(lock, pid_);
  x.type("pw12");
  x.key("Return");
  EXPECT_TRUE(wait_for([&] { return x.viewable(title("Sign in"), pid_); }, 60s)) << "no sign-in window\n"
                                                                                 << diagnostics();
  EXPECT_TRUE(lock_window_gone(x)) << diagnostics();
}

// Where a tray host shows the menu with its Quit, the locked window stays
// when the user closes it (the × in its corner, the window manager's
// close) and says why, in the interface language.
TEST_F(LockE2E, WithATrayHostTheLockWindowStaysAndSaysWhy) {
  write_lock(true, 0);
  start_tray_host();
  start_inspectable(nlohmann::json::object());
  X x;
  XWindows windows;
  ASSERT_TRUE(x.open() && windows.open());
  const auto lock = title("Locked");
  ASSERT_TRUE(wait_for([&] { return x.viewable(lock, pid_); }, 60s)) << diagnostics();
  ASSERT_TRUE(page_shows("lock.html", "document.readyState", "complete", 60s)) << diagnostics();
  // The program knows of the host before the user closes the window.
  ASSERT_TRUE(wait_for([&] { return report().find("tray: a tray host shows the icon") != std::string::npos; }, 30s))
      << diagnostics();
  const std::string why = "Vellumbrook stays locked and keeps running. To quit it, choose Quit in the tray menu.";
  const std::string said = "document.getElementById('error').textContent";
  click_close_button(x);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(page_shows("lock.html", said, why, 30s)) << diagnostics();

  ASSERT_EQ(act_in("lock.html", said + " = '';"), "") << diagnostics();
  const XWindowId w = windows.shown(pid_, [&](const std::string& t) { return t == lock; });
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(windows.request_close(w));
  EXPECT_TRUE(page_shows("lock.html", said, why, 30s)) << diagnostics();
  EXPECT_TRUE(x.viewable(lock, pid_));
  EXPECT_TRUE(running()) << diagnostics();
}

// No tray host shows the menu with its Quit: closing the lock window ends
// the program, still locked: nothing else comes on screen and the lock
// record stays. The window manager's close (Alt+F4) asks for it, and so
// does the × in the window's corner, the window having no title bar.
TEST_F(LockE2E, WithoutATrayHostClosingTheLockWindowEndsTheProgramStillLocked) {
  write_lock(true, 0);
  for (const bool own_button : {false, true}) {
    SCOPED_TRACE(own_button ? "the window's own close button" : "the window manager's close");
    start_inspectable(nlohmann::json::object());
    X x;
    XWindows windows;
    ASSERT_TRUE(x.open() && windows.open());
    const auto lock = title("Locked");
    ASSERT_TRUE(wait_for([&] { return x.viewable(lock, pid_); }, 60s)) << diagnostics();
    if (own_button) {
      // Where the user sees it: in reach, and clicked there.
      ASSERT_TRUE(page_shows("lock.html", "document.readyState", "complete", 60s)) << diagnostics();
      ASSERT_EQ(out_of_reach("lock.html", {"#close"}), nlohmann::json::array()) << diagnostics();
      click_close_button(x);
      ASSERT_FALSE(HasFatalFailure());
    } else {
      const XWindowId w = windows.shown(pid_, [&](const std::string& t) { return t == lock; });
      ASSERT_NE(w, 0u);
      ASSERT_TRUE(windows.request_close(w));
    }

    int status = 0;
    bool other_shown = false;
    const bool ended = wait_for(
        [&] {
          other_shown = other_shown || x.viewable(title("*"), pid_) || x.viewable(title("Sign in"), pid_);
          return ::waitpid(pid_, &status, WNOHANG) == pid_;
        },
        30s);
    ASSERT_TRUE(ended) << diagnostics();
    pid_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << diagnostics();
    EXPECT_FALSE(other_shown);
    EXPECT_NE(log_text().find("lock: closed without a tray host → exit, still locked"), std::string::npos)
        << diagnostics();
    EXPECT_TRUE(std::filesystem::exists(data_dir_ / applock::kAppLockFile));
  }
}

// Locked at launch beside the longest notices the program can have to tell
// (three files whose paths are as long as a path can be): the lock window
// opens unscrolled with the password field, the unlock button, the reset
// link and the notice's buttons in reach, in both languages, also once a
// wrong password or the longest failure is told; the details give every
// line in full.
TEST_F(LockE2E, BesideTheLongestNoticesEveryControlOfTheLockWindowStaysInReach) {
  write_lock(true, 0);
  start_inspectable(nlohmann::json::object());
  const nlohmann::json notices = longest_file_notices();
  std::vector<std::string> texts;
  for (const auto& n : notices) texts.push_back(n["copy"].get<std::string>() + n["copy_error"].get<std::string>());
  for (const std::string lang : {"en", "zh"}) {
    SCOPED_TRACE(lang);
    if (lang == "zh") {
      settings::Settings s;
      s.autostart = false;
      s.hotkey_enabled = false;
      s.ui_lang = "zh";
      write_settings(s);
      ASSERT_EQ(act_in("lock.html", "", "location.reload();"), "") << diagnostics();
    }
    ASSERT_TRUE(page_shows("lock.html",
                           "document.readyState === 'complete' && document.documentElement.lang + ' ' +"
                           " (document.activeElement && document.activeElement.id)",
                           lang == "en" ? "en password" : "zh-CN password", 60s))
        << diagnostics();
    ASSERT_EQ(act_in("lock.html", show_file_notices(notices)), "") << diagnostics();
    ASSERT_TRUE(page_shows("lock.html", "document.querySelectorAll('.file-notice li').length", 3, 30s))
        << diagnostics();
    EXPECT_EQ(lock_problems(), nlohmann::json::array());

    ASSERT_EQ(act_in("lock.html", "document.getElementById('password').value = 'wrong';"
                                  "document.getElementById('unlock').click();"),
              "")
        << diagnostics();
    ASSERT_TRUE(page_shows("lock.html", "document.getElementById('error').textContent",
                           lang == "en" ? "Wrong password." : "密码错误。", 30s))
        << diagnostics();
    EXPECT_EQ(lock_problems(), nlohmann::json::array());
    EXPECT_EQ(notice_details_problems("lock.html", texts), nlohmann::json::array());

    // A failure the host words at length (a record that cannot be written
    // under the longest path): the reason scrolls in its own box.
    const std::string failure = "cannot save " + texts[2] + ": No space left on device";
    ASSERT_EQ(act_in("lock.html", "const core = window.__VELLUM__.core, real = core.invoke;"
                                  "core.invoke = (cmd, args) => cmd === 'unlock_password'"
                                  "  ? Promise.reject(new Error(" + nlohmann::json(failure).dump() + ")) : real(cmd, args);"
                                  "document.getElementById('password').value = 'pw12';"
                                  "document.getElementById('unlock').click();"),
              "")
        << diagnostics();
    ASSERT_TRUE(page_shows("lock.html", "document.getElementById('error').textContent.length > 4000", true, 30s))
        << diagnostics();
    EXPECT_EQ(lock_problems(), nlohmann::json::array());
    EXPECT_EQ(eval("lock.html", "(() => { const e = document.getElementById('error');"
                                " return getComputedStyle(e).overflowY === 'auto' && e.clientHeight >= 34 &&"
                                " e.scrollHeight > e.clientHeight; })()")
                  .value_or(nlohmann::json()),
              true);
  }
}

// On a Wayland display (weston's headless compositor, no X server in reach)
// the program comes up with its shell; with no idle service on the session
// bus the idle lock says in the log why it cannot work there.
TEST_F(LockE2E, OnAWaylandDisplayTheShellAppearsAndTheIdleLockSaysWhyItCannotWork) {
  if (!Weston::installed()) GTEST_SKIP() << "needs weston (scripts/install-deps.sh installs it)";
  Weston weston(tmp_ / "run");
  ASSERT_TRUE(weston.ready()) << weston.log();
  write_lock(false, 1);
  // The program finds no X server: only the compositor's socket.
  extra_env_.emplace_back("WAYLAND_DISPLAY", Weston::kSocket);
  extra_env_.emplace_back("GDK_BACKEND", "wayland");
  extra_env_.emplace_back("DISPLAY", std::nullopt);
  launch();
  // The shell's title: the product and version, then the account's name.
  const std::string shell = fmt::format("PID {}, surface ID", pid_);
  std::string scene;
  EXPECT_TRUE(wait_for(
      [&] {
        scene = weston.scene();
        std::istringstream lines(scene);
        for (std::string line; std::getline(lines, line);)
          if (line.find(shell) != std::string::npos && line.find("top-level window '" + std::string(kTitle)) !=
                                                           std::string::npos &&
              line.find("| Locked'") == std::string::npos && line.find("| Sign in'") == std::string::npos)
            return true;
        return false;
      },
      60s))
      << scene << diagnostics() << weston.log();
  EXPECT_TRUE(wait_for([&] { return log_text().find("idle lock: unavailable on this display") != std::string::npos; },
                       20s))
      << diagnostics();
  EXPECT_NE(log_text().find("no idle-time service on the session bus"), std::string::npos) << diagnostics();
}

// Reset from the lock window: the program restarts signed out, with no
// website data and no keyring item of its own, and shows the sign-in window.
TEST_F(LockE2E, ResetRestartsWithNothingOfTheOldData) {
  write_lock(true, 0);
  // Website data of an account, as the engine keeps it.
  testing::write_file(data_dir_ / "webkit" / "default" / "data" / "marker", "signed-in session");
  testing::write_file(data_dir_ / "webkit" / "0123456789abcdef0123456789abcdef" / "data" / "marker", "other");
  ASSERT_TRUE(store_->set({"app.ombrelin.desktop.account-proxy", "acct-1"}, "proxy-pw"));
  launch();
  X x;
  ASSERT_TRUE(x.open());
  const auto lock = title("Locked");
  ASSERT_TRUE(wait_for([&] { return x.viewable(lock, pid_); }, 60s)) << diagnostics();
  EXPECT_FALSE(x.viewable(title("Account default"), pid_));
  std::this_thread::sleep_for(2s);

  // A wrong password puts the focus back in the password field; from there
  // Tab twice reaches the reset link (the biometric button is hidden),
  // Return opens it and Return again confirms. On a slow machine the page
  // may not have loaded at the first try: try again.
  int status = 0;
  bool ended = false;
  for (int attempt = 0; attempt < 4 && !ended; ++attempt) {
    x.focus(lock, pid_);
    x.key("Escape");
    x.click(lock, pid_, 210, 292);  // the password field of the 420 x 540 card
    x.type("x");
    x.key("Return");
    std::this_thread::sleep_for(1500ms);
    x.key("Tab");
    x.key("Tab");
    x.key("Return");
    std::this_thread::sleep_for(1s);
    x.key("Return");
    ended = wait_for([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 15s);
  }
  ASSERT_TRUE(ended) << diagnostics();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << diagnostics();
  const pid_t old = pid_;
  pid_ = -1;
  // The new program is a new install of the session's Chinese locale.
  std::optional<X::Top> sign_in;
  ASSERT_TRUE(wait_for(
      [&] {
        sign_in = x.find(title("登录"), old, /*other_than=*/true);
        return sign_in.has_value();
      },
      60s))
      << diagnostics();
  restarted_ = sign_in->pid;
  EXPECT_NE(restarted_, old);
  // Started as the launcher starts it: with the engine's allocator switch.
  const auto env = start_environment(restarted_);
  EXPECT_NE(std::find(env.begin(), env.end(), "Malloc=1"), env.end());
  EXPECT_TRUE(wait_for([&] { return x.viewable(title("登录"), restarted_); }, 30s)) << diagnostics();

  EXPECT_FALSE(std::filesystem::exists(data_dir_ / "webkit" / "default" / "data" / "marker"));
  EXPECT_FALSE(std::filesystem::exists(data_dir_ / "webkit" / "0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(std::filesystem::exists(data_dir_ / applock::kAppLockFile));
  EXPECT_FALSE(std::filesystem::exists(data_dir_ / "membership_auth.json"));
  for (const secrets::SecretKey& key : {secrets::SecretKey{"vellumbrook.membership", "token"},
                                        settings::secret_key("deepl_api_key"),
                                        secrets::SecretKey{"app.ombrelin.desktop.account-proxy", "acct-1"}}) {
    auto value = store_->get(key);
    ASSERT_TRUE(value) << value.error().message;
    EXPECT_EQ(*value, std::nullopt) << key.service << " " << key.account;
  }
  EXPECT_NE(log_text().find("=== session start ==="), std::string::npos);
}

}  // namespace
}  // namespace vb::e2e
