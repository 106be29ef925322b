#include "windows/window_set.h"

#include "fakes/command_call.h"
#include "fakes/temp_env.h"
#include "settings/settings_file.h"
#include "windows/account_views.h"
#include "windows/system_settings.h"
#include "windows/window_events.h"
#include "window_fixture.h"

namespace vb::windows {
namespace {

using platform::DisplayInfo;
using platform::LogicalSize;
using platform::PageLoadEvent;
using testing::WindowTest;

void load_finished(vb::testing::FakeHost& host, const std::string& label) {
  host.webviews.at(label).desc.handlers.on_page_load(PageLoadEvent::finished, "vellum://localhost/");
}

class WindowSetTest : public WindowTest {};

TEST_F(WindowSetTest, GeometryFitsTheMainDisplay) {
  struct Case {
    std::optional<DisplayInfo> display;
    double w0, h0;
    LogicalSize expected;
  };
  const Case cases[] = {
      {DisplayInfo{1280, 720, 1}, 1100, 800, {1100, 691.2}},
      {DisplayInfo{1280, 720, 1}, 1000, 820, {1000, 691.2}},
      {DisplayInfo{2560, 1440, 2}, 1100, 800, {1100, 691.2}},
      {DisplayInfo{300, 200, 1}, 1100, 800, {320, 320}},
      {DisplayInfo{1920, 1080, 0}, 1100, 800, {1100, 800}},  // a scale of 0 gives no number
      {std::nullopt, 360, 500, {360, 500}},
  };
  for (const auto& c : cases) {
    host().display = c.display;
    const auto got = fit_to_main_display(host(), c.w0, c.h0);
    EXPECT_NEAR(got.width, c.expected.width, 1e-9);
    EXPECT_NEAR(got.height, c.expected.height, 1e-9);
  }

  ASSERT_TRUE(ensure_shell_window(app()));
  EXPECT_EQ(window_logical_size(host(), "missing"), (LogicalSize{1100, 800}));
  ASSERT_TRUE(host().set_window_size("shell", {600, 150}));
  EXPECT_EQ(window_logical_size(host(), "shell"), (LogicalSize{600, 320}));
}

TEST_F(WindowSetTest, ShellHoldsTheTabBarAndLaysOutAccountViews) {
  settings::Settings s;
  s.theme = settings::Theme::ocean;
  s.always_on_top = true;
  ASSERT_TRUE(settings::save_settings(app(), s));
  ASSERT_TRUE(ensure_tabs_webview(app()));
  const auto& shell = host().windows.at("shell");
  EXPECT_EQ(shell.title, "Vellumbrook v2.6.6");
  EXPECT_EQ(shell.min_size, (LogicalSize{560, 480}));
  EXPECT_FALSE(shell.decorations);
  EXPECT_TRUE(shell.always_on_top);
  EXPECT_EQ(shell.appearance, platform::Appearance::dark);
  EXPECT_FALSE(shell.desc.icon_png.empty());
  EXPECT_EQ(host().webviews.at("tabs").desc.page.value, "tabs.html");
  EXPECT_EQ(host().webviews.at("tabs").size, (LogicalSize{1100, 68}));

  // A second call builds nothing.
  ASSERT_TRUE(ensure_shell_window(app()));
  EXPECT_EQ(host().windows.size(), 1u);

  host().webviews["wa-a"] = {};
  host().webviews["wa-a"].window = "shell";
  host().webviews["wa-content"] = {};
  ASSERT_TRUE(host().set_window_size("shell", {600, 150}));
  layout_shell_webviews(app());
  EXPECT_EQ(host().webviews.at("tabs").size, (LogicalSize{600, 68}));
  EXPECT_EQ(host().webviews.at("wa-a").position, (platform::LogicalPosition{0, 68}));
  EXPECT_EQ(host().webviews.at("wa-a").size, (LogicalSize{600, 252}));
  EXPECT_EQ(host().webviews.at("wa-content").size, (LogicalSize{}));  // not an account view
}

// The tab bar grows by the height its notice asks for, and the account
// views move down; the account view keeps its least height, and the bar
// shrinks back once the notice is gone. Only the tab bar may ask.
TEST_F(WindowSetTest, TheTabBarGrowsForItsNoticeWithinTheWindow) {
  ASSERT_TRUE(ensure_tabs_webview(app()));
  host().webviews["wa-a"] = {};
  host().webviews["wa-a"].window = "shell";
  const auto fit = [&](double height, const std::string& label = "tabs") {
    return vb::testing::call_command(app(), "fit_tab_bar", {{"height", height}}, label);
  };
  struct Case {
    double asked;
    double bar;
  };
  // The window is 1100 x 800: the account view keeps at least 100.
  for (const auto& c : {Case{120, 188}, Case{0, 68}, Case{1e9, 68 + kMaxTabBarNoticeHeight}, Case{-5, 68}}) {
    ASSERT_TRUE(fit(c.asked)) << c.asked;
    EXPECT_EQ(host().webviews.at("tabs").size, (LogicalSize{1100, c.bar})) << c.asked;
    EXPECT_EQ(host().webviews.at("wa-a").position, (platform::LogicalPosition{0, c.bar})) << c.asked;
    EXPECT_EQ(host().webviews.at("wa-a").size, (LogicalSize{1100, 800 - c.bar})) << c.asked;
  }
  ASSERT_TRUE(fit(300));
  ASSERT_TRUE(host().set_window_size("shell", {600, 400}));
  layout_shell_webviews(app());
  EXPECT_EQ(host().webviews.at("tabs").size, (LogicalSize{600, 300}));
  EXPECT_EQ(host().webviews.at("wa-a").size, (LogicalSize{600, 100}));
  EXPECT_EQ(tab_bar_height(app()), 300);

  for (const char* label : {"wa-a", "settings", "login"}) {
    const auto refused = fit(0, label);
    ASSERT_FALSE(refused) << label;
    EXPECT_EQ(refused.error().message, "forbidden") << label;
  }
  EXPECT_EQ(tab_bar_height(app()), 300);
}

TEST_F(WindowSetTest, SettingsWindowShowsOnItsFirstLoadAndIsReused) {
  set_session(true);
  open_settings_window_to(app(), "  ");
  ASSERT_TRUE(host().windows.contains("settings"));
  const auto& w = host().windows.at("settings");
  EXPECT_FALSE(w.visible);
  EXPECT_EQ(w.title, "Vellumbrook v2.6.6 | 设置");  // the Chinese of a new install here
  EXPECT_EQ(w.size, (LogicalSize{1000, 820}));
  EXPECT_EQ(w.min_size, (LogicalSize{680, 640}));
  EXPECT_TRUE(w.desc.centered);
  EXPECT_EQ(w.desc.background, (platform::Rgba{0xed, 0xf4, 0xf1, 255}));  // theme light
  EXPECT_EQ(host().webviews.at("settings").desc.page.value, "index.html");
  // A blank panel is no panel.
  EXPECT_EQ(host().webviews.at("settings").desc.init_script.find("location.hash"), std::string::npos);

  load_finished(host(), "settings");
  EXPECT_TRUE(host().windows.at("settings").visible);
  ASSERT_TRUE(host().hide_window("settings"));
  load_finished(host(), "settings");  // a reload does not show it again
  EXPECT_FALSE(host().windows.at("settings").visible);

  ASSERT_TRUE(host().minimize_window("settings"));
  ASSERT_TRUE(host().set_window_always_on_top("settings", true));
  open_settings_window_to(app(), "accounts");
  EXPECT_EQ(host().windows.size(), 1u);
  const auto& after = host().windows.at("settings");
  EXPECT_TRUE(after.visible && after.focused && !after.minimized && !after.always_on_top);
  EXPECT_EQ(host().scripts("settings"),
            std::vector<std::string>{"try{location.hash=\"accounts\";window.dispatchEvent(new "
                                     "HashChangeEvent('hashchange'));}catch(_){}"});
  const auto log = app_.log_text();
  EXPECT_NE(log.find("open_settings_window_to: creating settings window"), std::string::npos);
  EXPECT_NE(log.find("open_settings_window_to: build ok"), std::string::npos);
  EXPECT_NE(log.find("open_settings_window_to: page load finished → show"), std::string::npos);
  EXPECT_NE(log.find("open_settings_window_to: reuse existing settings window"), std::string::npos);
}

// While the main window is pinned, the settings window and an account's
// popup belong to it, whichever came first; unpinned, to no window. Neither
// is pinned itself.
TEST_F(WindowSetTest, WhileTheMainWindowIsPinnedItsWindowsBelongToIt) {
  set_session(true);
  // A start with --settings while the pin is saved: the settings window
  // comes first, and belongs to the pinned main window once that comes.
  settings::Settings pinned = settings::load_settings(app());
  pinned.always_on_top = true;
  ASSERT_TRUE(settings::save_settings(app(), pinned));
  open_settings_window_to(app(), std::nullopt);
  EXPECT_EQ(host().windows.at("settings").owner, std::nullopt);
  ASSERT_TRUE(ensure_shell_window(app()));
  EXPECT_TRUE(host().windows.at("shell").always_on_top);
  EXPECT_EQ(host().windows.at("settings").owner, "shell");
  EXPECT_FALSE(host().windows.at("settings").always_on_top);
  ASSERT_TRUE(host().destroy_window("shell"));
  ASSERT_TRUE(host().destroy_window("settings"));
  pinned.always_on_top = false;
  ASSERT_TRUE(settings::save_settings(app(), pinned));

  open_settings_window_to(app(), std::nullopt);
  ASSERT_TRUE(ensure_shell_window(app()));
  platform::WindowSpec popup;
  popup.label = "wa-content";
  popup.visible = false;
  ASSERT_TRUE(host().create_window(std::move(popup)));
  const auto owners = [&] {
    return std::vector{host().windows.at("settings").owner, host().windows.at("wa-content").owner};
  };
  using Owners = std::vector<std::optional<std::string>>;
  EXPECT_EQ(owners(), (Owners{std::nullopt, std::nullopt}));

  settings::Settings s = settings::load_settings(app());
  s.always_on_top = true;
  ASSERT_TRUE(settings::save_settings(app(), s));
  (void)apply_system_settings(app(), s);
  EXPECT_EQ(owners(), (Owners{"shell", "shell"}));
  EXPECT_FALSE(host().windows.at("settings").always_on_top);

  // Built again while pinned, and opened again after the pin went.
  ASSERT_TRUE(host().destroy_window("settings"));
  open_settings_window_to(app(), std::nullopt);
  EXPECT_EQ(host().windows.at("settings").owner, "shell");
  ASSERT_TRUE(host().set_window_always_on_top("shell", false));
  open_settings_window_to(app(), std::nullopt);
  EXPECT_EQ(host().windows.at("settings").owner, std::nullopt);
  s.always_on_top = false;
  (void)apply_system_settings(app(), s);
  EXPECT_EQ(owners(), (Owners{std::nullopt, std::nullopt}));
}

// The title bar's pin, pressed while the settings window is open: its
// switch hears what holds now; a save that leaves the pin as it was says
// nothing.
TEST_F(WindowSetTest, TheSettingsWindowHearsOfThePinChangedElsewhere) {
  set_session(true);
  open_settings_window_to(app(), std::nullopt);
  ASSERT_TRUE(ensure_shell_window(app()));
  std::vector<nlohmann::json> told;
  app().hooks().emit_event_to = [&](const std::string& event, const nlohmann::json& payload, const std::string& to) {
    if (event == kPinChangedEvent && to == "settings") told.push_back(payload);
  };
  app().hooks().apply_system_settings = [](App& a, const settings::Settings& s) { return apply_system_settings(a, s); };
  ASSERT_EQ(vb::testing::call_command(app(), "toggle_always_on_top", nlohmann::json::object(), "tabs").value_or(nullptr), true);
  EXPECT_TRUE(host().windows.at("shell").always_on_top);
  EXPECT_EQ(host().windows.at("settings").owner, "shell");
  (void)apply_system_settings(app(), settings::load_settings(app()));
  ASSERT_EQ(vb::testing::call_command(app(), "toggle_always_on_top", nlohmann::json::object(), "tabs").value_or(nullptr), false);
  EXPECT_EQ(told, (std::vector<nlohmann::json>{true, false}));
}

// The settings window's own files (contacts exports, settings backups) go
// to the Downloads folder under a free name, and a notice says where.
TEST_F(WindowSetTest, SettingsWindowDownloadsLandInDownloadsUnderAFreeName) {
  vb::testing::TempDir home;
  vb::testing::ScopedEnv home_env("HOME", home.path().string());
  vb::testing::ScopedEnv config_env("XDG_CONFIG_HOME", std::nullopt);
  set_session(true);
  open_settings_window_to(app(), std::nullopt);
  const auto& handlers = host().webviews.at("settings").desc.handlers;
  ASSERT_TRUE(handlers.on_download && handlers.on_download_finished);
  const platform::DownloadRequest blob{"blob:vellum://localhost/1f2e", "contacts-Alpha-groups-1.xlsx"};
  const auto first = handlers.on_download(blob);
  const auto second = handlers.on_download(blob);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->path, (home.path() / "Downloads" / "contacts-Alpha-groups-1.xlsx").string());
  EXPECT_EQ(second->path, (home.path() / "Downloads" / "contacts-Alpha-groups-1 (1).xlsx").string());
  // The user's own file: no bound.
  EXPECT_FALSE(second->max_bytes || second->page_own);
  handlers.on_download_finished(*second, platform::DownloadOutcome::saved);
  ASSERT_EQ(host().notifications.size(), 1u);
  EXPECT_EQ(host().notifications[0].body, "contacts-Alpha-groups-1 (1).xlsx — 已保存到“下载”文件夹。");
}

TEST_F(WindowSetTest, SettingsWithAPanelCarriesItInItsScript) {
  set_session(true);
  open_settings_window_to(app(), "membership");
  const auto& script = host().webviews.at("settings").desc.init_script;
  // Loaded again, the page keeps the panel it was on.
  EXPECT_TRUE(script.ends_with("\ntry{if(!location.hash)location.hash=\"membership\";}catch(_){}")) << script;
}

TEST_F(WindowSetTest, SignInGateRules) {
  set_session(false);
  open_settings_window_to(app(), "accounts");
  EXPECT_FALSE(host().windows.contains("settings"));
  ASSERT_TRUE(host().windows.contains("login"));
  EXPECT_TRUE(login_mode(app()));
  EXPECT_NE(app_.log_text().find("open_settings_window_to: not logged in → login"), std::string::npos);
  const auto& login = host().windows.at("login");
  EXPECT_EQ(login.title, "Vellumbrook v2.6.6 | 登录");
  EXPECT_TRUE(login.always_on_top);
  EXPECT_FALSE(login.desc.resizable);
  EXPECT_EQ(login.size, (LogicalSize{360, 500}));

  // An open sign-in window is brought forward as it is, whichever way it is
  // asked for: rebuilt, it would vanish while its page loads again and take
  // what the user typed with it.
  load_finished(host(), "login");
  EXPECT_TRUE(window_visible("login"));
  const std::vector<std::pair<const char*, std::function<void()>>> ways = {
      {"open_login_window", [&] { open_login_window(app()); }},
      {"show_main_window", [&] { show_main_window(app()); }},
      {"open_settings_or_login", [&] { open_settings_or_login(app()); }},
      {"open_settings_window_to", [&] { open_settings_window_to(app(), "accounts"); }},
      {"show_window_by_label shell", [&] { show_window_by_label(app(), "shell"); }},
      {"the hotkey", [&] { on_global_shortcut(app(), true); }},
  };
  for (const auto& [way, bring] : ways) {
    host().window_log.clear();
    ASSERT_TRUE(host().minimize_window("login"));
    ASSERT_TRUE(host().hide_window("login"));
    bring();
    const auto& shown = host().windows.at("login");
    EXPECT_TRUE(shown.visible && shown.focused && !shown.minimized) << way;
    EXPECT_EQ(host().window_log, std::vector<std::string>{"show login"}) << way;
    EXPECT_EQ(host().window_labels(), std::vector<std::string>{"login"}) << way;
  }

  // Closing it while signed out ends the program; signed in it just closes.
  ASSERT_TRUE(host().close_window("login"));
  EXPECT_TRUE(host().windows.contains("login"));
  EXPECT_EQ(host().exit_code, 0);
  set_session(true);
  ASSERT_TRUE(host().close_window("login"));
  EXPECT_FALSE(host().windows.contains("login"));

  // show_window_by_label: the shell and accounts go through the gate, the
  // settings window does not, unknown labels do nothing.
  set_session(false);
  show_window_by_label(app(), "shell");
  EXPECT_TRUE(host().windows.contains("login"));
  ASSERT_TRUE(host().destroy_window("login"));
  show_window_by_label(app(), "wa-a");
  EXPECT_TRUE(host().windows.contains("login"));
  ASSERT_TRUE(host().destroy_window("login"));
  set_session(true);
  open_settings_window_to(app(), std::nullopt);
  set_session(false);
  show_window_by_label(app(), "settings");
  EXPECT_TRUE(window_visible("settings"));
  EXPECT_FALSE(host().windows.contains("login"));
  show_window_by_label(app(), "nothing-here");
  EXPECT_EQ(host().windows.size(), 1u);
}

TEST_F(WindowSetTest, WhileLockedOnlyTheLockWindowShows) {
  set_session(true);
  write_accounts({testing::make_account("a")});
  ASSERT_TRUE(ensure_shell_window(app()));
  ASSERT_TRUE(host().hide_window("shell"));
  set_locked(true);
  for (const char* label : {"shell", "wa-a", "settings", "login", "wa-content", "wa-call-0", "update"}) {
    if (host().windows.contains("lock")) {
      ASSERT_TRUE(host().destroy_window("lock"));
    }
    show_window_by_label(app(), label);
    EXPECT_TRUE(window_visible("lock")) << label;
  }
  ASSERT_TRUE(host().destroy_window("lock"));
  open_settings_window_to(app(), "accounts");
  EXPECT_TRUE(window_visible("lock"));
  EXPECT_FALSE(host().windows.contains("settings"));
  EXPECT_FALSE(window_visible("shell"));
  EXPECT_FALSE(host().webviews.contains("wa-a"));

  const auto& lock = host().windows.at("lock");
  EXPECT_EQ(lock.size, (LogicalSize{420, 540}));
  EXPECT_TRUE(lock.content_protected && lock.always_on_top);
  EXPECT_TRUE(lock.desc.centered);
  // Its close is refused while locked.
  ASSERT_TRUE(host().close_window("lock"));
  EXPECT_TRUE(host().windows.contains("lock"));
  set_locked(false);
  ASSERT_TRUE(host().close_window("lock"));
  EXPECT_FALSE(host().windows.contains("lock"));

  // The settings window shows on its first load: not when the lock engaged
  // while the page loaded. The unlock brings it.
  open_settings_window_to(app(), std::nullopt);
  set_locked(true);
  load_finished(host(), "settings");
  EXPECT_FALSE(window_visible("settings"));
  EXPECT_EQ(app().states().try_get<AppLockState>()->hidden_labels.get(), std::vector<std::string>{"settings"});

  // The lock window's title, the only one the desktop shows of it, is in
  // the interface language as its page is.
  for (const auto& [lang, title] : {std::pair{"en", "Vellumbrook v2.6.6 | Locked"},
                                    std::pair{"zh", "Vellumbrook v2.6.6 | 已锁定"}}) {
    settings::Settings s;
    s.ui_lang = lang;
    ASSERT_TRUE(settings::save_settings(app(), s));
    if (host().windows.contains("lock")) {
      ASSERT_TRUE(host().destroy_window("lock"));
    }
    open_lock_window(app());
    EXPECT_EQ(host().windows.at("lock").title, title) << lang;
  }
}

// While locked the lock window's close is refused where a tray host shows
// the menu with Quit, and its page told why; without one the close is the
// only way out, and ends the program as Quit does: still locked, with
// nothing else shown.
TEST_F(WindowSetTest, ClosingTheLockWindowEndsTheProgramOnlyWithoutATrayHost) {
  set_session(true);
  set_lock_record();
  ASSERT_TRUE(ensure_shell_window(app()));
  for (const bool tray : {true, false}) {
    SCOPED_TRACE(tray ? "a tray host" : "no tray host");
    host().tray_host = tray;
    host().exit_code.reset();
    set_locked(false);
    ASSERT_TRUE(host().show_window("shell"));
    engage_app_lock(app(), true);
    ASSERT_TRUE(window_visible("lock"));
    host().window_log.clear();
    host().clear_scripts();

    ASSERT_TRUE(host().close_window("lock"));
    EXPECT_TRUE(window_visible("lock"));
    EXPECT_FALSE(window_visible("shell"));
    EXPECT_FALSE(is_app_unlocked(app()));
    EXPECT_EQ(app().states().try_get<AppLockState>()->hidden_labels.get(), std::vector<std::string>{"shell"});
    EXPECT_EQ(host().window_log, std::vector<std::string>{});
    EXPECT_EQ(host().exit_code, tray ? std::nullopt : std::optional<int>(0));
    EXPECT_EQ(app_.log_text().find("lock: closed without a tray host") != std::string::npos, !tray);
    const auto told = host().scripts("lock");
    EXPECT_EQ(told.size() == 1 && told[0].find("window.__ombrelinLockCloseRefused()") != std::string::npos, tray);
  }
}

TEST_F(WindowSetTest, ToggleHidesAVisibleShellAndOtherwiseBringsTheMainWindow) {
  set_session(true);
  write_accounts({testing::make_account("a")});
  set_active("wa-a");
  activate_account(app(), "a", false);
  ASSERT_TRUE(host().webviews.contains("wa-a"));
  ASSERT_TRUE(host().hide_window("shell"));
  toggle_shell_window(app());  // hidden: the main window with the active account
  EXPECT_TRUE(window_visible("shell"));
  EXPECT_TRUE(host().webviews.at("wa-a").visible);
  toggle_shell_window(app());
  EXPECT_FALSE(window_visible("shell"));
  on_global_shortcut(app(), false);  // a release does nothing
  EXPECT_FALSE(window_visible("shell"));
  on_global_shortcut(app(), true);
  EXPECT_TRUE(window_visible("shell"));
}

}  // namespace
}  // namespace vb::windows
