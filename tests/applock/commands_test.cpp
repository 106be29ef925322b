/*
 * Runs the app-lock commands through the invoke handler and compares the exact reply or error text
 * that each caller gets. The fixture starts a test unlocked, with a scripted biometric service and
 * a counter in place of the tray menu rebuild. Tests set a record through the program's own save
 * or commands, engage the lock, and then look at the replies, the visible windows, the in-memory
 * lock state and the stored record. Several tests also rewrite the record file behind the
 * program's back, because the lock has to follow the record the program holds and not whatever the
 * file has become.
 */
#include "applock/commands.h"

#include <gtest/gtest.h>

#include <functional>

#include "applock/config.h"
#include "applock/password.h"
#include "commands/dispatcher.h"
#include "fakes/fake_biometrics.h"
#include "lib/labels.h"
#include "lock/idle_watch.h"
#include "lock/lock_state.h"
#include "settings/settings_file.h"
#include "tray/tray.h"
#include "tray/tray_menu.h"
#include "windows/account_views.h"
#include "windows/window_events.h"
#include "windows/window_set.h"
#include "../windows/window_fixture.h"

namespace vb::applock {
namespace {

using json = nlohmann::json;
using vb::testing::FakeBiometrics;
using windows::testing::WindowTest;

// One hash made once: every Argon2 run costs ~50 ms under the sanitizers.
const std::string& hash_of_pw12() {
  // The static is filled on the first call and shared by the tests in the process. Records built
  // from it carry the identical hash string, so a test can compare hashes or whole records with
  // ==.
  static const std::string phc = *hash_lock_password("pw12");
  return phc;
}

class AppLockCommandsTest : public WindowTest {
 protected:
  // The app and the fixture share one fake, so a test can script answers and read back prompt
  // texts after the app has taken it as its Biometrics. The tray hook only counts calls.
  AppLockCommandsTest() {
    bio_ = std::make_shared<FakeBiometrics>();
    app().states().manage<Biometrics>(bio_);
    app().hooks().rebuild_tray_menu = [this](App&) { ++tray_rebuilds_; };
    set_locked(false);
    set_session(true);
  }

  // Sends one command as the window named by the label and returns its answer. The responder
  // writes into a local variable by reference, so the command has to answer before invoke_handler
  // returns; if it has not, the caller gets an internal error with the text "no answer".
  Result<platform::Reply> call(const std::string& command, json args = json::object(), const std::string& label = "settings") {
    std::optional<Result<platform::Reply>> answer;
    platform::Responder resp([&](Result<platform::Reply> r) { answer = std::move(r); });
    platform::InvokeRequest req{command, std::move(args), {label, label, "vellum://localhost/"}};
    // A declined command is recorded as a failure but does not stop here; without an answer it
    // then falls through to "no answer" below.
    EXPECT_TRUE(commands::invoke_handler(app(), req, resp)) << command;
    if (!answer) return fail(Errc::internal, "no answer");
    if (!*answer) return fail(answer->error());
    return std::move(**answer);
  }
  // Folds both outcomes into one string. The "(ok) " prefix keeps a reply apart from an error
  // text: a wrong unlock password gives "(ok) false", a successful command, while a refused caller
  // gives plain "forbidden".
  static std::string text_of(const Result<platform::Reply>& r) { return r ? "(ok) " + r->dump() : r.error().message; }

  // The record as the program's own commands set it.
  void store_lock(AppLockConfig c) { ASSERT_TRUE(save_lock_record(app(), c)); }
  // Returns the record it stored, so a test can alter a copy and store it again or compare it
  // later. Fields not set here keep the defaults of AppLockConfig.
  AppLockConfig lock_on(bool biometric = false) {
    AppLockConfig c;
    c.enabled = true;
    c.password_phc = hash_of_pw12();
    c.biometric_enabled = biometric;
    store_lock(c);
    return c;
  }
  AppLockConfig stored() { return load_app_lock_config(app()); }

  // What may become of the file behind the program's back: removed, cut to
  // "{", replaced by another password's record ("other-pw", with the
  // biometric switch, lock on hide and an idle time of its own) or by one
  // with the lock off.
  struct FileChange {
    const char* name;
    std::function<void()> apply;
  };
  // Builds the four changes as closures to be applied later and repeatedly. Three of them capture
  // the fixture, so the list must not outlive the test. The other password's hash is static for
  // the same reason as the shared one: it is costly to make.
  std::vector<FileChange> file_changes() {
    static const std::string other_phc = *hash_lock_password("other-pw");
    AppLockConfig other;
    other.enabled = true;
    other.password_phc = other_phc;
    other.biometric_enabled = true;
    other.lock_on_hide = true;
    other.idle_secs = 5;
    const auto file = app().data_dir() / kAppLockFile;
    return {
        {"removed", [file] { std::filesystem::remove(file); }},
        {"damaged", [this] { app_.write_data_file(kAppLockFile, "{"); }},
        {"replaced", [this, other] { app_.write_data_file(kAppLockFile, app_lock_config_text(other)); }},
        {"lock off", [this] { app_.write_data_file(kAppLockFile, app_lock_config_text(AppLockConfig{})); }},
    };
  }
  // Saves a fresh Settings with only the language set, so other settings saved earlier in the test
  // go back to their defaults.
  void set_english(bool en) {
    settings::Settings s;
    s.ui_lang = en ? "en" : "zh";
    ASSERT_TRUE(settings::save_settings(app(), s));
  }

  std::shared_ptr<FakeBiometrics> bio_;
  // Goes up when the lock is switched on or off. Changing the password or the options must leave
  // it alone, and the tests check for that zero.
  int tray_rebuilds_ = 0;
};

// Checks who may call what. Account windows ("wa-...") are refused the status, the setters and
// lock_app; the unlock commands and the reset are refused even to the settings window. "wa-lock"
// is there to show that a label merely containing "lock" does not count as the lock window.
TEST_F(AppLockCommandsTest, CallersAndTheLock) {
  lock_on();
  struct Case {
    const char* command;
    json args;
    const char* label;
    std::string error;  // empty: not refused for the caller
  };
  const json pw = {{"new", "abcd"}, {"confirm", "abcd"}};
  const json change = {{"current", "pw12"}, {"new", "abcd"}, {"confirm", "abcd"}};
  const json options = {{"lockOnLaunch", true}, {"lockOnHide", false}, {"idleSecs", 60}};
  const Case cases[] = {
      {"get_lock_status", json::object(), "wa-a", "forbidden"},
      {"get_lock_status", json::object(), "lock", ""},
      {"set_app_lock_password", pw, "wa-a", "forbidden"},
      {"change_app_lock_password", change, "wa-default", "forbidden"},
      {"disable_app_lock", {{"current", "x"}}, "wa-a", "forbidden"},
      {"set_app_lock_options", options, "wa-a", "forbidden"},
      {"set_biometric_enabled", {{"enabled", false}}, "wa-a", "forbidden"},
      {"lock_app", json::object(), "wa-a", "forbidden"},
      {"unlock_password", {{"password", "pw12"}}, "settings", "forbidden"},
      {"unlock_password", {{"password", "pw12"}}, "wa-lock", "forbidden"},
      {"unlock_biometric", json::object(), "settings", "forbidden"},
      {"reset_app_lock", json::object(), "settings", "forbidden"},
      {"reset_app_lock", json::object(), "wa-a", "forbidden"},
      // The arguments are read before the caller is looked at.
      {"set_app_lock_options", {{"lockOnLaunch", true}, {"lockOnHide", false}, {"idleSecs", -60}}, "wa-a",
       "invalid args `idleSecs` for command `set_app_lock_options`: invalid value: integer `-60`, expected u32"},
      {"set_app_lock_options", {{"lockOnLaunch", true}, {"lockOnHide", false}, {"idleSecs", 1.5}}, "settings",
       "invalid args `idleSecs` for command `set_app_lock_options`: invalid type: floating point `1.5`, expected u32"},
      {"unlock_password", json::object(), "settings", "command unlock_password missing required key password"},
  };
  // The rows share one app, which works because a refused call changes nothing: the refused
  // lock_app, for one, leaves the app unlocked for the rows after it.
  for (const auto& c : cases) {
    const auto r = call(c.command, c.args, c.label);
    if (c.error.empty()) {
      // A row with an empty error only claims that the caller was let in; a failure for some other
      // reason would still pass.
      EXPECT_TRUE(r || r.error().message != "forbidden") << c.command << " " << c.label;
    } else {
      EXPECT_EQ(text_of(r), c.error) << c.command << " " << c.label;
    }
  }
  EXPECT_TRUE(std::filesystem::exists(app().data_dir() / kAppLockFile)) << "a refused reset removes nothing";

  // While locked: the five setters answer "locked"; status and lock_app work.
  set_locked(true);
  // The change and disable calls carry the right current password, "pw12", so the answer "locked"
  // can only come from the lock state and not from a password check.
  for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
           {"set_app_lock_password", pw},
           {"change_app_lock_password", change},
           {"disable_app_lock", {{"current", "pw12"}}},
           {"set_app_lock_options", options},
           {"set_biometric_enabled", {{"enabled", false}}}}) {
    EXPECT_EQ(text_of(call(command, args)), "locked") << command;
  }
  EXPECT_TRUE(call("get_lock_status"));
  EXPECT_EQ(text_of(call("lock_app")), "(ok) null");
  EXPECT_EQ(stored(), lock_on());
}

// Pins the order of the checks on a first password. "abc" with "abd" breaks two rules at once, and
// the answer names the mismatch, so the comparison runs before the length check.
TEST_F(AppLockCommandsTest, FirstPasswordTexts) {
  const std::pair<json, std::string> cases[] = {
      {{{"new", "abc"}, {"confirm", "abc"}}, "password must be at least 4 characters"},
      {{{"new", "abc"}, {"confirm", "abd"}}, "passwords do not match"},  // before the length
      {{{"new", "abcd"}, {"confirm", "abcd "}}, "passwords do not match"},  // no trimming
      {{{"new", "四个汉"}, {"confirm", "四个汉"}}, "password must be at least 4 characters"},  // 9 bytes, 3 chars
  };
  for (const auto& [args, error] : cases) EXPECT_EQ(text_of(call("set_app_lock_password", args)), error) << args;
  // The refused attempts must have stored no lock and rebuilt no menu; otherwise the count of 1
  // further down would prove nothing.
  EXPECT_FALSE(stored().is_on());
  EXPECT_EQ(tray_rebuilds_, 0);

  // Exactly at the limit: four characters, which are 12 bytes in UTF-8. Together with the refused
  // three-character case this shows that characters are counted.
  ASSERT_EQ(text_of(call("set_app_lock_password", {{"new", "四个汉字"}, {"confirm", "四个汉字"}})), "(ok) null");
  const auto c = stored();
  EXPECT_TRUE(c.is_on());
  EXPECT_TRUE(c.lock_on_launch) << "the default record's trigger stays";
  EXPECT_TRUE(verify_lock_password("四个汉字", *c.password_phc));
  EXPECT_EQ(tray_rebuilds_, 1);
  EXPECT_TRUE(is_app_unlocked(app())) << "setting a password does not lock";

  // "x" and "y" are both too short and different, yet the answer is about the lock being enabled
  // already, so that check comes before the other two.
  EXPECT_EQ(text_of(call("set_app_lock_password", {{"new", "x"}, {"confirm", "y"}})), "app lock is already enabled");
}

// Covers the order of refusals for a change: no lock set, then a wrong current password, then a
// mismatch, then the length. The first row of the table has a wrong password and a mismatch
// together, and the password is what gets reported.
TEST_F(AppLockCommandsTest, ChangeAndDisable) {
  EXPECT_EQ(text_of(call("change_app_lock_password", {{"current", "pw12"}, {"new", "abcd"}, {"confirm", "abcd"}})),
            "app lock is not enabled");
  EXPECT_EQ(text_of(call("disable_app_lock", {{"current", "pw12"}})), "app lock is not enabled");

  // The options are moved to chosen values (no lock on launch, 300 seconds, lock on hide) so that
  // a password change which rewrote the record from defaults would show up in the comparison
  // below.
  auto c = lock_on();
  c.lock_on_launch = false;
  c.idle_secs = 300;
  c.lock_on_hide = true;
  store_lock(c);
  const std::pair<json, std::string> cases[] = {
      {{{"current", "wrong"}, {"new", "abcd"}, {"confirm", "efgh"}}, "current password is incorrect"},
      {{{"current", "pw12"}, {"new", "abcd"}, {"confirm", "efgh"}}, "passwords do not match"},
      {{{"current", "pw12"}, {"new", "abc"}, {"confirm", "abc"}}, "password must be at least 4 characters"},
  };
  for (const auto& [args, error] : cases) EXPECT_EQ(text_of(call("change_app_lock_password", args)), error);
  EXPECT_EQ(stored(), c);

  ASSERT_EQ(text_of(call("change_app_lock_password", {{"current", "pw12"}, {"new", "new1"}, {"confirm", "new1"}})),
            "(ok) null");
  auto changed = stored();
  EXPECT_TRUE(verify_lock_password("new1", *changed.password_phc));
  // Putting the old hash back into the loaded copy lets one == cover the remaining fields: if it
  // holds, the hash was the only difference.
  changed.password_phc = c.password_phc;
  EXPECT_EQ(changed, c) << "only the hash changes";
  EXPECT_EQ(tray_rebuilds_, 0);

  // The old password must stop working as soon as the change is stored, so "pw12" is refused here
  // and "new1" is accepted on the next line.
  EXPECT_EQ(text_of(call("disable_app_lock", {{"current", "pw12"}})), "current password is incorrect");
  ASSERT_EQ(text_of(call("disable_app_lock", {{"current", "new1"}})), "(ok) null");
  // Disabling keeps the file and writes a default record into it. The options go too: the 300
  // seconds and the lock on hide set above do not survive.
  EXPECT_EQ(vb::testing::read_file(app().data_dir() / kAppLockFile),
            app_lock_config_text(AppLockConfig{}));
  EXPECT_EQ(tray_rebuilds_, 1);
}

// Takes both ends of the range and a common value; 4294967295 is 2^32 - 1, the largest u32. No
// lock is ever set here, so the options must be stored without a password, and storing them must
// not switch the lock on.
TEST_F(AppLockCommandsTest, OptionsStoreAnyU32WhetherTheLockIsOnOrNot) {
  for (const std::uint32_t secs : {0u, 60u, 4294967295u}) {
    ASSERT_EQ(text_of(call("set_app_lock_options", {{"lockOnLaunch", false}, {"lockOnHide", true}, {"idleSecs", secs}})),
              "(ok) null");
    const auto c = stored();
    EXPECT_EQ(c.idle_secs, secs);
    EXPECT_FALSE(c.lock_on_launch);
    EXPECT_TRUE(c.lock_on_hide);
    EXPECT_FALSE(c.is_on());
  }
  EXPECT_EQ(tray_rebuilds_, 0);
}

TEST_F(AppLockCommandsTest, StatusAndTheBiometricSwitch) {
  // The record says biometrics on, but this computer has none.
  auto c = lock_on(true);
  // 90 is set so that the status below can be seen to come from the stored record.
  c.idle_secs = 90;
  store_lock(c);
  bio_->set_available(false);
  set_english(false);
  auto status = call("get_lock_status", json::object(), "lock");
  ASSERT_TRUE(status);
  // The whole text is compared, so the order of the keys counts as well. biometric_enabled is
  // false although the record says true, because the switch is reported as on only where
  // biometrics are available.
  EXPECT_EQ(status->dump(),
            R"({"enabled":true,"biometric_available":false,"biometric_enabled":false,"biometric_label":"Touch ID",)"
            R"("lock_on_launch":true,"lock_on_hide":false,"idle_secs":90,"ui_lang":"zh","record_damaged":false,)"
            R"("password_recovered":false,"set_aside_copies":[],"idle_lock_available":true,)"
            R"("global_shortcut_available":true,"tray_available":true})");
  EXPECT_EQ(text_of(call("set_biometric_enabled", {{"enabled", true}})),
            "biometric authentication is not available on this device");
  EXPECT_TRUE(bio_->reasons().empty());

  // Enabled without a hash counts as off.
  AppLockConfig no_hash;
  // enabled is true but there is no password hash, so is_on() does not hold and the status has to
  // follow that rather than the bare flag.
  no_hash.enabled = true;
  store_lock(no_hash);
  EXPECT_EQ((*call("get_lock_status"))["enabled"], false);
  bio_->set_available(true);
  // With biometrics available again, the next check is reached: a password must exist before the
  // user is prompted. Switching off, just below, needs neither a password nor a prompt.
  EXPECT_EQ(text_of(call("set_biometric_enabled", {{"enabled", true}})), "set an app-lock password first");
  EXPECT_TRUE(bio_->reasons().empty()) << "no prompt";
  EXPECT_EQ(text_of(call("set_biometric_enabled", {{"enabled", false}})), "(ok) null");

  lock_on();
  // Turning the switch on takes a successful test prompt first. A declined prompt and a timeout
  // give different texts, and neither may store the switch.
  bio_->answer_next(false);
  EXPECT_EQ(text_of(call("set_biometric_enabled", {{"enabled", true}})), "biometric test did not succeed");
  bio_->answer_next(FakeBiometrics::timed_out());
  EXPECT_EQ(text_of(call("set_biometric_enabled", {{"enabled", true}})), "biometric prompt timed out");
  EXPECT_FALSE(stored().biometric_enabled);
  set_english(true);
  bio_->answer_next(true);
  EXPECT_EQ(text_of(call("set_biometric_enabled", {{"enabled", true}})), "(ok) null");
  EXPECT_TRUE(stored().biometric_enabled);
  // Exactly three prompts: the declined and the timed-out one in Chinese, then the successful one
  // in English after the language was saved. The text follows the language at the time of the
  // prompt, and the refusals and the switch-off above added no entry.
  EXPECT_EQ(bio_->reasons(), (std::vector<std::string>{"启用 Vellumbrook 生物识别解锁", "启用 Vellumbrook 生物识别解锁",
                                                       "Enable biometric unlock for Vellumbrook"}));
  status = call("get_lock_status");
  EXPECT_EQ((*status)["biometric_enabled"], true);
  EXPECT_EQ((*status)["ui_lang"], "en");

  // What the desktop offers: an idle time that did not come this once still
  // counts as offered.
  struct Offer {
    // The idle query has three outcomes that matter: Errc::unavailable means the desktop has no
    // such service, while a timeout or a plain value both mean that it has one.
    Result<std::uint64_t> idle;
    bool shortcuts;
    bool tray;
    bool idle_available;
  };
  for (const auto& o : std::vector<Offer>{{fail(Errc::unavailable, "no idle-time service"), false, false, false},
                                          {fail(Errc::timeout, "slow"), true, true, true},
                                          {std::uint64_t{5}, false, true, true}}) {
    host().idle_ms = o.idle;
    host().shortcuts_available = o.shortcuts;
    host().tray_host = o.tray;
    status = call("get_lock_status");
    EXPECT_EQ((*status)["idle_lock_available"], o.idle_available);
    EXPECT_EQ((*status)["global_shortcut_available"], o.shortcuts);
    EXPECT_EQ((*status)["tray_available"], o.tray);
  }

  // The lock window is told the set-aside copies a reset would remove; no
  // other window is.
  app_.write_data_file("settings.json.rejected-20261215T231155Z", "{");
  // Written after the settings copy but expected before it, so the list is sorted by name and does
  // not follow the order of writing.
  app_.write_data_file("app-lock.json.rejected-20261215T231155Z-2", "{");
  EXPECT_EQ((*call("get_lock_status", json::object(), "lock"))["set_aside_copies"].dump(),
            R"(["app-lock.json.rejected-20261215T231155Z-2","settings.json.rejected-20261215T231155Z"])");
  // For the settings window the key is missing altogether; the lock window gets it even when the
  // list is empty, as the full status text above shows.
  EXPECT_FALSE(call("get_lock_status", json::object(), "settings")->contains("set_aside_copies"));
}

// Follows the windows through a lock and an unlock. Both the main window and the settings window
// have to be visible beforehand, since the unlock brings back what the lock hid.
TEST_F(AppLockCommandsTest, LockUnlockAndTheReleaseOrder) {
  EXPECT_EQ(text_of(call("lock_app")), "app lock is not enabled");
  lock_on();
  write_accounts({windows::testing::make_account("a")});
  set_active("wa-a");
  windows::activate_account(app(), "a", true);
  windows::open_settings_window_to(app(), std::nullopt);
  ASSERT_TRUE(host().show_window("settings"));
  ASSERT_TRUE(window_visible("shell"));

  ASSERT_EQ(text_of(call("lock_app")), "(ok) null");
  EXPECT_FALSE(is_app_unlocked(app()));
  EXPECT_TRUE(window_visible("lock"));
  EXPECT_FALSE(window_visible("shell"));
  EXPECT_FALSE(window_visible("settings"));
  // Hiding the lock window while the app stays locked sets up the repeated lock_app, which must
  // succeed and bring that window back instead of answering with an error.
  ASSERT_TRUE(host().hide_window("lock"));
  ASSERT_EQ(text_of(call("lock_app")), "(ok) null") << "locking again shows the lock window again";
  EXPECT_TRUE(window_visible("lock"));

  // Differs from the password only in case. A wrong password is an ordinary reply of false, and
  // the lock window stays up for another try.
  EXPECT_EQ(text_of(call("unlock_password", {{"password", "PW12"}}, "lock")), "(ok) false");
  EXPECT_FALSE(is_app_unlocked(app()));
  EXPECT_TRUE(window_visible("lock"));
  EXPECT_EQ(text_of(call("unlock_biometric", json::object(), "lock")), "biometric unlock is not enabled");

  // Cleared so that the first entry in the log is the first thing the unlock does.
  host().window_log.clear();
  ASSERT_EQ(text_of(call("unlock_password", {{"password", "pw12"}}, "lock")), "(ok) true");
  EXPECT_TRUE(is_app_unlocked(app()));
  EXPECT_FALSE(host().windows.contains("lock"));
  EXPECT_TRUE(window_visible("settings"));
  EXPECT_TRUE(window_visible("shell"));
  // The lock window goes first; then the settings window by label, then the main window.
  const auto& log = host().window_log;
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "destroy lock");
  const auto settings_at = std::find(log.begin(), log.end(), "show settings");
  const auto shell_at = std::find(log.begin(), log.end(), "show shell");
  // Both entries must be found before their positions mean anything, as a missing one would
  // compare as the end of the log.
  EXPECT_TRUE(settings_at != log.end() && shell_at != log.end() && settings_at < shell_at) << ::testing::PrintToString(log);
  // The list has to be empty after the release, or a later unlock could bring back windows hidden
  // by this lock.
  EXPECT_TRUE(app().states().try_get<AppLockState>()->hidden_labels.get().empty());
}

// When the lock hid no window, the unlock has nothing to bring back, and the main window must be
// shown anyway so that the user is not left without one.
TEST_F(AppLockCommandsTest, UnlockingWithNothingHiddenOrNoHashShowsTheMainWindow) {
  write_accounts({windows::testing::make_account("a")});
  set_active("wa-a");
  windows::activate_account(app(), "a", true);
  ASSERT_TRUE(host().hide_window("shell"));
  lock_on(true);
  windows::engage_app_lock(app(), true);  // hid nothing: the app was in the tray

  // Three prompts in a row: declined is a reply of false, a timeout is an error, and only the
  // accepted one opens the lock.
  bio_->answer_next(false);
  EXPECT_EQ(text_of(call("unlock_biometric", json::object(), "lock")), "(ok) false");
  EXPECT_FALSE(is_app_unlocked(app()));
  bio_->answer_next(FakeBiometrics::timed_out());
  EXPECT_EQ(text_of(call("unlock_biometric", json::object(), "lock")), "biometric prompt timed out");
  bio_->answer_next(true);
  EXPECT_EQ(text_of(call("unlock_biometric", json::object(), "lock")), "(ok) true");
  EXPECT_TRUE(is_app_unlocked(app()));
  EXPECT_TRUE(window_visible("shell"));
  EXPECT_EQ(bio_->reasons().back(), "解锁 Vellumbrook");

  // The record went away while locked: the password it was locked with
  // still opens it, and nothing else does.
  windows::engage_app_lock(app(), true);
  // Removed after the lock engaged, so "pw12" can now only be checked against the record the lock
  // holds in memory.
  std::filesystem::remove(app().data_dir() / kAppLockFile);
  EXPECT_EQ(text_of(call("unlock_password", {{"password", "anything"}}, "lock")), "(ok) false");
  EXPECT_FALSE(window_visible("shell"));
  EXPECT_EQ(text_of(call("unlock_password", {{"password", "pw12"}}, "lock")), "(ok) true");
  EXPECT_TRUE(window_visible("shell"));
}

// Whatever becomes of the record while the app is locked (removed, cut to
// "{", replaced by another password's record or by one with the lock off),
// and however the lock engaged, the lock holds to the record it engaged
// with: no other password opens it, the replacement's biometric switch and
// options count for nothing, the old password opens it and the record is
// the user's again.
TEST_F(AppLockCommandsTest, ARecordChangedWhileLockedNeitherOpensTheLockNorChangesItsPassword) {
  const auto changes = file_changes();
  struct Engage {
    const char* name;
    std::function<void()> lock;
  };
  const Engage ways[] = {
      {"lock now", [&] { ASSERT_EQ(text_of(call("lock_app")), "(ok) null"); }},
      {"hide", [&] { windows::engage_app_lock(app(), false); }},
      {"idle", [&] { windows::engage_app_lock(app(), true); }},
  };
  // Biometrics are available on purpose: the refusal further down then has to come from the
  // engaged record, whose switch is off, even when the replaced file has it on.
  bio_->set_available(true);
  for (const auto& way : ways) {
    for (const auto& change : changes) {
      SCOPED_TRACE(std::string(way.name) + ", " + change.name);
      // Each round stores the record anew, so it does not depend on what the round before did to
      // the file. The 60 seconds differ from the 5 in the replaced record, and the status shows
      // which of the two was read.
      auto engaged = lock_on();
      engaged.idle_secs = 60;
      store_lock(engaged);
      way.lock();
      ASSERT_FALSE(is_app_unlocked(app()));
      change.apply();

      // "other-pw" is the one that matters: it fits the hash in the replaced file and would open
      // the lock if the file were read again.
      for (const char* wrong : {"not-the-password", "other-pw", ""})
        EXPECT_EQ(text_of(call("unlock_password", {{"password", wrong}}, "lock")), "(ok) false") << wrong;
      EXPECT_EQ(text_of(call("unlock_biometric", json::object(), "lock")), "biometric unlock is not enabled");
      EXPECT_TRUE(bio_->reasons().empty()) << "no prompt";
      const auto status = call("get_lock_status", json::object(), "lock");
      ASSERT_TRUE(status);
      EXPECT_EQ((*status)["enabled"], true);
      EXPECT_EQ((*status)["biometric_enabled"], false);
      EXPECT_EQ((*status)["idle_secs"], 60);
      EXPECT_EQ((*status)["record_damaged"], false) << "the password is offered";
      // The commands that write the record wait for the unlock.
      EXPECT_EQ(text_of(call("set_app_lock_password", {{"new", "abcd"}, {"confirm", "abcd"}})), "locked");
      EXPECT_EQ(text_of(call("set_app_lock_options", {{"lockOnLaunch", false}, {"lockOnHide", false}, {"idleSecs", 0}})),
                "locked");
      EXPECT_FALSE(is_app_unlocked(app()));

      EXPECT_EQ(text_of(call("unlock_password", {{"password", "pw12"}}, "lock")), "(ok) true");
      EXPECT_TRUE(is_app_unlocked(app()));
      // The file was removed, damaged or rewritten in this round, so equality means that the
      // unlock itself wrote the engaged record back, options included.
      EXPECT_EQ(stored(), engaged) << "the record the lock engaged with is written back";
      EXPECT_FALSE(app().states().try_get<AppLockState>()->engaged.get()) << "the unlock lets go of it";
    }
  }
}

// The lock holds the record of the run. Removed, cut to "{" or rewritten by
// someone else (another password's record, or one with the lock off) while
// the app is unlocked, the file changes neither whether a lock is set nor
// its password: every way of locking engages with the record the program
// last wrote, "pw12" opens it and the record is on disk again. Without a
// lock set, whatever the file says, no way of locking engages one.
TEST_F(AppLockCommandsTest, EveryWayOfLockingHoldsTheRecordOfTheRunWhateverBecameOfTheFile) {
  const auto changes = file_changes();
  // The closures below capture this by reference. Setting it to false later changes the answer the
  // "settings" way expects, so the same table serves both halves of the test.
  bool lock_set = true;
  struct Way {
    const char* name;
    std::function<void()> lock;
  };
  const Way ways[] = {
      {"settings",
       [&] { EXPECT_EQ(text_of(call("lock_app")), lock_set ? "(ok) null" : "app lock is not enabled"); }},
      {"tray", [&] { tray::on_tray_menu_event(app(), tray::kLockId); }},
      {"hotkey", [&] { windows::on_global_shortcut(app(), true); }},
      {"idle",
       [&] {
         (void)lock::idle_lock_pass(app(), [] { return Result<std::uint64_t>(std::uint64_t{60'000}); });
         // The idle pass leaves its work posted to the host, so it has to be run before the lock
         // state is looked at. The idle time given is 60'000 ms, exactly the 60 seconds stored
         // below, so reaching the limit is enough.
         host().run_posted();
       }},
      {"hide", [&] { (void)windows::shell_close_requested(app()); }},
  };
  write_accounts({windows::testing::make_account("a")});
  set_active("wa-a");
  windows::activate_account(app(), "a", true);
  // The lock as the security panel sets it, with every trigger on.
  ASSERT_EQ(text_of(call("set_app_lock_password", {{"new", "pw12"}, {"confirm", "pw12"}})), "(ok) null");
  // Lock on hide and an idle time above zero are needed here, or the "hide" and "idle" ways would
  // have no trigger to act on.
  ASSERT_EQ(text_of(call("set_app_lock_options", {{"lockOnLaunch", true}, {"lockOnHide", true}, {"idleSecs", 60}})),
            "(ok) null");
  const auto set = stored();
  for (const auto& way : ways) {
    for (const auto& change : changes) {
      SCOPED_TRACE(std::string(way.name) + ", " + change.name);
      // The unlock of the previous round must have brought the main window back; without it, the
      // check that locking hides the window would pass for nothing.
      ASSERT_TRUE(window_visible("shell"));
      change.apply();
      EXPECT_EQ((*call("get_lock_status"))["enabled"], true) << "the security panel shows the lock that holds";
      way.lock();
      ASSERT_FALSE(is_app_unlocked(app()));
      EXPECT_FALSE(window_visible("shell"));
      EXPECT_EQ(text_of(call("unlock_password", {{"password", "other-pw"}}, "lock")), "(ok) false");
      EXPECT_EQ(text_of(call("unlock_password", {{"password", "pw12"}}, "lock")), "(ok) true");
      EXPECT_TRUE(is_app_unlocked(app()));
      EXPECT_EQ(stored(), set) << "the record is on disk again";
    }
  }

  // The last change left a record on disk, but the unlock after it wrote the real one back, so
  // "pw12" is accepted here.
  ASSERT_EQ(text_of(call("disable_app_lock", {{"current", "pw12"}})), "(ok) null");
  lock_set = false;
  for (const auto& way : ways) {
    for (const auto& change : changes) {
      SCOPED_TRACE(std::string("no lock set: ") + way.name + ", " + change.name);
      // With no lock there is no unlock to bring the main window back, so it is shown by hand for
      // each round.
      ASSERT_TRUE(host().show_window("shell"));
      change.apply();
      // The "replaced" file holds an enabled record with a valid hash, and even that must not make
      // the program report a lock.
      EXPECT_EQ((*call("get_lock_status"))["enabled"], false);
      way.lock();
      EXPECT_TRUE(is_app_unlocked(app()));
      EXPECT_FALSE(window_visible("lock"));
    }
  }
}

// The lock engages with the record of the run as the program last wrote it:
// a password changed while unlocked counts from the next lock on.
TEST_F(AppLockCommandsTest, TheLockEngagesWithTheRecordOfItsMoment) {
  lock_on();
  ASSERT_EQ(text_of(call("change_app_lock_password", {{"current", "pw12"}, {"new", "new1"}, {"confirm", "new1"}})),
            "(ok) null");
  // Locking after the change must take up the new hash; if an older record were engaged, "pw12"
  // would still open it.
  ASSERT_EQ(text_of(call("lock_app")), "(ok) null");
  EXPECT_EQ(text_of(call("unlock_password", {{"password", "pw12"}}, "lock")), "(ok) false");
  EXPECT_EQ(text_of(call("unlock_password", {{"password", "new1"}}, "lock")), "(ok) true");
}

TEST_F(AppLockCommandsTest, ALockOnADamagedRecordChecksTheRecoveredHashOrOffersOnlyTheReset) {
  // As the launch engages it on a record that could not be read, and
  // showed nothing of a password.
  auto state = app().states().try_get<AppLockState>();
  // Enabled but without a hash, as when nothing of the password could be read. is_on() would say
  // no, yet the lock has to engage and stay shut.
  AppLockConfig recovered;
  recovered.enabled = true;
  // The second member marks the record as damaged; the status reports it as record_damaged, and
  // password_recovered depends on whether the held record has a hash.
  ASSERT_TRUE(engage_lock(*state, EngagedLock{recovered, true}));
  auto status = call("get_lock_status", json::object(), "lock");
  EXPECT_EQ((*status)["record_damaged"], true);
  EXPECT_EQ((*status)["password_recovered"], false) << "only the reset is offered";
  // A record written meanwhile changes nothing.
  AppLockConfig written = recovered;
  written.password_phc = hash_of_pw12();
  written.biometric_enabled = true;
  app_.write_data_file(kAppLockFile, app_lock_config_text(written));
  bio_->set_available(true);
  // "pw12" fits the hash just written to the file, and still both passwords get the reset message
  // as an error. A reply of false would wrongly suggest that another password might work.
  for (const char* password : {"x", "pw12"})
    EXPECT_EQ(text_of(call("unlock_password", {{"password", password}}, "lock")),
              "the app-lock record was damaged; reset the app to continue");
  EXPECT_EQ(text_of(call("unlock_biometric", json::object(), "lock")),
            "the app-lock record was damaged; reset the app to continue");
  EXPECT_TRUE(bio_->reasons().empty());
  EXPECT_FALSE(is_app_unlocked(app())) << "no record is no reason to open";

  // The reset lets go of what the lock held; nothing opens it until the
  // program starts anew.
  app().hooks().restart_app = [](App&) {};
  // The restart hook does nothing here, so the app lives on and its state after the reset can be
  // checked: still locked, but with no engaged record left to compare a password with.
  EXPECT_TRUE(call("reset_app_lock", json::object(), "lock"));
  EXPECT_FALSE(is_app_unlocked(app()));
  EXPECT_FALSE(state->engaged.get());
  EXPECT_EQ(text_of(call("unlock_password", {{"password", "pw12"}}, "lock")),
            "the app-lock record was damaged; reset the app to continue");

  // The app is still locked, so the record is put straight into the state. It now has a hash and
  // is still marked damaged, which is the case where a password can be checked again.
  recovered.password_phc = hash_of_pw12();
  state->engaged.set(EngagedLock{recovered, true});
  status = call("get_lock_status", json::object(), "lock");
  EXPECT_EQ((*status)["record_damaged"], true);
  EXPECT_EQ((*status)["password_recovered"], true) << "the password is offered";
  EXPECT_EQ(text_of(call("unlock_password", {{"password", "pw13"}}, "lock")), "(ok) false");
  EXPECT_FALSE(is_app_unlocked(app()));
  EXPECT_EQ(text_of(call("unlock_password", {{"password", "pw12"}}, "lock")), "(ok) true");
  EXPECT_TRUE(is_app_unlocked(app()));
  EXPECT_FALSE(state->engaged.get());
  // The reset cleared the data folder, so this hash can only have been stored by the unlock. It is
  // written once the password has been proven against it.
  EXPECT_EQ(stored().password_phc, hash_of_pw12()) << "the proven hash is stored again";
  EXPECT_TRUE(stored().is_on());
}

TEST_F(AppLockCommandsTest, ResetWipesAndRestartsFromTheLockWindowOnly) {
  lock_on();
  app_.write_data_file("settings.json", "{}");
  // An entry in the secret store lies outside the data folder, so it shows that the reset clears
  // both places.
  ASSERT_TRUE(app_.store().set({"vellumbrook.membership", "token"}, "t"));
  int restarts = 0;
  app().hooks().restart_app = [&](App&) { ++restarts; };
  // Called from the settings window, which is refused; the files must still be there and no
  // restart may have been asked for.
  EXPECT_EQ(text_of(call("reset_app_lock")), "forbidden");
  EXPECT_TRUE(std::filesystem::exists(app().data_dir() / "settings.json"));
  EXPECT_EQ(restarts, 0);

  windows::engage_app_lock(app(), true);
  EXPECT_TRUE(call("reset_app_lock", json::object(), "lock"));
  EXPECT_EQ(restarts, 1);
  // The folder itself is gone, not just the lock record and settings in it, and the restart was
  // asked for exactly once.
  EXPECT_FALSE(std::filesystem::exists(app().data_dir()));
  EXPECT_TRUE(app_.store().entries().empty());
}

}  // namespace
}  // namespace vb::applock
