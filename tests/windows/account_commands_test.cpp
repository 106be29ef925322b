/*
 * Calls the account commands from different windows and checks their replies together with what
 * they leave behind: the accounts file, the keyring, the views and windows of the fake host, the
 * tray and the log. The fixture writes three accounts, and most tests open views for some of them
 * before they call a command. Work that the app posts or times runs only when a test pumps the
 * host or advances the fake clock, so a test decides when a window opens or a view is revealed.
 * The first tests check the name rules and the account records without an app.
 */
#include "windows/account_commands.h"

#include <algorithm>

#include "fakes/hang_guard.h"
#include "fakes/net_servers.h"
#include "settings/settings_file.h"
#include "windows/account_tabs.h"
#include "windows/account_views.h"
#include "windows/account_web.h"
#include "windows/navigation.h"
#include "windows/window_set.h"
#include "account_fixture.h"

namespace vb::windows {
namespace {

using testing::AccountCommandTest;
using testing::make_account;
using json = nlohmann::json;

// Repeats whole strings, so |n| counts characters and not bytes when |s| is one multi-byte
// character.
std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(AccountName, Rules) {
  struct Case {
    std::string name;
    std::string want;  // the name, or "!" + the error
  };
  // The "!" keeps an expected error apart from an accepted name, so one string column holds both
  // outcomes.
  const std::string empty = std::string("!") + kNameEmpty, too_long = std::string("!") + kNameTooLong,
                    control = std::string("!") + kNameControl;
  // Trimming comes first and knows Unicode blanks, so a tab at the end is dropped while one inside
  // is an error. Control characters include U+007F and the range up to U+009F; U+00A0 right after
  // it is allowed. The limit is 60 characters, however many bytes each takes.
  const std::vector<Case> cases = {
      {"  Work  ", "Work"},
      {"\u3000\u00a0Work\t\n", "Work"},
      {"   ", empty},
      {"", empty},
      {"\u3000", empty},
      {repeat("a", 60), repeat("a", 60)},
      {repeat("a", 61), too_long},
      {repeat("账", 60), repeat("账", 60)},  // 180 bytes, 60 characters
      {repeat("账", 61), too_long},
      {repeat("😀", 60), repeat("😀", 60)},
      {"a\tb", control},
      {"a\u0085b", control},
      {"a\u009fb", control},
      {"a\u007fb", control},
      {"a\u00a0b", "a\u00a0b"},  // a no-break space inside is fine
      {"a\u00a1b", "a\u00a1b"},
      {repeat("a", 61) + "\x01", too_long},  // length is checked first
  };
  for (const auto& c : cases) {
    auto r = validate_account_name(c.name);
    EXPECT_EQ(r ? *r : "!" + r.error().message, c.want) << c.name;
  }
}

TEST(AccountRecords, NewIdsNeverCollideAndOrderFollowsTheHighest) {
  accounts::AccountsFile file;
  // One account with order 7, so the new one gets 8, although its id comes from the separate
  // counter.
  file.accounts = {make_account("default", 7)};
  file.next_seq = 1;
  auto first = new_account_record(file, "One");
  EXPECT_EQ(first.id, "acct-1");
  EXPECT_EQ(first.order, 8u);
  EXPECT_EQ(file.next_seq, 2u);
  // Each record gets its own store, fingerprint and device id at once; further down the second
  // account's store is shown to differ from the first's.
  EXPECT_TRUE(first.store_uuid && first.fingerprint && !first.seat_device_id.empty());
  EXPECT_TRUE(first.notifications_enabled);
  EXPECT_FALSE(first.proxy);

  // A counter that lags behind the file steps past the ids in it.
  file.accounts.push_back(make_account("acct-2", 1));
  file.accounts.push_back(make_account("acct-3", 1));
  // The file now holds acct-1, acct-2 and acct-3. Counting from 2, the ids acct-2 and acct-3 are
  // taken, so acct-4 is used and the counter moves on to 5.
  file.next_seq = 2;
  auto next = new_account_record(file, "Two");
  EXPECT_EQ(next.id, "acct-4");
  EXPECT_EQ(file.next_seq, 5u);
  EXPECT_EQ(file.accounts.back().id, "acct-4");
  EXPECT_NE(next.store_uuid, first.store_uuid);

  accounts::AccountsFile none;
  none.accounts.clear();
  // With no account to follow, the order starts at 0.
  EXPECT_EQ(new_account_record(none, "x").order, 0u);
}

TEST(AccountRecords, RemovingTheLastAccountIsRefusedFirst) {
  accounts::AccountsFile file;
  file.accounts = {make_account("a")};
  EXPECT_EQ(remove_account_record(file, "a").error().message, kLastAccount);
  // The number of accounts is checked before the id: with one account left even an unknown id gets
  // this error, with two it is reported as unknown.
  EXPECT_EQ(remove_account_record(file, "zz").error().message, kLastAccount);
  file.accounts.push_back(make_account("default"));
  EXPECT_EQ(remove_account_record(file, "zz").error().message, "unknown account: zz");
  // Returns the removed record. The id "default" has no special protection.
  EXPECT_EQ(remove_account_record(file, "default")->id, "default");
  EXPECT_EQ(file.accounts.size(), 1u);
}

class AccountCommandsTest : public AccountCommandTest {
 protected:
  // a and b have data stores of their own, c has none and uses the shared one, which the removal
  // test relies on. b and c share the order 1, so a new account gets order 2.
  AccountCommandsTest() {
    auto a = make_account("a", 0);
    a.store_uuid = accounts::new_store_uuid();
    auto b = make_account("b", 1);
    b.store_uuid = accounts::new_store_uuid();
    write_accounts({a, b, make_account("c", 1)});
  }
  // Reads the accounts file at each call, so the tests see what a command saved; an id that is not
  // there gives nullopt.
  std::optional<accounts::Account> account(const std::string& id) {
    for (auto& a : accounts::load_accounts(app()).accounts)
      if (a.id == id) return a;
    return std::nullopt;
  }
};

// Calls each command from an account's page, which may use none of these. After that come
// open_settings, which such a page may call under conditions, and the lock.
TEST_F(AccountCommandsTest, CallerAndLockRules) {
  for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
           {"add_account", {{"name", "x"}}},
           {"rename_account", {{"id", "a"}, {"name", "x"}}},
           {"remove_account", {{"id", "a"}}},
           {"set_account_notifications", {{"id", "a"}, {"enabled", false}}},
           {"get_account_fingerprint", {{"id", "a"}}},
           {"list_accounts", json::object()},
           {"list_account_tabs", json::object()},
           {"test_notification", json::object()},
           {"check_proxy", json::object()},
           {"set_account_proxy", {{"id", "a"}, {"proxy", nullptr}}}}) {
    EXPECT_EQ(error_of(call(command, args, "wa-a")), "forbidden") << command;
  }
  // Not even the settings window may ask for the tabs; the tab bar itself may, as later tests
  // show.
  EXPECT_EQ(error_of(call("list_account_tabs", {}, "settings")), "forbidden");
  // Account pages may open the settings window, on the user's own press
  // in them; the lock still applies.
  EXPECT_EQ(error_of(call("open_settings", {{"panel", "accounts"}}, "wa-a")),
            "the settings window opens only on the user's click");
  // Runs posted work first: a window that was wrongly scheduled to open would appear here.
  host().run_posted();
  EXPECT_FALSE(host().windows.contains("settings"));
  // The same call passes once the fake host reports a press in that view.
  host().user_presses["wa-a"] = 1;
  EXPECT_TRUE(call("open_settings", {{"panel", "  accounts "}}, "wa-a"));
  // The command answers before the window exists, so the test pumps until it appears.
  EXPECT_TRUE(pump_until([&] { return host().windows.contains("settings"); }));
  // While locked, callers that are otherwise allowed get "locked" instead of "forbidden".
  set_locked(true);
  EXPECT_EQ(error_of(call("open_settings", {{"panel", nullptr}}, "wa-a")), "locked");
  EXPECT_EQ(error_of(call("list_account_tabs", {}, "tabs")), "locked");
  EXPECT_EQ(error_of(call("add_account", {{"name", "x"}}, "tabs")), "locked");
  EXPECT_EQ(error_of(call("set_account_proxy", {{"id", "a"}}, "settings")), "locked");
}

TEST_F(AccountCommandsTest, AddCreatesAnOpenAccountThatRevealsOnceLoaded) {
  open_views({"a"}, "a");
  // The refused name uses up no id: the next account is still acct-1.
  EXPECT_EQ(error_of(call("add_account", {{"name", " \t "}}, "tabs")), kNameEmpty);
  auto r = call("add_account", {{"name", "  Work  "}}, "tabs");
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(r->dump(), R"({"id":"acct-1","name":"Work","order":2,"unread":0,"open":true,)"
                       R"("notifications_enabled":true,"proxy":null})");
  ASSERT_TRUE(host().webviews.contains("wa-acct-1"));
  const auto& view = host().webviews.at("wa-acct-1");
  EXPECT_TRUE(view.desc.data_store_id);
  // Sharing a store would mix the website data of the two accounts.
  EXPECT_NE(view.desc.data_store_id, host().webviews.at("wa-a").desc.data_store_id);
  EXPECT_EQ(account("acct-1")->name, "Work");
  // The tray is rebuilt for the new account.
  EXPECT_GT(tray_rebuilds_, 0);
  // Its page load brings it forward.
  host().webviews.at("wa-acct-1").desc.handlers.on_page_load(platform::PageLoadEvent::finished, "x");
  // Until this load event the view exists without being the shown one; the fake host loads nothing
  // by itself, so the test calls the handler.
  EXPECT_EQ(active(), "wa-acct-1");
}

// The settings window keeps the front while accounts come and go: the new
// account, or the one after a removed one, becomes the shell's shown
// account without the shell coming forward or taking the focus. From the
// shell's own tab bar the new account comes forward as before.
TEST_F(AccountCommandsTest, AddingOrRemovingInTheSettingsWindowLeavesTheShellWhereItIs) {
  open_views({"a", "b"}, "a");
  // The views opened here have had their own first reveal.
  clock_->advance(kRevealFallback);
  // Runs the reveals that the clock made due, so that none of them falls into the cases below.
  host().run_posted();
  auto& shell = host().windows.at("shell");
  // Hides and minimises the shell and empties the log, so that any step that brings it forward
  // changes at least one of the checked values.
  const auto settle = [&] {
    shell.visible = false;
    shell.focused = false;
    shell.minimized = true;
    host().window_log.clear();
  };
  const auto left_alone = [&](const std::string& what) {
    EXPECT_FALSE(shell.visible) << what;
    EXPECT_FALSE(shell.focused) << what;
    EXPECT_TRUE(shell.minimized) << what;
    // front() on an empty log would be undefined, but the message is evaluated only when the check
    // fails, and then the log has an entry.
    EXPECT_TRUE(host().window_log.empty()) << what << ": " << host().window_log.front();
  };
  struct Case {
    std::string what;
    std::function<void()> run;
    std::string shown;
  };
  // The cases build on each other and must keep their order: the third removes the account that
  // the second added. That one is last in order, so the next open account is found from the start
  // again, which is a.
  const Case cases[] = {
      {"added, page loaded",
       [&] {
         ASSERT_TRUE(call("add_account", {{"name", "Work"}}, "settings"));
         host().webviews.at("wa-acct-1").desc.handlers.on_page_load(platform::PageLoadEvent::finished, "x");
       },
       "wa-acct-1"},
      {"added, page never loaded",
       [&] {
         ASSERT_TRUE(call("add_account", {{"name", "Slow"}}, "settings"));
         // No load event comes, so the view is revealed by the timer: the clock passes the
         // fallback time and the posted reveal runs.
         clock_->advance(kRevealFallback);
         host().run_posted();
       },
       "wa-acct-2"},
      {"the shown one removed", [&] { ASSERT_TRUE(call("remove_account", {{"id", "acct-2"}}, "settings")); }, "wa-a"},
  };
  for (const auto& c : cases) {
    settle();
    // A failed ASSERT inside the function leaves only that function, so the checks below still run
    // for the case.
    c.run();
    EXPECT_EQ(active(), c.shown) << c.what;
    // The view is visible within the shell while the shell itself stays hidden.
    EXPECT_TRUE(host().webviews.at(c.shown).visible) << c.what;
    left_alone(c.what);
  }

  // The tab bar's add button: the shell is in front already and stays so.
  settle();
  // Gets the id acct-3: the number of the removed acct-2 is not used again.
  ASSERT_TRUE(call("add_account", {{"name", "Tabs"}}, "tabs"));
  host().webviews.at("wa-acct-3").desc.handlers.on_page_load(platform::PageLoadEvent::finished, "x");
  EXPECT_EQ(active(), "wa-acct-3");
  EXPECT_TRUE(shell.visible);
  EXPECT_TRUE(shell.focused);
}

TEST_F(AccountCommandsTest, RenameTitlesTheShellOnlyForTheShownAccount) {
  open_views({"a", "b"}, "a");
  EXPECT_EQ(error_of(call("rename_account", {{"id", "zz"}, {"name", "x"}})), "unknown account: zz");
  EXPECT_EQ(error_of(call("rename_account", {{"id", "a"}, {"name", std::string(61, 'x')}})), kNameTooLong);
  // Renaming b must leave this title alone, because a is the shown account.
  const auto title = host().windows.at("shell").title;
  ASSERT_TRUE(call("rename_account", {{"id", "b"}, {"name", "Other"}}));
  EXPECT_EQ(host().windows.at("shell").title, title);
  EXPECT_EQ(account("b")->name, "Other");

  auto file = accounts::load_accounts(app());
  // A profile name stored before names were filtered reads as it shows,
  // after the account's new name.
  file.accounts[0].profile_name = "Profile\u202e A\u200b";
  ASSERT_TRUE(accounts::save_accounts(app(), file));
  ASSERT_TRUE(call("rename_account", {{"id", "a"}, {"name", "New A"}}));
  // Name, dash and quoted profile name. The stored profile name holds U+202E, which reverses the
  // text direction, and the invisible U+200B; neither reaches the title.
  EXPECT_EQ(host().windows.at("shell").title, format_shell_title(app(), "New A \u2014 \u201cProfile A\u201d"));
  const auto tabs = host().scripts("tabs");
  // The last script sent to the tab bar tells it to fetch the accounts again, otherwise it would
  // keep the old name.
  EXPECT_NE(tabs.back().find("__ombrelinRefreshAccountTabs"), std::string::npos);
}

TEST_F(AccountCommandsTest, RemovingTheShownAccountShowsTheNextAndDeletesOnlyItsData) {
  open_views({"a", "b", "c"}, "a");
  // Proxy passwords of a and b in the keyring.
  auto file = accounts::load_accounts(app());
  for (auto& acc : file.accounts)
    if (acc.id != "c") acc.proxy = accounts::ProxyEndpoint{accounts::ProxyScheme::http, "p", 8080, "u", "pw-" + acc.id};
  // Saving puts each proxy password into the keyring under the account's key, where the test looks
  // for it after the removal.
  ASSERT_TRUE(accounts::save_accounts(app(), file));
  app().states().try_get<Guarded<UnreadCounts>>()->set(UnreadCounts{{{"a", 4}, {"b", 3}}});
  // Read before the call, since the record that holds the id goes with the account.
  const auto store_a = store_id_text(*account("a")->store_uuid);

  ASSERT_TRUE(call("remove_account", {{"id", "a"}}));
  EXPECT_FALSE(host().webviews.contains("wa-a"));
  EXPECT_FALSE(account("a"));
  EXPECT_EQ(active(), "wa-b");  // the next open account, not an empty shell
  EXPECT_TRUE(host().webviews.at("wa-b").visible);
  // The count of the removed account goes too; if it stayed, the tray would show 4 + 3 = 7 instead
  // of 3.
  EXPECT_EQ(app().states().try_get<Guarded<UnreadCounts>>()->get().by_account,
            (std::map<std::string, std::uint32_t>{{"b", 3}}));
  EXPECT_EQ(tray_unread_, 3u);
  ASSERT_EQ(host().removed_website_data.size(), 1u);
  EXPECT_EQ(host().removed_website_data[0].first, store_a);
  // Only the removed account's password leaves the keyring; b's is still there and still loads
  // with its record.
  const auto secrets = app_.store().entries();
  EXPECT_FALSE(secrets.contains(accounts::proxy_password_key("a")));
  EXPECT_EQ(secrets.at(accounts::proxy_password_key("b")), "pw-b");
  EXPECT_EQ(account("b")->proxy->password, "pw-b");

  // An account without its own store: only the messaging site's data of the
  // shared store goes.
  ASSERT_TRUE(call("remove_account", {{"id", "c"}}));
  ASSERT_EQ(host().removed_website_data.size(), 2u);
  // No store id here: the deletion is aimed at the shared store and limited to the page address
  // checked below.
  EXPECT_EQ(host().removed_website_data[1].first, std::nullopt);
  EXPECT_EQ(host().removed_website_data[1].second, messaging_page_url(app()));
  EXPECT_EQ(active(), "wa-b");

  // b is now the only account left, so its removal is refused.
  EXPECT_EQ(error_of(call("remove_account", {{"id", "b"}})), kLastAccount);
}

// An account's popup and call windows run on its data store: removing the
// account closes them first, so that its website data really goes; another
// account's popup stays.
TEST_F(AccountCommandsTest, RemovingAnAccountWithItsPopupOpenClosesItAndDeletesItsData) {
  open_views({"a", "b"}, "b");
  // Each on the user's click in the account's view.
  const auto ask = [&](const std::string& id, const std::string& url) {
    // A new window opens only on a press in the account's view, so each request is given one.
    ++host().user_presses[account_label(id)];
    return on_account_new_window(app(), id, account_label(id), platform::NewWindowRequest{url, "", {}, {}});
  };
  // Call windows are numbered across accounts: a gets 0 and b gets 1, so the label does not tell
  // whose window it is.
  ASSERT_EQ(ask("a", "https://call.whatsapp.com/voice/1").window, "wa-call-0");
  ASSERT_EQ(ask("b", "https://call.whatsapp.com/voice/2").window, "wa-call-1");
  (void)ask("a", "https://web.whatsapp.com/send?phone=1");
  // The popup is created by posted work and exists only after this.
  host().run_posted();
  ASSERT_TRUE(host().windows.contains("wa-content"));
  const auto store_a = store_id_text(*account("a")->store_uuid);
  // Makes sure that the popup really uses a's store, without which the removal below would prove
  // nothing.
  ASSERT_EQ(host().webviews.at("wa-content").desc.data_store_id, store_a);

  ASSERT_TRUE(call("remove_account", {{"id", "a"}}));
  EXPECT_FALSE(host().windows.contains("wa-content"));
  EXPECT_FALSE(host().windows.contains("wa-call-0"));
  EXPECT_TRUE(host().windows.contains("wa-call-1"));
  ASSERT_EQ(host().removed_website_data.size(), 1u);
  EXPECT_EQ(host().removed_website_data[0].first, store_a);
  // A store still in use would leave a "not removed" line in the log.
  EXPECT_EQ(app_.log_text().find("not removed"), std::string::npos) << app_.log_text();
}

TEST_F(AccountCommandsTest, ListsAndNotificationSwitch) {
  open_views({"b"}, "b");
  ASSERT_TRUE(call("set_account_notifications", {{"id", "c"}, {"enabled", false}}));
  EXPECT_EQ(error_of(call("set_account_notifications", {{"id", "zz"}, {"enabled", false}})), "unknown account: zz");
  app().states().try_get<Guarded<UnreadCounts>>()->set(UnreadCounts{{{"b", 2}}});
  auto list = call("list_accounts");
  ASSERT_TRUE(list);
  // Sorted by order; b and c share 1 and keep their order in the file. Accounts that are not open
  // are listed as well, and one without a count has unread 0.
  EXPECT_EQ(list->dump(),
            R"([{"id":"a","name":"Name a","order":0,"unread":0,"open":false,"notifications_enabled":true,"proxy":null},)"
            R"({"id":"b","name":"Name b","order":1,"unread":2,"open":true,"notifications_enabled":true,"proxy":null},)"
            R"({"id":"c","name":"Name c","order":1,"unread":0,"open":false,"notifications_enabled":false,"proxy":null}])");
  auto tabs = call("list_account_tabs", {}, "tabs");
  ASSERT_TRUE(tabs);
  // The tab bar gets open accounts only, with fewer fields than the settings list.
  EXPECT_EQ(tabs->dump(), R"([{"id":"b","name":"Name b","unread":2,"active":true,"stopped":false}])");
  // A page that keeps ending is marked stopped until it has loaded again.
  const auto& handlers = host().webviews.at("wa-b").desc.handlers;
  // Two ends without a load in between are enough for the mark; the finished load below clears it.
  for (int n = 0; n < 2; ++n) handlers.on_web_process_ended();
  EXPECT_EQ((*call("list_account_tabs", {}, "tabs"))[0]["stopped"], true);
  handlers.on_page_load(platform::PageLoadEvent::finished, "");
  EXPECT_EQ((*call("list_account_tabs", {}, "tabs"))[0]["stopped"], false);
  auto fp = call("get_account_fingerprint", {{"id", "a"}});
  ASSERT_TRUE(fp);
  EXPECT_EQ(fp->size(), 26u);
  EXPECT_EQ(error_of(call("get_account_fingerprint", {{"id", "zz"}})), "unknown account: zz");
}

TEST_F(AccountCommandsTest, ProxyPasswordsNeverGoBackToAPage) {
  open_views({"a"}, "a");
  const json endpoint = {{"scheme", "socks5"}, {"host", "  proxy.test "}, {"port", 1080}, {"username", " me "},
                         {"password", "s3cret"}};
  // Host and user name are stored without their blanks. The reply says only that there is a
  // password, and the field itself comes back empty.
  auto r = call("set_account_proxy", {{"id", "a"}, {"proxy", endpoint}});
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ((*r)["proxy"].dump(),
            R"({"scheme":"socks5","host":"proxy.test","port":1080,"username":"me","password":"","has_password":true})");
  EXPECT_EQ(account("a")->proxy->password, "s3cret");
  EXPECT_EQ(call("list_accounts")->dump().find("s3cret"), std::string::npos);

  // Sent back as shown (empty password): the stored one stays.
  const auto shown = json::parse((*r)["proxy"].dump());
  ASSERT_TRUE(call("set_account_proxy", {{"id", "a"}, {"proxy", shown}}));
  EXPECT_EQ(account("a")->proxy->password, "s3cret");
  // Another server without a password: none is kept.
  auto other = shown;
  // The stored password belongs to the old server; keeping it would send it to a different one.
  other["host"] = "elsewhere.test";
  auto changed = call("set_account_proxy", {{"id", "a"}, {"proxy", other}});
  EXPECT_EQ((*changed)["proxy"]["has_password"], false);
  EXPECT_EQ(account("a")->proxy->password, "");
}

TEST_F(AccountCommandsTest, SetProxyRebuildsAnOpenViewOnly) {
  open_views({"a"}, "a");
  EXPECT_EQ(error_of(call("set_account_proxy", {{"id", "zz"}, {"proxy", nullptr}})), "unknown account: zz");
  EXPECT_TRUE(error_of(call("set_account_proxy", {{"id", "a"}, {"proxy", {{"scheme", "SOCKS5"}}}}))
                  .starts_with("invalid args `proxy`"));
  // Refused arguments are found before the view is touched: it still runs without proxy arguments.
  EXPECT_TRUE(host().webviews.at("wa-a").desc.additional_browser_args.empty());

  auto r = call("set_account_proxy", {{"id", "a"}, {"proxy", {{"host", "127.0.0.1"}, {"port", 3128}}}});
  ASSERT_TRUE(r) << error_of(r);
  // Looked up after the call, because the view was built anew with the proxy arguments.
  const auto& view = host().webviews.at("wa-a");
  EXPECT_EQ(view.desc.additional_browser_args,
            (std::vector<std::string>{"--proxy-server=127.0.0.1:3128", "--proxy-bypass-list=" +
                                                                          std::string(kProxyBypassList)}));
  EXPECT_TRUE(view.visible);  // the shown account stays shown

  // b is not open: saved, no view made.
  ASSERT_TRUE(call("set_account_proxy", {{"id", "b"}, {"proxy", {{"host", "h"}, {"port", 1}}}}));
  EXPECT_FALSE(host().webviews.contains("wa-b"));
  // A host the engine could not take, or a host without a port, is refused
  // by name and leaves the stored proxy; a blank host removes it.
  EXPECT_EQ(error_of(call("set_account_proxy", {{"id", "b"}, {"proxy", {{"host", "my proxy"}, {"port", 8080}}}})),
            accounts::kProxyHostSpace);
  EXPECT_EQ(error_of(call("set_account_proxy", {{"id", "b"}, {"proxy", {{"host", "h"}, {"port", 0}}}})),
            accounts::kProxyPortRange);
  // Both refused calls left the earlier endpoint, host "h" with port 1, in place.
  ASSERT_TRUE(account("b")->proxy);
  EXPECT_EQ(account("b")->proxy->host, "h");
  // The blank host is looked at before the port, so port 0 is no error here, although it was one
  // together with a host.
  auto removed = call("set_account_proxy", {{"id", "b"}, {"proxy", {{"host", " "}, {"port", 0}}}});
  EXPECT_EQ((*removed)["proxy"], nullptr);
  EXPECT_FALSE(account("b")->proxy);
}

// The two commands that write the accounts file run on the program's own
// worker: the settings window's slow calls, however many, hold up neither.
// Here its proxy checks hang at a proxy that never answers, all its share
// of the workers and one more waiting.
TEST_F(AccountCommandsTest, AddingAndSettingAProxyWaitForNoneOfTheSettingsWindowsSlowCalls) {
  vb::testing::SilentServer proxy;
  const std::size_t share = app().runtime().blocking_per_caller();
  std::vector<std::future<Result<platform::Reply>>> checks;
  // One call more than the share: with a share of 2, three calls start, two hold workers and the
  // third waits in line.
  for (std::size_t i = 0; i <= share; ++i)
    checks.push_back(start("check_proxy", {{"proxy", {{"scheme", "http"}, {"host", "127.0.0.1"}, {"port", proxy.port()}}}},
                           "settings"));
  // The writes may start only once the workers are really held, otherwise they could finish first
  // and prove nothing.
  ASSERT_TRUE(pump_until([&] { return proxy.accepted() >= static_cast<int>(share); }, vb::testing::kHangGuard))
      << "the checks did not reach the proxy";
  auto added = start("add_account", {{"name", "Work"}}, "settings");
  auto set = start("set_account_proxy", {{"id", "b"}, {"proxy", {{"host", "127.0.0.1"}, {"port", 3128}}}}, "settings");
  // Waits for zero seconds, so it reports whether the answer is there without blocking the pump.
  const auto ready = [](auto& f) { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
  ASSERT_TRUE(pump_until([&] { return ready(added) && ready(set); }, vb::testing::kHangGuard));
  // If a check had already ended, the writes might have run on the worker it set free.
  EXPECT_TRUE(std::none_of(checks.begin(), checks.end(), ready)) << "answered only once a check had ended";
  // get() empties the future and may be called once, so the result is kept for the checks that
  // follow.
  const auto a = added.get();
  ASSERT_TRUE(a) << error_of(a);
  EXPECT_EQ((*a)["name"], "Work");
  EXPECT_EQ(account((*a)["id"].get<std::string>())->name, "Work");
  const auto p = set.get();
  ASSERT_TRUE(p) << error_of(p);
  EXPECT_EQ(account("b")->proxy->port, 3128);
}

TEST_F(AccountCommandsTest, TestNotificationSpeaksTheInterfaceLanguage) {
  settings::Settings s;
  s.ui_lang = "en-US";
  ASSERT_TRUE(settings::save_settings(app(), s));
  EXPECT_EQ(*call("test_notification"), "Native test delivered. Check the banner or notification center.");
  ASSERT_EQ(host().notifications.size(), 1u);
  EXPECT_EQ(host().notifications[0].title, "Vellumbrook notification test");
  // A click on it brings the main window forward: the shell with the shown
  // account.
  open_views({"a", "b"}, "b");
  host().windows.at("shell").visible = false;
  // Asserted first, because calling an empty function would throw in the next step.
  ASSERT_TRUE(host().notifications[0].on_click);
  host().notifications[0].on_click();
  // The click shows the hidden shell again and leaves b as the shown account.
  EXPECT_TRUE(window_visible("shell"));
  EXPECT_EQ(active(), "wa-b");
  s.ui_lang = "zh-CN";
  ASSERT_TRUE(settings::save_settings(app(), s));
  // The language is read at the time of the call, so the saved change takes effect at the next
  // notification.
  EXPECT_EQ(*call("test_notification"), "测试通知已发送。请查看横幅或通知中心。");
  EXPECT_EQ(host().notifications[1].body, "通知已正确连接。");
  // Makes the fake host refuse the notification; its message reaches the caller unchanged.
  host().notification_error = Error{Errc::unavailable, "no notification server"};
  EXPECT_EQ(error_of(call("test_notification")), "no notification server");
}

}  // namespace
}  // namespace vb::windows
