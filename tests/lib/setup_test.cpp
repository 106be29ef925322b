#include "lib/setup.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>

#include "applock/config.h"
#include "contacts/backup_channel.h"
#include "lib/labels.h"
#include "lib/load_problems.h"
#include "lock/lock_actions.h"
#include "lock/lock_state.h"
#include "membership/session.h"
#include "settings/settings_file.h"
#include "tray/tray.h"
#include "tray/tray_menu.h"
#include "updates/update_records.h"
#include "windows/account_views.h"
#include "windows/window_events.h"
#include "../windows/window_fixture.h"

namespace vb {
namespace {

using windows::testing::make_account;
using windows::testing::WindowTest;

class SetupTest : public WindowTest {
 protected:
  explicit SetupTest(std::vector<std::string> args = {"vellumbrook"}) : WindowTest(std::move(args)) {}

  void write_session(const std::string& email, const std::string& token) {
    membership::MembershipAuth auth;
    auth.email = email;
    auth.token = token;
    ASSERT_TRUE(membership::save_membership_auth(app(), auth));
  }
  void lock_at_launch() {
    applock::AppLockConfig c;
    c.enabled = true;
    c.password_phc = "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA";
    ASSERT_TRUE(applock::save_app_lock_config(app(), c));
  }
  std::vector<std::string> account_views() {
    std::vector<std::string> out;
    for (const auto& [label, _] : host().webviews)
      if (is_account_window_label(label)) out.push_back(label);
    return out;
  }
  void run_setup() { ASSERT_TRUE(setup_app(app())); }
};

TEST_F(SetupTest, WithoutASessionOnlyTheSignInWindowOpens) {
  write_accounts({make_account("a")});
  run_setup();
  EXPECT_TRUE(app_.log_text().starts_with("["));
  EXPECT_NE(app_.log_text().find("] === session start ===\n"), std::string::npos);
  EXPECT_TRUE(account_views().empty());
  EXPECT_EQ(active(), "wa-default");
  EXPECT_FALSE(host().windows.contains("shell"));
  EXPECT_TRUE(windows::login_mode(app()));
  ASSERT_TRUE(pump_until([&] { return host().windows.contains("login"); }));
  EXPECT_FALSE(host().windows.contains("lock"));
  EXPECT_TRUE(host().has_tray("main-tray"));
  EXPECT_EQ(host().trays.at("main-tray").tooltip, "Vellumbrook");
  EXPECT_TRUE(host().windows.contains("wa-content"));
  // The update offer and the contacts-backup requests start empty.
  auto offer = app().states().try_get<updates::UpdateDialogState>();
  ASSERT_TRUE(offer);
  EXPECT_FALSE(offer->get().offer);
  auto pending = app().states().try_get<contacts::PendingBackupState>();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->with([](auto& p) { return p.waiting.size(); }).value_or(99), 0u);
}

// A start removes what a write cut short left in the data folder, and
// nothing else.
TEST_F(SetupTest, AStartRemovesTheTemporaryFilesOfInterruptedWritesOnly) {
  write_accounts({make_account("a")});
  app_.write_data_file(".settings.json.tmp-Qx3z9A", "{\"theme\":");
  app_.write_data_file("notes.tmp-Qx3z9A", "the user's");
  run_setup();
  EXPECT_FALSE(std::filesystem::exists(app().data_dir() / ".settings.json.tmp-Qx3z9A"));
  EXPECT_TRUE(std::filesystem::exists(app().data_dir() / "notes.tmp-Qx3z9A"));
  EXPECT_TRUE(std::filesystem::exists(app().data_dir() / "accounts.json"));
  EXPECT_NE(app_.log_text().find("start: removed .settings.json.tmp-Qx3z9A, left by an interrupted write"),
            std::string::npos)
      << app_.log_text();
}

TEST_F(SetupTest, ATokenWithoutAnEmailIsNoSession) {
  write_session("", "token");
  write_accounts({make_account("a")});
  run_setup();
  EXPECT_TRUE(account_views().empty());
  EXPECT_TRUE(pump_until([&] { return host().windows.contains("login"); }));
}

TEST_F(SetupTest, SignedInCreatesEveryViewAndRevealsTheSmallestOrderOnLoad) {
  write_session("user@example.test", "token");
  write_accounts({make_account("b", 2), make_account("x", 0), make_account("y", 0)});
  run_setup();
  // The shown account starts alone; the others once its page has loaded.
  EXPECT_EQ(account_views(), (std::vector<std::string>{"wa-x"}));
  EXPECT_EQ(active(), "wa-x");  // the first of two with order 0
  EXPECT_FALSE(window_visible("shell"));
  EXPECT_TRUE(host().webviews.at("wa-x").visible);
  EXPECT_EQ(clock_->pending(), 2u);  // the active view's reveal, the others' start
  host().webviews.at("wa-x").desc.handlers.on_page_load(platform::PageLoadEvent::started, "");
  EXPECT_EQ(account_views(), (std::vector<std::string>{"wa-x"}));
  host().webviews.at("wa-x").desc.handlers.on_page_load(platform::PageLoadEvent::finished, "");
  EXPECT_EQ(account_views(), (std::vector<std::string>{"wa-b", "wa-x", "wa-y"}));
  EXPECT_FALSE(host().webviews.at("wa-y").visible);
  EXPECT_FALSE(host().webviews.at("wa-b").visible);
  EXPECT_TRUE(window_visible("shell"));
  EXPECT_FALSE(host().windows.contains("settings"));
  EXPECT_FALSE(host().windows.contains("lock"));
  EXPECT_TRUE(is_app_unlocked(app()));
  // Every account but "default" has a store id now.
  for (const auto& a : accounts::load_accounts(app()).accounts) EXPECT_TRUE(a.store_uuid) << a.id;
  const auto& popup = host().windows.at("wa-content");
  EXPECT_FALSE(popup.visible);
  EXPECT_EQ(popup.size, (platform::LogicalSize{940, 640}));
  EXPECT_NE(app_.log_text().find("content popup: pre-created hidden (freeze-safe popup path)"), std::string::npos);
}

// A shown page that never loads holds the others back a few seconds only;
// an account removed meanwhile does not start, one opened meanwhile is not
// built twice.
TEST_F(SetupTest, TheOtherAccountsStartAfterAFewSecondsWhenTheShownPageDoesNotLoad) {
  write_session("user@example.test", "token");
  write_accounts({make_account("a", 0), make_account("b", 1), make_account("c", 2), make_account("d", 3)});
  run_setup();
  EXPECT_EQ(account_views(), (std::vector<std::string>{"wa-a"}));
  windows::activate_account(app(), "b", false);  // opened from the tab bar before it started
  EXPECT_EQ(account_views(), (std::vector<std::string>{"wa-a", "wa-b"}));
  write_accounts({make_account("a", 0), make_account("b", 1), make_account("d", 3)});
  clock_->advance(windows::kOtherAccountsFallback - std::chrono::milliseconds(1));
  host().run_posted();
  EXPECT_EQ(account_views(), (std::vector<std::string>{"wa-a", "wa-b"}));
  clock_->advance(std::chrono::milliseconds(1));
  host().run_posted();
  EXPECT_EQ(account_views(), (std::vector<std::string>{"wa-a", "wa-b", "wa-d"}));
  EXPECT_TRUE(host().webviews.at("wa-b").visible);
  EXPECT_FALSE(host().webviews.at("wa-d").visible);
  // The shown page's late load starts nothing more.
  host().webviews.at("wa-a").desc.handlers.on_page_load(platform::PageLoadEvent::finished, "");
  EXPECT_EQ(account_views(), (std::vector<std::string>{"wa-a", "wa-b", "wa-d"}));
}

// The pre-created popup is a hidden window without a web view, so no web
// process starts (and no data store is touched) until a popup is routed to
// it.
TEST_F(SetupTest, TheContentPopupStartsNoWebViewBeforeUse) {
  write_session("user@example.test", "token");
  auto def = make_account("default");
  def.proxy = accounts::ProxyEndpoint{accounts::ProxyScheme::http, "proxy.example", 3128, "user", "pw"};
  write_accounts({def, make_account("b", 1)});
  run_setup();
  ASSERT_TRUE(host().windows.contains("wa-content"));
  EXPECT_FALSE(host().windows.at("wa-content").visible);
  EXPECT_FALSE(host().webviews.contains("wa-content"));
  EXPECT_TRUE(host().webviews.contains("wa-default"));
}

TEST_F(SetupTest, LockedAtLaunchShowsOnlyTheLockWindow) {
  write_session("user@example.test", "token");
  write_accounts({make_account("a")});
  lock_at_launch();
  run_setup();
  EXPECT_FALSE(is_app_unlocked(app()));
  // The lock holds the record it started with: whatever the file says later
  // does not open it.
  const auto held = app().states().try_get<AppLockState>()->engaged.get();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->record, applock::load_app_lock_config(app()));
  EXPECT_FALSE(held->damaged);
  // So does the run: every later lock engages with that record.
  std::filesystem::remove(app().data_dir() / applock::kAppLockFile);
  EXPECT_EQ(lock_record(app()), held->record);
  EXPECT_EQ(account_views(), std::vector<std::string>{"wa-a"});
  EXPECT_EQ(clock_->pending(), 0u);  // suppressed: no reveal
  EXPECT_TRUE(window_visible("lock"));
  EXPECT_FALSE(window_visible("shell"));
}

// The first window over locked × signed in × started hidden, and what the
// unlock brings: while locked only the lock window comes on screen (not
// even the sign-in window); a hidden start shows it once the tray's Show
// asks; the unlock then opens the window that would have shown, the
// sign-in window while nobody is signed in.
struct FirstWindowCase {
  const char* what;
  bool locked;
  bool signed_in;
  bool hidden;
  const char* first;         // in sight once the pages have loaded; "" for none
  const char* after_unlock;  // in sight after the unlock (locked cases)
  friend void PrintTo(const FirstWindowCase& c, std::ostream* os) { *os << c.what; }
};

class SetupFirstWindowTest : public SetupTest, public ::testing::WithParamInterface<FirstWindowCase> {
 protected:
  // Lets the deferred window steps started so far run (they run one after
  // another; a sign-in window that is |expected| is waited for as well),
  // then finishes the first load of every page that has one.
  void settle(const std::string& expected) {
    if (expected == "login") {
      ASSERT_TRUE(pump_until([&] { return host().windows.contains("login"); }));
    }
    auto ran = std::make_shared<std::atomic<bool>>(false);
    windows::start_deferred_window_step(app(), std::chrono::milliseconds(0), [ran](App&) { ran->store(true); });
    ASSERT_TRUE(pump_until([&] { return ran->load(); })) << "the window steps did not run";
    for (const std::string label : {"login", "wa-a"})
      if (host().webviews.contains(label))
        host().webviews.at(label).desc.handlers.on_page_load(platform::PageLoadEvent::finished, "");
    host().run_posted();
  }
  // The one window of the program in sight, "" for none, "several: …" for
  // more than one.
  std::string in_sight() {
    std::string out;
    for (const std::string label : {"shell", "login", "lock", "settings"})
      if (window_visible(label)) out = out.empty() ? label : "several: " + out + " " + label;
    return out;
  }
};

TEST_P(SetupFirstWindowTest, OnlyTheLockShowsWhileLockedAndTheUnlockBringsTheRest) {
  const auto& c = GetParam();
  if (c.signed_in) write_session("user@example.test", "token");
  write_accounts({make_account("a")});
  if (c.locked) lock_at_launch();
  if (c.hidden) {
    settings::Settings s;
    s.start_minimized = true;
    ASSERT_TRUE(settings::save_settings(app(), s));
  }
  run_setup();
  settle(c.first);
  EXPECT_EQ(is_app_unlocked(app()), !c.locked);
  EXPECT_EQ(in_sight(), c.first);
  if (!c.locked) return;

  if (c.hidden) {
    tray::on_tray_menu_event(app(), tray::kShowId);
    settle("lock");
    EXPECT_EQ(in_sight(), "lock") << "the tray's Show";
  }
  lock::release_app_lock(app());
  settle(c.after_unlock);
  EXPECT_TRUE(is_app_unlocked(app()));
  EXPECT_EQ(in_sight(), c.after_unlock);
  EXPECT_EQ(windows::login_mode(app()), !c.signed_in);
}

INSTANTIATE_TEST_SUITE_P(
    LockedSignedInHidden, SetupFirstWindowTest,
    ::testing::Values(FirstWindowCase{"open_signed_in", false, true, false, "shell", ""},
                      FirstWindowCase{"open_signed_in_hidden", false, true, true, "", ""},
                      FirstWindowCase{"open_signed_out", false, false, false, "login", ""},
                      // The sign-in gate does not wait for the tray.
                      FirstWindowCase{"open_signed_out_hidden", false, false, true, "login", ""},
                      FirstWindowCase{"locked_signed_in", true, true, false, "lock", "shell"},
                      FirstWindowCase{"locked_signed_in_hidden", true, true, true, "", "shell"},
                      FirstWindowCase{"locked_signed_out", true, false, false, "lock", "login"},
                      FirstWindowCase{"locked_signed_out_hidden", true, false, true, "", "login"}),
    [](const ::testing::TestParamInfo<FirstWindowCase>& p) { return std::string(p.param.what); });

// Locked, hidden, nobody signed in and no tray host to find the program
// by: the lock window shows minimised once the grace for a late panel is
// over, as for a hidden start with a session.
TEST_F(SetupTest, AHiddenLockedStartWithoutASessionOrATrayHostShowsTheLockMinimised) {
  lock_at_launch();
  settings::Settings s;
  s.start_minimized = true;
  ASSERT_TRUE(settings::save_settings(app(), s));
  host().tray_host = false;
  run_setup();
  EXPECT_FALSE(host().windows.contains("lock"));
  clock_->advance(windows::kStartTrayHostGrace);
  host().run_posted();
  ASSERT_TRUE(window_visible("lock"));
  EXPECT_TRUE(host().windows.at("lock").minimized);
  EXPECT_FALSE(host().windows.contains("login"));
}

// A lock record that is there but cannot be read is set aside; the app
// starts locked all the same, with the hash found in it when there is one.
TEST_F(SetupTest, AnUnreadableLockRecordStartsLocked) {
  const std::string phc = "$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHRzYWx0$aGFzaGhhc2hoYXNoaGFzaA";
  struct Case {
    std::string text;
    std::optional<std::string> recovered;
  };
  const Case cases[] = {
      {R"({"enabled": true, "enabled": true, "password_phc": ")" + phc + R"("})", phc},  // a key twice
      {R"({"enabled": "yes", "password_phc": ")" + phc + R"("})", phc},                   // a wrong type
      {R"({"enabled": true, "password_phc": ")" + phc + R"("} trailing)", phc},           // text after it
      {R"({"enabled": true, "lock_on_launch": false, "password_phc": 7})", std::nullopt},
      {std::string("\xff\xfe{not json"), std::nullopt},
  };
  write_session("user@example.test", "token");
  write_accounts({make_account("a")});
  for (const auto& c : cases) {
    app_.write_data_file("app-lock.json", c.text);
    const auto read = applock::read_app_lock_record(app());
    EXPECT_TRUE(read.damaged) << c.text;
    EXPECT_EQ(read.recovered_phc, c.recovered) << c.text;
    EXPECT_FALSE(read.config.is_on());
    EXPECT_FALSE(std::filesystem::exists(app().data_dir() / "app-lock.json")) << "set aside";
  }
  EXPECT_FALSE(applock::read_app_lock_record(app()).damaged) << "a missing record is no damage";

  app_.write_data_file("app-lock.json", cases[0].text);
  run_setup();
  EXPECT_FALSE(is_app_unlocked(app()));
  EXPECT_TRUE(window_visible("lock"));
  EXPECT_FALSE(window_visible("shell"));
  const auto held = app().states().try_get<AppLockState>()->engaged.get();
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->damaged);
  EXPECT_EQ(held->record.password_phc, phc) << "the lock holds the recovered hash";
  EXPECT_NE(app_.log_text().find("app-lock: record damaged; starting locked with its recovered password"),
            std::string::npos);
  // The lock window tells which file it was, where its copy lies and that
  // the password was kept.
  const auto told = file_notices(app());
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].file, "app-lock.json");
  EXPECT_EQ(told[0].kept, "password");
  EXPECT_EQ(told[0].reason, "bad_value");
  EXPECT_TRUE(told[0].copy.starts_with((app().data_dir() / "app-lock.json.rejected-").string())) << told[0].copy;
}

TEST_F(SetupTest, TheStatusRefreshDoesNotHoldTheFirstWindow) {
  write_session("user@example.test", "token");
  write_accounts({make_account("a")});
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool started = false, release = false, done = false;
  };
  auto gate = std::make_shared<Gate>();
  app().hooks().refresh_membership_status = [gate](App&) -> Status {
    std::unique_lock lock(gate->mu);
    gate->started = true;
    gate->cv.notify_all();
    gate->cv.wait(lock, [&] { return gate->release; });
    gate->done = true;
    gate->cv.notify_all();
    return {};
  };
  run_setup();  // returns while the refresh still waits
  EXPECT_EQ(account_views(), std::vector<std::string>{"wa-a"});
  std::unique_lock lock(gate->mu);
  EXPECT_TRUE(gate->cv.wait_for(lock, std::chrono::seconds(5), [&] { return gate->started; }));
  gate->release = true;
  gate->cv.notify_all();
  EXPECT_TRUE(gate->cv.wait_for(lock, std::chrono::seconds(5), [&] { return gate->done; }));
}

// Started hidden, the shell stays hidden while a tray host shows the icon;
// without one it shows minimised once the grace period for a late panel is
// over (the one delayed run: no reveal fallback).
TEST_F(SetupTest, StartMinimizedInTheSettingsStartsHidden) {
  write_session("user@example.test", "token");
  write_accounts({make_account("a")});
  settings::Settings s;
  s.start_minimized = true;
  ASSERT_TRUE(settings::save_settings(app(), s));
  run_setup();
  EXPECT_EQ(account_views(), std::vector<std::string>{"wa-a"});
  EXPECT_EQ(clock_->pending(), 1u);
  host().webviews.at("wa-a").desc.handlers.on_page_load(platform::PageLoadEvent::finished, "");
  EXPECT_FALSE(window_visible("shell"));
  clock_->advance(windows::kStartTrayHostGrace);
  host().run_posted();
  EXPECT_FALSE(window_visible("shell"));
}

TEST_F(SetupTest, StartMinimizedWithoutATrayHostShowsTheShellMinimised) {
  write_session("user@example.test", "token");
  write_accounts({make_account("a")});
  settings::Settings s;
  s.start_minimized = true;
  ASSERT_TRUE(settings::save_settings(app(), s));
  host().tray_host = false;
  run_setup();
  EXPECT_FALSE(window_visible("shell"));
  clock_->advance(windows::kStartTrayHostGrace);
  host().run_posted();
  EXPECT_TRUE(window_visible("shell"));
  EXPECT_TRUE(host().windows.at("shell").minimized);
}

class SetupMinimizedTest : public SetupTest {
 protected:
  SetupMinimizedTest() : SetupTest({"vellumbrook", "--minimized", "--settings"}) {}
};

TEST_F(SetupMinimizedTest, MinimizedAndLockedStaysHiddenAndLocked) {
  write_session("user@example.test", "token");
  write_accounts({make_account("a")});
  lock_at_launch();
  run_setup();
  EXPECT_FALSE(is_app_unlocked(app()));
  EXPECT_EQ(account_views(), std::vector<std::string>{"wa-a"});
  EXPECT_FALSE(host().windows.contains("lock"));
  EXPECT_FALSE(host().windows.contains("settings"));
  EXPECT_FALSE(window_visible("shell"));
}

TEST_F(SetupMinimizedTest, MinimizedStillOpensTheSettingsWindow) {
  write_session("user@example.test", "token");
  write_accounts({make_account("a")});
  run_setup();
  EXPECT_TRUE(host().windows.contains("settings"));
  EXPECT_FALSE(window_visible("shell"));
}

class SetupSettingsLockedTest : public SetupTest {
 protected:
  SetupSettingsLockedTest() : SetupTest({"vellumbrook", "--settings"}) {}
};

TEST_F(SetupSettingsLockedTest, SettingsAtStartWhileLockedShowsTheLockWindowInstead) {
  write_session("user@example.test", "token");
  write_accounts({make_account("a")});
  lock_at_launch();
  run_setup();
  EXPECT_FALSE(host().windows.contains("settings"));
  EXPECT_TRUE(window_visible("lock"));
}

class SetupColdStartTest : public SetupTest {
 protected:
  SetupColdStartTest()
      : SetupTest({"vellumbrook", "whatsapp://send?phone=123&source=x",
                   "ombrelin:route?%7B%22a%22%3A%22a%22%2C%22t%22%3A%22Ann%22%7D"}) {}
};

TEST_F(SetupColdStartTest, ARouteAndADeepLinkOnTheCommandLineBothWaitForAPage) {
  write_session("user@example.test", "token");
  write_accounts({make_account("a")});
  run_setup();
  const auto log = app_.log_text();
  EXPECT_NE(log.find("] cold-start: toast route payload for account a\n"), std::string::npos);
  EXPECT_NE(log.find("] cold-start: whatsapp:// deep link queued\n"), std::string::npos);
  const auto routes = app().states().try_get<Guarded<PendingNotificationRoutes>>()->get().routes;
  ASSERT_EQ(routes.size(), 1u);
  EXPECT_EQ(routes[0].first, "a");
  EXPECT_EQ(routes[0].second, (NotificationRoute{"Ann", "", "", ""}));
  EXPECT_EQ(app().states().try_get<Guarded<PendingNavigations>>()->get().entries,
            (std::deque<PendingNavigation>{{app().services().messaging_origin + "/send?phone=123", ""}}));
}

class SetupUnconvertibleLinkTest : public SetupTest {
 protected:
  SetupUnconvertibleLinkTest() : SetupTest({"vellumbrook", "WhatsApp://chat?code=x"}) {}
};

TEST_F(SetupUnconvertibleLinkTest, ALinkThatDoesNotConvertIsOnlyLogged) {
  run_setup();
  EXPECT_NE(app_.log_text().find("] cold-start: whatsapp:// deep link not convertible\n"), std::string::npos);
  EXPECT_EQ(app_.log_text().find("toast route"), std::string::npos);
  EXPECT_TRUE(app().states().try_get<Guarded<PendingNavigations>>()->get().entries.empty());
  EXPECT_TRUE(app().states().try_get<Guarded<PendingNotificationRoutes>>()->get().routes.empty());
}

}  // namespace
}  // namespace vb
