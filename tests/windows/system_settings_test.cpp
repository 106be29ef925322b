/*
 * Drives apply_system_settings against the fixture's host and checks both what it returns and what
 * it leaves behind. The return value is an optional text: empty when the steps succeed, otherwise
 * the failures joined into one message. The effects are read from the host's shortcuts, windows
 * and scripts, from the autostart entry and from the log. Host state lasts from one call to the
 * next within a test, so several checks depend on what an earlier call registered, built or
 * switched.
 */
#include "windows/system_settings.h"

#include "framework/autostart.h"
#include "settings/page_scripts.h"
#include "settings/settings.h"
#include "settings/settings_file.h"
#include "windows/account_views.h"
#include "windows/window_set.h"
#include "window_fixture.h"

namespace vb::windows {
namespace {

using testing::make_account;
using testing::WindowTest;

class SystemSettingsTest : public WindowTest {
 protected:
  // Autostart and the hotkey are off, so neither adds a registration or a warning of its own. A
  // test turns on just what it looks at and can then compare the whole returned text.
  settings::Settings quiet() {
    settings::Settings s;
    s.autostart = false;
    s.hotkey_enabled = false;
    return s;
  }
};

TEST_F(SystemSettingsTest, HotkeyRules) {
  auto s = quiet();
  s.hotkey_enabled = true;
  s.hotkey = "Alt+W";
  EXPECT_EQ(apply_system_settings(app(), s), std::nullopt);
  EXPECT_EQ(host().shortcuts, std::vector<std::string>{"Alt+W"});

  s.hotkey = "   ";  // blank: the old one is released, none registered, no warning
  EXPECT_EQ(apply_system_settings(app(), s), std::nullopt);
  EXPECT_TRUE(host().shortcuts.empty());

  // Only the fixed start of the warning is compared; the reason after it may vary.
  s.hotkey = "Alt+Nonsense+";
  const auto warning = apply_system_settings(app(), s);
  ASSERT_TRUE(warning);
  EXPECT_TRUE(warning->starts_with("shortcut could not be registered: ")) << *warning;

  // The release is attempted although the hotkey is now off and the blank one had already emptied
  // the list, so its failure still reaches the caller.
  host().unregister_error = Error{Errc::unavailable, "no display"};
  s.hotkey_enabled = false;
  EXPECT_EQ(apply_system_settings(app(), s), "previous shortcut could not be released: no display");
}

TEST_F(SystemSettingsTest, StartAtLoginFollowsTheSetting) {
  auto s = quiet();
  s.autostart = true;
  EXPECT_EQ(apply_system_settings(app(), s), std::nullopt);
  // The fallback is the opposite of the expected value, here and in the check for off below, so a
  // failed query fails the test instead of passing as the right state.
  EXPECT_EQ(framework::is_autostart_enabled(app().autostart_entry()).value_or(false), true);
  EXPECT_EQ(apply_system_settings(app(), s), std::nullopt);  // already on: nothing to do
  s.autostart = false;
  EXPECT_EQ(apply_system_settings(app(), s), std::nullopt);
  EXPECT_EQ(framework::is_autostart_enabled(app().autostart_entry()).value_or(true), false);
}

TEST_F(SystemSettingsTest, ThemesReachWindowsPagesAndTheLog) {
  set_session(true);
  write_accounts({make_account("a"), make_account("b", 1)});
  set_active("wa-a");
  for (const auto& acc : {make_account("a"), make_account("b", 1)})
    ASSERT_TRUE(create_account_window(app(), acc, true, false));
  open_settings_window_to(app(), std::nullopt);
  // Building the windows may run scripts too. Clearing them lets the exact lists and counts below
  // cover one call only.
  host().clear_scripts();

  auto s = quiet();
  s.theme = settings::Theme::ocean;
  s.always_on_top = true;
  EXPECT_EQ(apply_system_settings(app(), s), std::nullopt);
  EXPECT_EQ(host().windows.at("shell").appearance, platform::Appearance::dark);
  EXPECT_TRUE(host().windows.at("shell").always_on_top);
  EXPECT_EQ(host().windows.at("settings").appearance, platform::Appearance::dark);
  // The whole list is compared, so order counts: appearance first, then the translate config, and
  // nothing else.
  EXPECT_EQ(host().scripts("wa-a"), (std::vector<std::string>{settings::appearance_script(s.theme),
                                                               settings::translate_config_script(s)}));
  const auto tabs = host().scripts("tabs");
  ASSERT_EQ(tabs.size(), 3u);
  EXPECT_NE(tabs[0].find("__ombrelinRefreshPin"), std::string::npos);
  EXPECT_NE(tabs[1].find("__ombrelinRefreshChromeTheme"), std::string::npos);
  EXPECT_NE(tabs[2].find("__ombrelinRefreshTabsLang"), std::string::npos);
  EXPECT_NE(app_.log_text().find("appearance: theme=Ocean doodles=false"), std::string::npos);

  // Only the theme changes between the two calls, yet the logged doodles value goes from false to
  // true: it depends on the theme. The two log lines differ, so the first cannot satisfy this
  // search.
  s.theme = settings::Theme::system;
  EXPECT_EQ(apply_system_settings(app(), s), std::nullopt);
  EXPECT_NE(app_.log_text().find("appearance: theme=System doodles=true"), std::string::npos);
}

// The desktop titles of the settings, sign-in and lock windows are in the
// interface language, as their pages are: when built, and when the user
// switches the language while they are open.
TEST_F(SystemSettingsTest, TheOwnPagesWindowTitlesAndTheNotificationsActionFollowTheInterfaceLanguage) {
  set_session(true);
  const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
      {"en", {"Vellumbrook v2.6.6 | Settings", "Vellumbrook v2.6.6 | Sign in", "Vellumbrook v2.6.6 | Locked"}},
      {"zh", {"Vellumbrook v2.6.6 | 设置", "Vellumbrook v2.6.6 | 登录", "Vellumbrook v2.6.6 | 已锁定"}},
      {"en-GB", {"Vellumbrook v2.6.6 | Settings", "Vellumbrook v2.6.6 | Sign in", "Vellumbrook v2.6.6 | Locked"}},
  };
  // A missing window makes at() throw, so all three must be open whenever the titles are read.
  const auto titles = [&] {
    std::vector<std::string> out;
    for (const char* label : {"settings", "login", "lock"}) out.push_back(host().windows.at(label).title);
    return out;
  };
  auto s = quiet();
  for (const auto& [lang, want] : cases) {
    s.ui_lang = lang;
    // Windows being built are given no settings, so the language has to be saved first. The second
    // loop passes it straight to apply_system_settings instead.
    ASSERT_TRUE(settings::save_settings(app(), s));
    // Windows left from the previous language are destroyed, so that the titles checked come from
    // building and not from a reused window.
    for (const char* label : {"settings", "login", "lock"}) {
      if (host().windows.contains(label)) {
        ASSERT_TRUE(host().destroy_window(label));
      }
    }
    open_settings_window_to(app(), std::nullopt);
    open_login_window(app());
    open_lock_window(app());
    EXPECT_EQ(titles(), want) << lang << ", built";
  }
  ASSERT_TRUE(ensure_shell_window(app()));
  // Taken before the first switch: the shell's title must stay the same through every language.
  const auto shell = host().windows.at("shell").title;
  for (const auto& [lang, want] : cases) {
    s.ui_lang = lang;
    EXPECT_EQ(apply_system_settings(app(), s), std::nullopt);
    EXPECT_EQ(titles(), want) << lang << ", switched to";
    EXPECT_EQ(host().windows.at("shell").title, shell);
    // The action a notification offers speaks the same language.
    EXPECT_EQ(host().notification_action_label, want[0].ends_with("设置") ? "打开" : "Open") << lang;
  }
}

TEST_F(SystemSettingsTest, EveryFailureBecomesOneMessageInOrder) {
  set_session(true);
  write_accounts({make_account("a"), make_account("b", 1)});
  for (const auto& acc : {make_account("a"), make_account("b", 1)})
    ASSERT_TRUE(create_account_window(app(), acc, true, false));
  open_settings_window_to(app(), std::nullopt);
  // The scripts for "tabs" fail as well, but the expected text has no entry for them: those
  // failures are not reported. The others appear as shell, then each account's appearance and
  // translate config, then settings, so one failure does not stop the later steps.
  host().eval_failures = {"wa-a", "wa-b", "tabs"};
  host().appearance_failures = {"shell", "settings"};
  EXPECT_EQ(apply_system_settings(app(), quiet()),
            "shell window theme could not be applied: no appearance for shell; "
            "wa-a chat appearance could not be applied: page of wa-a is gone; "
            "wa-a translate config could not be applied: page of wa-a is gone; "
            "wa-b chat appearance could not be applied: page of wa-b is gone; "
            "wa-b translate config could not be applied: page of wa-b is gone; "
            "settings window theme could not be applied: no appearance for settings");
}

TEST_F(SystemSettingsTest, WithoutAShellOnlyTheShellStepsAreSkipped) {
  int trays = 0;
  // Replaces the hook with a counter, which shows that the tray menu is rebuilt exactly once even
  // with no shell. The missing shell gives no warning, and applying the settings does not create
  // one.
  app().hooks().rebuild_tray_menu = [&](App&) { ++trays; };
  EXPECT_EQ(apply_system_settings(app(), quiet()), std::nullopt);
  EXPECT_FALSE(host().windows.contains("shell"));
  EXPECT_EQ(trays, 1);
}

}  // namespace
}  // namespace vb::windows
