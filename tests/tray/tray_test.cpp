/*
 * Checks the tray menu from its pure parts up to its effect on the program. The first tests feed
 * plain values to the menu builder, the menu comparison, the tooltip text and the focus deadline,
 * and compare exact results. The fixture tests then write settings, accounts, lock and unread
 * counts, rebuild the menu or send an entry's id, and read the outcome from the fake host: its
 * windows, scripts, tray, badges and exit code. State carries over between the steps of a test, so
 * their order matters, and work posted to the main thread shows only once the test has pumped or
 * run it.
 */
#include "tray/tray.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>

#include "applock/config.h"
#include "fakes/temp_env.h"
#include "lock/lock_state.h"
#include "settings/settings_commands.h"
#include "settings/settings_file.h"
#include "tray/tray_menu.h"
#include "windows/account_views.h"
#include "windows/window_events.h"
#include "windows/window_set.h"
#include "../windows/window_fixture.h"

namespace vb::tray {
namespace {

using platform::TrayMenuEntry;
using windows::testing::make_account;

// A menu as one line per entry: "id=label", "---" for a separator.
std::vector<std::string> lines(const std::vector<TrayMenuEntry>& menu) {
  std::vector<std::string> out;
  // A separator's own id and label are left out, so two menus that differ only there give equal
  // lines.
  for (const auto& e : menu) out.push_back(e.separator ? "---" : e.id + "=" + e.label);
  return out;
}

// The order decides the place in the menu, and notifications set to false gives the muted mark.
// Whatever is not set here stays as make_account fills it.
accounts::Account account(std::string id, std::string name, std::uint32_t order, bool notifications = true) {
  auto a = make_account(std::move(id), order);
  a.name = std::move(name);
  a.notifications_enabled = notifications;
  return a;
}

// The middle part shared by the English menus of a signed-in user. It carries the separators at
// both of its ends, so a case adds only what stands before and after it.
const std::vector<std::string> kTailEnglish = {"---",
                                               "accounts=Accounts\u2026",
                                               "settings=Settings",
                                               "reload=Reload",
                                               "check-update=Check for updates",
                                               "---"};

TEST(TrayMenuModel, BuildsTheMenuFromItsInputs) {
  struct Case {
    const char* what;
    MenuInputs in;
    std::vector<std::string> expected;
  };
  // Joins the parts in the order given; this lets a case put its own lines around kTailEnglish.
  auto concat = [](std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  MenuInputs none;  // Chinese, no accounts, focus off, no lock
  none.signed_in = true;
  // Each input from here on starts as a copy of an earlier one and changes a few fields, so a
  // change to an early one reaches the later cases too.
  MenuInputs sorted = none;
  sorted.english = true;
  // B and C share order 1 and must keep the sequence they were given in, while A with order 2
  // moves from first to last: b, c, a.
  sorted.accounts = {account("a", "A", 2), account("b", "B", 1), account("c", "C", 1)};
  MenuInputs counted = sorted;
  counted.accounts = {account("w", "Work", 0, false), account("h", "Home", 1), account("z", "Zero", 2)};
  // Three edge cases in one map: a count above zero is shown in brackets, the zero of "z" leaves
  // the bare name, and "gone" matches no account and so adds no line.
  counted.unread = {{"w", 12}, {"h", 3}, {"z", 0}, {"gone", 7}};
  MenuInputs counted_zh = counted;
  counted_zh.english = false;
  MenuInputs focus_now = sorted;
  focus_now.accounts.clear();
  focus_now.now_epoch_secs = 1000;
  // The deadline is exclusive: with now at 1000, a deadline of 1000 has already passed and the two
  // focus entries are offered, while 1001 is still running and gives "focus:off".
  focus_now.focus_until_epoch_secs = 1000;
  MenuInputs focus_on = focus_now;
  focus_on.focus_until_epoch_secs = 1001;
  focus_on.lock_available = true;
  MenuInputs focus_on_zh = focus_on;
  focus_on_zh.english = false;
  // Nobody signed in: the sign-in window and Quit are all that work.
  MenuInputs signed_out = counted;
  // The accounts, their unread counts and the available lock are kept on purpose: each would add
  // to the menu of a signed-in user, and none may show here.
  signed_out.signed_in = false;
  signed_out.focus_until_epoch_secs = 0;
  signed_out.lock_available = true;
  // Focus mode is still running in this copy, so the case also proves that "focus:off" is not
  // offered to a signed-out user.
  MenuInputs signed_out_zh = focus_on_zh;
  signed_out_zh.signed_in = false;

  const std::vector<Case> cases = {
      {"no accounts, Chinese", none,
       {"show=显示 Vellumbrook", "---", "accounts=账号\u2026", "settings=设置", "reload=重新加载", "check-update=检查更新",
        "---", "focus:30=专注 30 分钟", "focus:60=专注 1 小时", "quit=退出"}},
      {"stable sort by order", sorted,
       concat({{"show=Show Vellumbrook", "acct:b=B", "acct:c=C", "acct:a=A"},
               kTailEnglish,
               {"focus:30=Focus for 30 minutes", "focus:60=Focus for 1 hour", "quit=Quit"}})},
      {"unread counts and muted marks", counted,
       concat({{"show=Show Vellumbrook", "acct:w=Work (12) \u00b7 muted", "acct:h=Home (3)", "acct:z=Zero"},
               kTailEnglish,
               {"focus:30=Focus for 30 minutes", "focus:60=Focus for 1 hour", "quit=Quit"}})},
      {"muted mark in Chinese", counted_zh,
       {"show=显示 Vellumbrook", "acct:w=Work (12) \u00b7 已静音", "acct:h=Home (3)", "acct:z=Zero", "---",
        "accounts=账号\u2026", "settings=设置", "reload=重新加载", "check-update=检查更新", "---",
        "focus:30=专注 30 分钟", "focus:60=专注 1 小时", "quit=退出"}},
      {"focus ending now counts as off", focus_now,
       concat({{"show=Show Vellumbrook"},
               kTailEnglish,
               {"focus:30=Focus for 30 minutes", "focus:60=Focus for 1 hour", "quit=Quit"}})},
      {"focus on, lock available", focus_on,
       concat({{"show=Show Vellumbrook"}, kTailEnglish, {"focus:off=Resume notifications", "lock=Lock now", "quit=Quit"}})},
      {"focus on, lock available, Chinese", focus_on_zh,
       {"show=显示 Vellumbrook", "---", "accounts=账号\u2026", "settings=设置", "reload=重新加载", "check-update=检查更新",
        "---", "focus:off=恢复通知", "lock=立即锁定", "quit=退出"}},
      {"signed out", signed_out, {"show=Show Vellumbrook", "quit=Quit"}},
      {"signed out, focus on, Chinese", signed_out_zh, {"show=显示 Vellumbrook", "quit=退出"}},
  };
  // Whole lists are compared, so a wrong order, a missing separator or an extra entry fails as
  // surely as a wrong label.
  for (const auto& c : cases) EXPECT_EQ(lines(build_menu(c.in)), c.expected) << c.what;
}

TEST(TrayMenuModel, TooltipTexts) {
  EXPECT_EQ(unread_tooltip(12, true, "Vellumbrook"), "12 unread \u2014 Vellumbrook");
  EXPECT_EQ(unread_tooltip(12, false, "Vellumbrook"), "12 条未读 \u2014 Vellumbrook");
  EXPECT_EQ(unread_tooltip(0, true, "Vellumbrook"), "Vellumbrook");
  EXPECT_EQ(unread_tooltip(0, false, "Vellumbrook"), "Vellumbrook");
  // The largest 32-bit count must be written out in full, without turning negative or being cut
  // short.
  EXPECT_EQ(unread_tooltip(4294967295u, true, "Vellumbrook"), "4294967295 unread \u2014 Vellumbrook");
}

// What a new menu does to the one shown: a tray host clicks an item by the
// number it was given, so a menu whose counts, marks or language change
// keeps its items and relabels them; anything else that changes makes it
// anew.
TEST(TrayMenuModel, AMenuOfTheSameShapeKeepsItsItemsAndRelabelsThem) {
  using platform::TrayMenuChange;
  // The menu on show has 13 entries, and the numbers expected below are positions in it,
  // separators included: 0 show, 1 Work, 2 Home, 3 separator, 4 to 7 the fixed entries, 8
  // separator, 9 and 10 focus, 11 lock, 12 quit. A new entry in the menu shifts these numbers.
  MenuInputs shown;
  shown.english = true;
  shown.signed_in = true;
  shown.lock_available = true;
  shown.accounts = {account("w", "Work", 0), account("h", "Home", 1)};
  shown.unread = {{"w", 12}};
  // Applies one change to a copy, so that shown stays the common starting point for each case.
  const auto with = [&](const std::function<void(MenuInputs&)>& change) {
    MenuInputs in = shown;
    change(in);
    return build_menu(in);
  };
  // A rebuild comes with an empty relabel list, since no item of the old menu is kept.
  const TrayMenuChange rebuild{true, {}};
  struct Case {
    const char* what;
    std::vector<TrayMenuEntry> next;
    TrayMenuChange expected;
  };
  // A change of language relabels 0, 4 to 7 and 9 to 12: the separators have no text to change,
  // and "Work (12)" and "Home" read the same in both languages. Accounts that change places leave
  // the number of entries as it was, yet must force a rebuild, because positions 1 and 2 then
  // stand for other ids.
  const std::vector<Case> cases = {
      {"the same menu", build_menu(shown), {}},
      {"a count changes", with([](MenuInputs& in) { in.unread["w"] = 13; }), {false, {1}}},
      {"a count goes to zero", with([](MenuInputs& in) { in.unread["w"] = 0; }), {false, {1}}},
      {"both counts change", with([](MenuInputs& in) { in.unread = {{"w", 1}, {"h", 2}}; }), {false, {1, 2}}},
      {"an account is muted", with([](MenuInputs& in) { in.accounts[1].notifications_enabled = false; }),
       {false, {2}}},
      {"an account is renamed", with([](MenuInputs& in) { in.accounts[0].name = "Job"; }), {false, {1}}},
      {"the language changes", with([](MenuInputs& in) { in.english = false; }),
       {false, {0, 4, 5, 6, 7, 9, 10, 11, 12}}},
      {"an account is added", with([](MenuInputs& in) { in.accounts.push_back(account("x", "X", 2)); }), rebuild},
      {"an account is removed", with([](MenuInputs& in) { in.accounts.pop_back(); }), rebuild},
      {"the accounts change places", with([](MenuInputs& in) { in.accounts[1].order = 0; in.accounts[0].order = 1; }),
       rebuild},
      {"focus mode starts", with([](MenuInputs& in) { in.focus_until_epoch_secs = in.now_epoch_secs + 60; }), rebuild},
      {"the lock goes", with([](MenuInputs& in) { in.lock_available = false; }), rebuild},
      {"the user signs out", with([](MenuInputs& in) { in.signed_in = false; }), rebuild},
      {"an item becomes a separator",
       [&] {
         // The menu keeps its length here, so comparing sizes alone would not notice that entry 1
         // can no longer be clicked.
         auto menu = build_menu(shown);
         menu[1] = TrayMenuEntry::line();
         return menu;
       }(),
       rebuild},
      {"an item takes another's id",
       [&] {
         // Only the id changes while the label stays the same. Keeping the item would let a click
         // meant for one account reach another.
         auto menu = build_menu(shown);
         menu[1].id = "acct:x";
         return menu;
       }(),
       rebuild},
  };
  for (const auto& c : cases) {
    const auto change = platform::tray_menu_change(build_menu(shown), c.next);
    EXPECT_EQ(change.rebuild, c.expected.rebuild) << c.what;
    EXPECT_EQ(change.relabel, c.expected.relabel) << c.what;
  }
  // The first menu set on the empty one of a new tray is made.
  EXPECT_EQ(platform::tray_menu_change({}, build_menu(shown)), rebuild);
  // With nothing on either side there is nothing to make, so an empty old menu alone does not ask
  // for a rebuild.
  EXPECT_EQ(platform::tray_menu_change({}, {}), TrayMenuChange{});
}

TEST(FocusDeadline, ComputesInSixtyFourBitsAndSaturates) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  constexpr auto kMaxMinutes = std::numeric_limits<std::uint32_t>::max();
  // Zero minutes gives 0, the value for focus being off, and not the current time.
  EXPECT_EQ(settings::focus_deadline(1'700'000'000, 0), 0u);
  // 30 minutes are 1800 seconds, added to the current time.
  EXPECT_EQ(settings::focus_deadline(1'700'000'000, 30), 1'700'001'800u);
  // 60 × (2^32 − 1) does not fit in 32 bits: no wrap.
  EXPECT_EQ(settings::focus_deadline(1'700'000'000, kMaxMinutes), 1'700'000'000u + 60ull * kMaxMinutes);
  // The three cases around the limit: one minute added to kMax - 59 would pass it by one and is
  // held at kMax, added to kMax - 60 it lands exactly on kMax, and added to kMax - 61 it gives
  // kMax - 1 with nothing held back.
  EXPECT_EQ(settings::focus_deadline(kMax - 59, 1), kMax);
  EXPECT_EQ(settings::focus_deadline(kMax - 60, 1), kMax);
  EXPECT_EQ(settings::focus_deadline(kMax - 61, 1), kMax - 1);
  EXPECT_EQ(settings::focus_deadline(kMax, kMaxMinutes), kMax);
}

// Fixture for the tests that need a running app. Its helpers change what the program reads, but
// none of them rebuilds the menu; a test does that itself or sends an event that does.
class TrayTest : public windows::testing::WindowTest {
 protected:
  // Makes the tray without a menu and passes the ids of clicked entries to on_tray_menu_event, as
  // a real click would. An ASSERT in a helper like this one ends only the helper, and the test
  // goes on with the failure recorded.
  void create_tray() {
    ASSERT_TRUE(host().create_tray({kTrayId, {0x89, 'P', 'N', 'G', 0, 0, 0, 0, 0}, "Vellumbrook",
                                    [this](const std::string& id) { on_tray_menu_event(app(), id); }}));
  }
  std::vector<std::string> menu() { return lines(host().tray_shown[kTrayId].menu); }
  void set_language(const std::string& lang) {
    // Loaded first and saved whole, so that the other settings, such as the focus deadline, keep
    // their values.
    auto s = settings::load_settings(app());
    s.ui_lang = lang;
    ASSERT_TRUE(settings::save_settings(app(), s));
  }
  // An enabled lock without a password hash is a state of its own: the menu does not offer "Lock
  // now" for it.
  void set_lock_config(bool enabled, bool with_hash) {
    applock::AppLockConfig c;
    c.enabled = enabled;
    if (with_hash) c.password_phc = "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA";
    // Saving through this call also gives the lock to the running program, which is why a test can
    // later remove the file and still find the lock set.
    ASSERT_TRUE(save_lock_record(app(), c));
  }
  void set_unread(std::map<std::string, std::uint32_t> counts) {
    // Replaces the whole map; counts set earlier are not merged in.
    app().states().try_get<Guarded<UnreadCounts>>()->set(UnreadCounts{std::move(counts)});
  }
  bool has_entry(const std::string& id) {
    for (const auto& e : host().tray_shown[kTrayId].menu)
      if (e.id == id) return true;
    return false;
  }
};

TEST_F(TrayTest, RebuildReadsTheFilesAndTheUnreadCounts) {
  create_tray();
  set_session(true);
  // Stray spaces and mixed case must still be read as English.
  set_language(" EN-us ");
  // Written with the later account first, so that the expected menu proves the sorting: Home has
  // order 0 and comes before Work with order 1.
  write_accounts({account("w", "Work", 1, false), account("h", "Home", 0)});
  set_unread({{"w", 12}});
  // Enabled but without a password, hence no "lock" line in the menu expected below.
  set_lock_config(true, false);
  rebuild_tray_menu(app());
  EXPECT_EQ(menu(), (std::vector<std::string>{"show=Show Vellumbrook", "acct:h=Home", "acct:w=Work (12) \u00b7 muted",
                                              "---", "accounts=Accounts\u2026", "settings=Settings", "reload=Reload",
                                              "check-update=Check for updates", "---", "focus:30=Focus for 30 minutes",
                                              "focus:60=Focus for 1 hour", "quit=Quit"}));

  // A lock with its password offers "Lock now"; zh-CN, "english" and an empty
  // language are Chinese.
  set_lock_config(true, true);
  for (const char* lang : {"zh-CN", "english", ""}) {
    set_language(lang);
    rebuild_tray_menu(app());
    EXPECT_TRUE(has_entry("lock")) << lang;
    EXPECT_EQ(menu().back(), "quit=退出") << lang;
  }
  // The underscore form counts as English as well, whereas the word "english" above does not.
  set_language("en_GB");
  rebuild_tray_menu(app());
  EXPECT_EQ(menu().back(), "quit=Quit");

  // A failed menu keeps the previous one.
  const auto before = menu();
  // The accounts are emptied along with the error, so a rebuild that went through would lose its
  // account lines; an equal menu therefore shows that the old one was kept.
  host().tray_menu_error = Error{Errc::internal, "no menu"};
  write_accounts({});
  rebuild_tray_menu(app());
  EXPECT_EQ(menu(), before);
}

// Lock now is offered while the program holds a lock set, whatever became
// of the file; without one it is not, whatever the file says, and the Lock
// now of a menu built before engages nothing.
TEST_F(TrayTest, LockNowFollowsTheLockOfTheRunNotTheFile) {
  create_tray();
  set_session(true);
  // Starts unlocked, so that the check after the "Lock now" event can tell whether that event
  // engaged the lock.
  set_locked(false);
  set_lock_config(true, true);
  const auto lock_file = app().data_dir() / applock::kAppLockFile;
  // The content of a valid, enabled lock file, kept to be put back later behind the program's
  // back.
  const auto set = vb::testing::read_file(lock_file);
  std::filesystem::remove(lock_file);
  rebuild_tray_menu(app());
  EXPECT_TRUE(has_entry("lock")) << "a removed file leaves the lock set";

  set_lock_config(false, false);  // switched off in the security panel
  // Written straight to disk and not through save_lock_record: the file now says enabled while the
  // program holds no lock, and the program's own state must win.
  app_.write_data_file(applock::kAppLockFile, set);
  rebuild_tray_menu(app());
  EXPECT_FALSE(has_entry("lock")) << "a lock written by someone else is none of the program's";
  on_tray_menu_event(app(), kLockId);
  EXPECT_TRUE(is_app_unlocked(app()));
  EXPECT_FALSE(host().windows.contains("lock"));
}

TEST_F(TrayTest, RebuildWithoutATrayOnlyRefreshesTheTabBar) {
  ASSERT_TRUE(windows::ensure_shell_window(app()));
  ASSERT_TRUE(windows::ensure_tabs_webview(app()));
  // Making the shell and the tab bar may run scripts of its own; clearing them leaves exactly the
  // one script of the rebuild to count.
  host().clear_scripts();
  rebuild_tray_menu(app());
  EXPECT_EQ(host().scripts("tabs").size(), 1u);
  EXPECT_TRUE(host().tray_shown.empty());

  // From another thread the rebuild is posted to the main thread.
  create_tray();
  // Joined at once, so the call has returned before the menu is looked at: a menu still empty
  // means that the work waits in the queue, not that the thread is slow.
  std::thread([this] { rebuild_tray_menu(app()); }).join();
  EXPECT_TRUE(host().tray_shown[kTrayId].menu.empty());
  host().run_posted();
  EXPECT_FALSE(host().tray_shown[kTrayId].menu.empty());
}

TEST_F(TrayTest, MenuEventsObeyTheLockAndTheSession) {
  create_tray();
  write_accounts({make_account("a"), make_account("b", 1)});
  set_lock_config(true, true);
  struct Case {
    const char* id;
    bool locked;
    bool session;
    const char* window;  // the window that must show afterwards, or ""
    bool quits;
  };
  // While locked, each entry but "quit" leads to the lock window, even with a session. Unlocked
  // but signed out, they lead to the sign-in window, "lock" included. Only with both conditions
  // met does "settings" or "accounts" open its own window.
  const std::vector<Case> cases = {
      {"acct:b", true, true, "lock", false},     {"settings", true, true, "lock", false},
      {"lock", true, true, "lock", false},       {"show", true, true, "lock", false},
      {"quit", true, true, "", true},            {"focus:30", true, true, "lock", false},
      {"reload", true, true, "lock", false},     {"lock", false, false, "login", false},
      {"acct:b", false, false, "login", false},  {"focus:30", false, false, "login", false},
      {"quit", false, false, "", true},          {"settings", false, true, "settings", false},
      {"accounts", false, true, "settings", false},
  };
  for (const auto& c : cases) {
    // Each case starts with no window and no exit code, so whatever is found afterwards came from
    // its own event.
    for (const auto& label : host().window_labels()) (void)host().destroy_window(label);
    host().exit_code.reset();
    set_locked(c.locked);
    set_session(c.session);
    host().trays.at(kTrayId).on_menu_event(c.id);
    // For an entry that quits, the condition is true from the start, as there is no window to wait
    // for.
    pump_until([&] { return !*c.window || host().has_window(c.window); });
    // Nothing but the named window was built.
    const auto expected = *c.window ? std::vector<std::string>{c.window} : std::vector<std::string>{};
    EXPECT_EQ(host().window_labels(), expected) << c.id << " locked=" << c.locked << " session=" << c.session;
    EXPECT_EQ(host().exit_code.has_value(), c.quits) << c.id;
    if (c.quits) {
      EXPECT_EQ(*host().exit_code, 0);
    }
    // This matters for "focus:30": sent while locked or signed out, it must not store a deadline
    // that would silence notifications later.
    EXPECT_EQ(settings::load_settings(app()).focus_until_epoch_secs, 0u) << c.id;
  }
}

// While nobody is signed in the menu offers only what works then: bringing
// up the sign-in window and quitting. It follows the sign-in and the
// sign-out. Choosing an entry brings the open sign-in window forward as it
// is (what the user typed stays); an entry of an older menu does too.
TEST_F(TrayTest, SignedOutTheMenuOffersTheSignInWindowAndQuit) {
  create_tray();
  install_tray_hooks(app());
  set_language("en");
  write_accounts({make_account("a")});
  set_lock_config(true, true);
  set_locked(false);
  set_session(true);
  ASSERT_TRUE(windows::ensure_shell_window(app()));
  // The last rebuild the test asks for itself. The changes of the menu after the sign-out and the
  // new sign-in have to come from the program.
  rebuild_tray_menu(app());
  EXPECT_TRUE(has_entry("settings"));

  // The session goes first, because the menu made after the sign-out is built from it.
  set_session(false);
  windows::enter_login_mode(app());
  ASSERT_TRUE(pump_until([&] { return menu() == std::vector<std::string>{"show=Show Vellumbrook", "quit=Quit"}; }))
      << ::testing::PrintToString(menu());
  ASSERT_TRUE(pump_until([&] { return host().windows.contains("login"); }));
  // The fake web view loads nothing by itself, so the test reports the end of the page load before
  // it expects the window to be visible.
  host().webviews.at("login").desc.handlers.on_page_load(platform::PageLoadEvent::finished, "vellum://localhost/");
  ASSERT_TRUE(window_visible("login"));

  for (const char* id : {"show", "focus:60", "settings", "accounts", "lock", "reload", "acct:a"}) {
    // Log and visibility are reset each time round, so that a window shown by the previous entry
    // cannot pass for the work of this one.
    host().window_log.clear();
    ASSERT_TRUE(host().hide_window("login"));
    on_tray_menu_event(app(), id);
    EXPECT_TRUE(window_visible("login")) << id;
    EXPECT_TRUE(host().windows.at("login").focused) << id;
    // A window destroyed and made again would be visible too, but would have lost what was typed;
    // only the log tells the two apart.
    EXPECT_EQ(std::count(host().window_log.begin(), host().window_log.end(), "destroy login"), 0) << id;
    EXPECT_EQ(host().window_labels(), (std::vector<std::string>{"login", "shell"})) << id;
    // The shell still exists, as the labels show, but must stay hidden while nobody is signed in.
    EXPECT_FALSE(window_visible("shell")) << id;
    EXPECT_EQ(settings::load_settings(app()).focus_until_epoch_secs, 0u) << id;
    EXPECT_TRUE(is_app_unlocked(app())) << id;
  }

  // Signed in again: the whole menu.
  set_session(true);
  windows::finish_login_gate(app());
  EXPECT_TRUE(pump_until([&] { return has_entry("settings") && has_entry("focus:60") && has_entry("lock"); }))
      << ::testing::PrintToString(menu());
}

TEST_F(TrayTest, UnlockedWithASessionTheEntriesAct) {
  create_tray();
  set_session(true);
  set_locked(false);
  write_accounts({make_account("a"), make_account("b", 1)});
  set_lock_config(true, true);

  on_tray_menu_event(app(), "acct:b");
  // The view of an account carries its id after "wa-", so choosing "acct:b" makes "wa-b" the
  // active one.
  EXPECT_EQ(active(), "wa-b");
  EXPECT_TRUE(window_visible("shell"));

  // Reload evaluates in the active page; without that page nothing happens.
  host().clear_scripts();
  on_tray_menu_event(app(), "reload");
  EXPECT_EQ(host().scripts("wa-b"), (std::vector<std::string>{"window.location.reload()"}));
  set_active("wa-missing");
  on_tray_menu_event(app(), "reload");
  // Still the one script from before: a reload without its page must not fall back on another
  // account's view.
  EXPECT_EQ(host().scripts("wa-b").size(), 1u);
  set_active("wa-b");
  // A page gone with its web process runs no script: it is loaded anew,
  // each time it is gone again.
  for (int time = 0; time < 2; ++time) {
    // Plays the end of the web process by hand: the address is emptied and the handler called. The
    // reload must then bring the address back, and the script count stays at 1 because no script
    // is used for it.
    host().webviews.at("wa-b").url = "";
    host().webviews.at("wa-b").desc.handlers.on_web_process_ended();
    on_tray_menu_event(app(), "reload");
    EXPECT_EQ(host().webviews.at("wa-b").url, windows::messaging_page_url(app())) << time;
    EXPECT_EQ(host().scripts("wa-b").size(), 1u) << time;
  }

  // Focus for 30 minutes, then resume: the menu follows each change.
  const auto before = settings::now_epoch_secs();
  on_tray_menu_event(app(), "focus:30");
  const auto until = settings::load_settings(app()).focus_until_epoch_secs;
  EXPECT_GE(until, before + 1800);
  EXPECT_LE(until, settings::now_epoch_secs() + 1800);
  EXPECT_TRUE(has_entry("focus:off"));
  EXPECT_FALSE(has_entry("focus:30"));
  on_tray_menu_event(app(), "focus:off");
  EXPECT_EQ(settings::load_settings(app()).focus_until_epoch_secs, 0u);
  EXPECT_TRUE(has_entry("focus:60"));

  // The update check runs on the main thread, posted from a worker.
  on_tray_menu_event(app(), "check-update");
  EXPECT_TRUE(pump_until([&] { return app_.log_text().find("[update] already on latest version") != std::string::npos; }));

  // Unknown ids do nothing; "lock" engages the lock and shows its window.
  on_tray_menu_event(app(), "acct");
  on_tray_menu_event(app(), "nonsense");
  // Checked before "lock" is sent, so that the locking seen below can only come from that entry.
  EXPECT_TRUE(is_app_unlocked(app()));
  on_tray_menu_event(app(), "lock");
  EXPECT_FALSE(is_app_unlocked(app()));
  EXPECT_TRUE(window_visible("lock"));
  EXPECT_FALSE(window_visible("shell"));

  // Comes last, with the lock just engaged: quitting needs no unlock.
  on_tray_menu_event(app(), "quit");
  EXPECT_EQ(host().exit_code, 0);
}

TEST_F(TrayTest, UnreadTotalGoesToTheTooltipAndTheLauncherBadge) {
  // Without the tray nothing changes, not even the badge.
  ASSERT_TRUE(windows::ensure_shell_window(app()));
  // The shell window is there already, so the missing tray is the only reason why no badge is set.
  set_tray_unread(app(), 5);
  EXPECT_TRUE(host().badges.empty());

  create_tray();
  set_language("en");
  set_tray_unread(app(), 12);
  // A reference, not a copy: the checks after each later call read the current state of the tray
  // through it.
  const auto& shown = host().tray_shown[kTrayId];
  EXPECT_EQ(shown.tooltip, "12 unread \u2014 Vellumbrook");
  // The title is set on each call, but to no value, so the count appears in the tooltip only. The
  // number of sets tells "set to nothing" apart from "never touched".
  EXPECT_EQ(shown.title_sets, 1u);
  EXPECT_EQ(shown.title, std::nullopt);
  EXPECT_EQ(shown.icon_sets, 1u);
  set_tray_unread(app(), 0);
  EXPECT_EQ(shown.tooltip, "Vellumbrook");
  EXPECT_EQ(shown.title_sets, 2u);
  // A total of 0 takes the badge away with an empty value instead of showing a zero.
  EXPECT_EQ(host().badges, (std::vector<std::optional<std::int64_t>>{12, std::nullopt}));

  // The language is read on every call; without the shell no badge is set.
  set_language("zh");
  ASSERT_TRUE(host().destroy_window("shell"));
  set_tray_unread(app(), 3);
  EXPECT_EQ(shown.tooltip, "3 条未读 \u2014 Vellumbrook");
  // Still the two badges from before, although the tooltip has changed: the tray is updated even
  // when there is no shell to carry a badge.
  EXPECT_EQ(host().badges.size(), 2u);
}

}  // namespace
}  // namespace vb::tray
