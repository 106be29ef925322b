#include "windows/window_events.h"

#include <atomic>
#include <functional>

#include "applock/config.h"
#include "settings/settings_file.h"
#include "windows/account_views.h"
#include "windows/window_set.h"
#include "window_fixture.h"

namespace vb::windows {
namespace {

using platform::WindowEvent;
using testing::make_account;
using testing::WindowTest;

class WindowEventsTest : public WindowTest {
 protected:
  void set_lock_config(bool with_password, bool lock_on_hide) {
    applock::AppLockConfig c;
    c.enabled = true;
    if (with_password) c.password_phc = "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA";
    c.lock_on_hide = lock_on_hide;
    ASSERT_TRUE(save_lock_record(app(), c));
  }
  void set_close_to_tray(bool on) {
    settings::Settings s;
    s.close_to_tray = on;
    ASSERT_TRUE(settings::save_settings(app(), s));
  }
  std::vector<std::string> hidden_labels() { return app().states().try_get<AppLockState>()->hidden_labels.get(); }
};

TEST_F(WindowEventsTest, EngagingTheLockHidesTheMainWindowsAndRemembersThem) {
  set_session(true);
  set_locked(false);
  set_lock_config(true, false);
  write_accounts({make_account("a")});
  set_active("wa-a");
  activate_account(app(), "a", true);
  open_settings_window_to(app(), std::nullopt);
  ASSERT_TRUE(host().show_window("settings"));
  auto update = new_app_window_builder("update", "update.html");
  ASSERT_TRUE(host().create_window(std::move(update)));
  ASSERT_TRUE(host().create_window(new_app_window_builder("wa-call-1", "about:blank")));

  engage_app_lock(app(), false);
  EXPECT_FALSE(is_app_unlocked(app()));
  // What the pages download of their own accord stops with the lock.
  EXPECT_EQ(host().page_download_cancels, 1u);
  EXPECT_EQ(hidden_labels(), (std::vector<std::string>{"settings", "wa-call-1", "shell"}));
  EXPECT_FALSE(window_visible("shell"));
  EXPECT_FALSE(window_visible("settings"));
  EXPECT_TRUE(window_visible("update"));
  EXPECT_FALSE(host().windows.contains("lock"));

  // Engaging again keeps the list; asked to show, it opens the lock window.
  ASSERT_TRUE(host().show_window("update"));
  engage_app_lock(app(), true);
  EXPECT_EQ(hidden_labels(), (std::vector<std::string>{"settings", "wa-call-1", "shell"}));
  EXPECT_TRUE(window_visible("lock"));

  // A fresh lock with show off hides an existing lock window.
  set_locked(false);
  engage_app_lock(app(), false);
  EXPECT_FALSE(window_visible("lock"));
  EXPECT_TRUE(hidden_labels().empty());

  // Bringing the main window forward while locked shows the lock window.
  show_main_window(app());
  EXPECT_TRUE(window_visible("lock"));
  EXPECT_FALSE(window_visible("shell"));
}

TEST_F(WindowEventsTest, ClosingTheShell) {
  set_session(true);
  set_locked(false);
  ASSERT_TRUE(ensure_shell_window(app()));

  // close_to_tray on, lock without password: only hidden.
  set_close_to_tray(true);
  set_lock_config(false, true);
  ASSERT_TRUE(host().close_window("shell"));
  EXPECT_TRUE(host().windows.contains("shell"));
  EXPECT_FALSE(window_visible("shell"));
  EXPECT_TRUE(is_app_unlocked(app()));

  // Lock set up with lock_on_hide: locked, hidden, the lock window not shown.
  ASSERT_TRUE(host().show_window("shell"));
  set_lock_config(true, true);
  ASSERT_TRUE(host().close_window("shell"));
  EXPECT_TRUE(host().windows.contains("shell"));
  EXPECT_FALSE(window_visible("shell"));
  EXPECT_FALSE(is_app_unlocked(app()));
  EXPECT_EQ(hidden_labels(), std::vector<std::string>{"shell"});
  EXPECT_FALSE(host().windows.contains("lock"));
  EXPECT_FALSE(host().exit_code);

  // close_to_tray off: the window closes and the program ends.
  set_close_to_tray(false);
  ASSERT_TRUE(host().close_window("shell"));
  EXPECT_FALSE(host().windows.contains("shell"));
  EXPECT_EQ(host().exit_code, 0);
}

// With close_to_tray the shell hides to the tray only while a tray host
// shows the icon, whose menu brings it back and holds Quit. Without one no
// menu holds Quit: the close ends the program (as the lock window's does),
// whether or not lock_on_hide would lock it, and nothing else is shown.
TEST_F(WindowEventsTest, ClosingTheShellHidesToTheTrayOnlyWhileATrayHostIsThereAndElseEndsTheProgram) {
  set_session(true);
  set_close_to_tray(true);
  struct Case {
    bool tray;
    bool lock_on_hide;
  };
  for (const auto& c : std::vector<Case>{{true, false}, {true, true}, {false, false}, {false, true}}) {
    SCOPED_TRACE(::testing::Message() << "tray " << c.tray << ", lock_on_hide " << c.lock_on_hide);
    set_locked(false);
    host().windows.erase("lock");
    host().exit_code.reset();
    ASSERT_TRUE(ensure_shell_window(app()));
    ASSERT_TRUE(host().show_window("shell"));
    host().tray_host = c.tray;
    set_lock_config(true, c.lock_on_hide);

    ASSERT_TRUE(host().close_window("shell"));
    EXPECT_EQ(host().windows.contains("shell"), c.tray);
    EXPECT_FALSE(window_visible("shell"));
    EXPECT_EQ(is_app_unlocked(app()), !(c.tray && c.lock_on_hide));
    EXPECT_FALSE(host().windows.contains("lock"));
    EXPECT_EQ(host().exit_code, c.tray ? std::nullopt : std::optional<int>(0));
    EXPECT_EQ(app_.log_text().find("shell: closed without a tray host → exit") != std::string::npos, !c.tray);
  }
}

// The global hotkey puts the shell away as hide_shell does, lock and all:
// hidden to the tray while a tray host shows the icon, else minimised; with
// lock_on_hide the app locks either way, and without a tray the lock window
// waits minimised in the taskbar. It never ends the program.
TEST_F(WindowEventsTest, TheHotkeyHidesTheShellLockingFirstWithLockOnHide) {
  set_session(true);
  set_close_to_tray(true);
  ASSERT_TRUE(ensure_shell_window(app()));
  struct Case {
    bool tray;
    bool lock_on_hide;
    bool shell_shown;  // visible, minimised or not
    bool shell_minimised;
    bool lock_shown;   // the lock window, minimised
  };
  const std::vector<Case> cases{{true, false, false, false, false},
                                {false, false, true, true, false},
                                {true, true, false, false, false},
                                {false, true, false, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "tray " << c.tray << ", lock_on_hide " << c.lock_on_hide);
    set_locked(false);
    if (host().has_window("lock")) {
      ASSERT_TRUE(host().destroy_window("lock"));
    }
    ASSERT_TRUE(host().show_window("shell"));
    host().windows.at("shell").minimized = false;
    host().tray_host = c.tray;
    set_lock_config(true, c.lock_on_hide);

    on_global_shortcut(app(), true);
    EXPECT_TRUE(host().windows.contains("shell"));
    EXPECT_EQ(window_visible("shell"), c.shell_shown);
    EXPECT_EQ(host().windows.at("shell").minimized, c.shell_minimised);
    EXPECT_EQ(is_app_unlocked(app()), !c.lock_on_hide);
    EXPECT_EQ(window_visible("lock"), c.lock_shown);
    if (c.lock_shown) {
      EXPECT_TRUE(host().windows.at("lock").minimized);
    }
    EXPECT_FALSE(host().exit_code);
  }
}

// The global hotkey puts a shell that is on screen away: hidden to the tray
// while a tray host shows the icon (as the close button does with
// close_to_tray), else minimised, since nothing could bring a hidden window
// back. A press on a shell out of sight (hidden or minimised) brings it back.
TEST_F(WindowEventsTest, TheHotkeyPutsTheShellAwayAsTheCloseButtonDoes) {
  set_session(true);
  set_locked(false);
  set_close_to_tray(true);
  write_accounts({make_account("a")});
  set_active("wa-a");
  activate_account(app(), "a", true);
  struct Shell {
    bool visible;
    bool minimised;
  };
  struct Case {
    const char* what;
    bool tray;
    Shell before;
    Shell after;
  };
  const std::vector<Case> cases{
      {"a tray host, on screen: hidden", true, {true, false}, {false, false}},
      {"no tray host, on screen: minimised", false, {true, false}, {true, true}},
      {"no tray host, minimised: back", false, {true, true}, {true, false}},
      {"a tray host, minimised: back", true, {true, true}, {true, false}},
      {"a tray host, hidden: back", true, {false, false}, {true, false}},
      {"no tray host, hidden: back", false, {false, false}, {true, false}},
  };
  const auto set_shell = [&](Shell s) {
    host().windows.at("shell").visible = s.visible;
    host().windows.at("shell").minimized = s.minimised;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host().tray_host = c.tray;
    set_shell(c.before);
    on_global_shortcut(app(), true);
    EXPECT_EQ(window_visible("shell"), c.after.visible);
    EXPECT_EQ(host().windows.at("shell").minimized, c.after.minimised);
    if (c.after.visible && !c.after.minimised) {
      EXPECT_TRUE(host().webviews.at("wa-a").visible);
    }
    // The close button the same, where a tray host shows the icon (without
    // one it ends the program).
    if (c.tray && c.before.visible && !c.before.minimised) {
      set_shell(c.before);
      ASSERT_TRUE(host().close_window("shell"));
      EXPECT_EQ(window_visible("shell"), c.after.visible) << "the close button";
      EXPECT_EQ(host().windows.at("shell").minimized, c.after.minimised) << "the close button";
    }
    EXPECT_TRUE(is_app_unlocked(app()));
    EXPECT_FALSE(host().exit_code);
  }
}

// A tray host that goes away while the main window is hidden brings it back;
// one that comes, or goes while something is shown, changes nothing.
TEST_F(WindowEventsTest, ATrayHostGoingAwayBringsTheHiddenMainWindowBack) {
  set_session(true);
  set_locked(false);
  write_accounts({make_account("a")});
  set_active("wa-a");
  activate_account(app(), "a", true);
  host().tray_host = false;

  on_tray_host_changed(app(), false);
  EXPECT_TRUE(window_visible("shell"));
  ASSERT_TRUE(host().minimize_window("shell"));
  on_tray_host_changed(app(), false);
  EXPECT_TRUE(host().windows.at("shell").minimized) << "a minimised shell is in the taskbar already";
  ASSERT_TRUE(host().unminimize_window("shell"));

  // Hidden to the tray.
  ASSERT_TRUE(host().hide_window("shell"));
  on_tray_host_changed(app(), true);
  EXPECT_FALSE(window_visible("shell"));
  on_tray_host_changed(app(), false);
  EXPECT_TRUE(window_visible("shell"));
  EXPECT_TRUE(host().webviews.at("wa-a").visible);

  // Locked with everything hidden (lock_on_hide): the lock window comes.
  set_lock_config(true, true);
  engage_app_lock(app(), false);
  ASSERT_FALSE(window_visible("shell"));
  on_tray_host_changed(app(), false);
  EXPECT_TRUE(window_visible("lock"));
  EXPECT_FALSE(window_visible("shell"));

  // Signed out: the sign-in gate opens its own window; none is built here.
  set_locked(false);
  ASSERT_TRUE(host().hide_window("lock"));
  set_session(false);
  on_tray_host_changed(app(), false);
  EXPECT_FALSE(host().windows.contains("login"));
  EXPECT_FALSE(window_visible("shell"));
}

// Started hidden (start minimised, "--minimized"): a tray host has a grace
// period to appear; without one after it the main window shows minimised.
TEST_F(WindowEventsTest, AHiddenStartWithoutATrayHostShowsTheMainWindowMinimised) {
  set_session(true);
  write_accounts({make_account("a")});
  set_active("wa-a");
  struct Case {
    const char* what;
    bool locked;
    bool tray_at_start;
    bool tray_later;    // appears during the grace period
    bool shown_before;  // the user brought the shell up meanwhile
    const char* shows;  // minimised after the grace; "" for nothing new
  };
  for (const auto& c : std::vector<Case>{{"a tray host", false, true, true, false, ""},
                                         {"no tray host", false, false, false, false, "shell"},
                                         {"no tray host, locked", true, false, false, false, "lock"},
                                         {"a host that comes late", false, false, true, false, ""},
                                         {"shown meanwhile", false, false, false, true, ""}}) {
    SCOPED_TRACE(c.what);
    host().windows.clear();
    host().webviews.clear();
    set_locked(c.locked);
    host().tray_host = c.tray_at_start;
    activate_account(app(), "a", false);
    ASSERT_FALSE(window_visible("shell"));

    keep_hidden_start_reachable(app());
    clock_->advance(kStartTrayHostGrace - std::chrono::milliseconds(1));
    host().run_posted();
    EXPECT_FALSE(main_window_showing(app()));
    host().tray_host = c.tray_later;
    if (c.shown_before) {
      ASSERT_TRUE(host().show_window("shell"));
    }
    clock_->advance(std::chrono::milliseconds(1));
    host().run_posted();

    for (const std::string label : {"shell", "lock"}) {
      const bool wanted = label == c.shows;
      EXPECT_EQ(window_visible(label), wanted || (c.shown_before && label == "shell")) << label;
      if (wanted) {
        EXPECT_TRUE(host().windows.at(label).minimized) << label;
      }
    }
    if (std::string(c.shows) == "shell") {
      EXPECT_TRUE(host().webviews.at("wa-a").visible);
    }
    if (c.shown_before) {
      EXPECT_FALSE(host().windows.at("shell").minimized);
    }
  }
}

TEST_F(WindowEventsTest, FocusRefreshesTheUnreadTotalAndTheSessionAtMostEveryNinetySeconds) {
  std::atomic<int> refreshes{0};
  std::vector<std::uint32_t> totals;
  app().hooks().refresh_membership_status = [&](App&) -> Status {
    ++refreshes;
    return fail(Errc::network, "offline");
  };
  app().hooks().set_tray_unread = [&](App&, std::uint32_t total) { totals.push_back(total); };
  app().states().try_get<Guarded<UnreadCounts>>()->set(UnreadCounts{{{"a", 3}, {"b", 4}}});
  ASSERT_TRUE(ensure_shell_window(app()));
  const WindowEvent focused{WindowEvent::Kind::focused, {}};

  set_session(false);
  on_shell_window_event(app(), focused);
  EXPECT_EQ(totals, std::vector<std::uint32_t>{7});

  set_session(true);
  on_shell_window_event(app(), focused);
  ASSERT_TRUE(pump_until([&] { return app_.log_text().find("membership: focus refresh failed: offline") !=
                                      std::string::npos; }));
  EXPECT_EQ(refreshes.load(), 1);
  clock_->advance(std::chrono::seconds(60));
  on_shell_window_event(app(), focused);
  clock_->advance(std::chrono::seconds(40));
  on_shell_window_event(app(), focused);
  ASSERT_TRUE(pump_until([&] { return refreshes.load() == 2; }));
  EXPECT_EQ(totals.size(), 4u);
}

TEST_F(WindowEventsTest, ResizingRelaysTheShell) {
  ASSERT_TRUE(ensure_tabs_webview(app()));
  ASSERT_TRUE(host().set_window_size("shell", {900, 600}));
  on_shell_window_event(app(), WindowEvent{WindowEvent::Kind::resized, {900, 600}});
  EXPECT_EQ(host().webviews.at("tabs").size, (platform::LogicalSize{900, 68}));
}

TEST_F(WindowEventsTest, DeferredStepsRunOneAfterAnotherOnTheMainThread) {
  std::vector<std::chrono::steady_clock::time_point> ran;
  std::vector<bool> on_main;
  for (int i = 0; i < 2; ++i)
    start_deferred_window_step(app(), kWindowStepDelay, [&](App& a) {
      ran.push_back(std::chrono::steady_clock::now());
      on_main.push_back(a.host().is_main_thread());
    });
  ASSERT_TRUE(pump_until([&] { return ran.size() == 2; }));
  EXPECT_GE(ran[1] - ran[0], std::chrono::milliseconds(110));
  EXPECT_EQ(on_main, (std::vector<bool>{true, true}));
}

TEST_F(WindowEventsTest, TheSignInGateAndItsCompletion) {
  set_session(true);
  ASSERT_TRUE(ensure_shell_window(app()));
  open_settings_window_to(app(), std::nullopt);
  set_session(false);
  enter_login_mode(app());
  EXPECT_TRUE(login_mode(app()));
  EXPECT_FALSE(window_visible("shell"));
  ASSERT_TRUE(pump_until([&] { return host().windows.contains("login"); }));
  EXPECT_FALSE(host().windows.contains("settings"));

  // After a sign-in the sign-in window goes and the main window comes.
  set_session(true);
  write_accounts({make_account("a")});
  set_active("wa-a");
  ASSERT_TRUE(create_account_window(app(), make_account("a"), true, false));
  finish_login_gate(app());
  ASSERT_TRUE(pump_until([&] { return !host().windows.contains("login"); }));
  EXPECT_TRUE(window_visible("shell"));
}

}  // namespace
}  // namespace vb::windows
