/*
 * Builds account web views against a fake host and checks what the host then holds: page
 * descriptors, visibility, window titles, notices and log lines. A test first sets the session,
 * the accounts file and the active label, because view creation and reveal depend on them, and
 * then creates or activates views. Page loads are fired by hand through the handlers a view was
 * created with. Time moves through `clock_`, and timer work reaches the main thread through the
 * posted queue, so a timer's effect shows after an advance followed by `run_posted()`.
 */
#include "windows/account_views.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "accounts/fingerprint.h"
#include "accounts/proxy.h"
#include "fakes/command_call.h"
#include "settings/page_scripts.h"
#include "settings/settings_file.h"
#include "windows/account_web.h"
#include "windows/window_set.h"
#include "window_fixture.h"

namespace vb::windows {
namespace {

using platform::PageLoadEvent;
using testing::make_account;
using testing::WindowTest;

class AccountViewsTest : public WindowTest {
 protected:
  // Calls the load handler kept in the view's descriptor directly, so its effects are visible on
  // return unless the handler posts them. The view must already exist, since `at` throws for an
  // unknown label.
  void load(const std::string& label, PageLoadEvent event = PageLoadEvent::finished) {
    host().webviews.at(label).desc.handlers.on_page_load(event, "https://web.whatsapp.com/");
  }
  // Looks in the shared set of loaded labels, the record that a first finished load leaves behind;
  // the state must be registered, as the pointer is dereferenced at once.
  bool loaded(const std::string& label) {
    return app().states().try_get<Guarded<LoadedWindows>>()->get().labels.contains(label);
  }
  // Counts matches in the whole log so far, not since the last check. The search resumes one
  // character after a hit, so overlapping matches count too: "aa" is found twice in "aaa".
  std::size_t count_in_log(const std::string& text) {
    const auto log = app_.log_text();
    std::size_t n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
};

// The order is a contract, since later parts read globals that earlier ones set. The twenty are 3
// configuration parts (0 to 2), 10 page scripts (3 to 12), 3 more configuration parts (13 to 15)
// and 4 closing scripts (16 to 19).
TEST_F(AccountViewsTest, JoinedScriptHasItsTwentyPartsInOrder) {
  AccountScriptInputs in;
  // The quotes inside the id check that it is escaped when written as a script string; unescaped,
  // they would end the literal early and break the whole part.
  in.account_id = "acct-\"2\"";
  in.fingerprint = accounts::generate_fingerprint("acct-2");
  in.zoom = 1.25;
  in.settings.theme = settings::Theme::forest;
  in.membership_script = "MEMBERSHIP";
  in.messaging_hosts = "HOSTS";
  // Stands in for the script lookup and answers each name with a comment holding that name, so a
  // part shows which script it came from. The result is a view, so the text must outlive the call:
  // the map is static, and its nodes stay in place when later names are added.
  const auto parts = account_init_script_parts(in, [](std::string_view name) -> std::string_view {
    static std::map<std::string, std::string, std::less<>> texts;
    auto& t = texts[std::string(name)];
    if (t.empty()) t = "/*" + std::string(name) + "*/";
    return t;
  });
  ASSERT_EQ(parts.size(), 20u);
  EXPECT_EQ(parts[0], accounts::fingerprint_script(in.fingerprint));
  EXPECT_TRUE(parts[0].starts_with("window.__waFingerprint={"));
  // The host script follows the last semicolon directly, inside the same part, so it does not add
  // to the count of twenty.
  EXPECT_EQ(parts[1],
            "window.__ombrelinAccountId=\"acct-\\\"2\\\"\";window.__ombrelinZoomPlatform=\"linux\";HOSTS");
  EXPECT_EQ(parts[2], "window.__ombrelinZoom=1.25;");
  const std::vector<std::string> expected_scripts = {
      "page-main.js", "page-zoom.js", "chat-themes.js", "page-i18n.js", "page-notice.js", "vellum-lang-list.js",
      "vellum-engine-list.js", "ui-parity.js", "vellum-store-bridge.js", "msg-device.js"};
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(parts[3 + i], "/*" + expected_scripts[i] + "*/") << i;
  EXPECT_EQ(parts[13], settings::appearance_script(settings::Theme::forest));
  EXPECT_EQ(parts[14], settings::translate_config_script(in.settings));
  EXPECT_EQ(parts[15], "MEMBERSHIP");
  // The loader last: it reads the page configuration set above.
  const std::vector<std::string> later = {"send-hook.js", "session-relay.js", "ai-suggest-helpers.js",
                                          "feature-loader.js"};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(parts[16 + i], "/*" + later[i] + "*/") << i;

  // An empty part still gets its separator, which gives two newlines in a row here rather than
  // being skipped.
  EXPECT_EQ(join_init_script({"a", "", "b"}), "a\n\nb");
}

// Zoom is held between 0.25 and 5. Values that are not finite become 1 instead of the nearest
// bound, so infinity gives "1", not "5".
TEST_F(AccountViewsTest, ZoomIsClampedAndWrittenShortest) {
  struct Case {
    double zoom;
    const char* text;
  };
  // Whole numbers are written without a decimal point, and 0.3 comes out as "0.3" rather than with
  // its full binary expansion.
  const Case cases[] = {{7.5, "5"}, {0.1, "0.25"}, {std::numeric_limits<double>::quiet_NaN(), "1"},
                        {std::numeric_limits<double>::infinity(), "1"}, {1.25, "1.25"}, {1.0, "1"}, {0.3, "0.3"}};
  for (const auto& c : cases) EXPECT_EQ(shortest_number_text(clamp_zoom(c.zoom)), c.text) << c.zoom;

  set_session(true);
  auto account = make_account("z");
  account.zoom = 7.5;
  write_accounts({account});
  // The stored 7.5 must be clamped on both paths, the view's own zoom and the number in the
  // script, or the page and the host would disagree. The newlines around the searched text show
  // that the assignment is a part of its own.
  ASSERT_TRUE(create_account_window(app(), account, true, false));
  EXPECT_EQ(host().webviews.at("wa-z").zoom, 5.0);
  EXPECT_NE(host().webviews.at("wa-z").desc.init_script.find("\nwindow.__ombrelinZoom=5;\n"), std::string::npos);

  // Creating it again changes nothing, not even the zoom.
  ASSERT_TRUE(host().set_webview_zoom("wa-z", 2.0));
  // A second creation that applied the account's zoom would give 0.25, the clamped 0.1; the 2.0
  // set by hand shows that the existing view is left as it is.
  account.zoom = 0.1;
  ASSERT_TRUE(create_account_window(app(), account, true, false));
  EXPECT_EQ(host().webviews.at("wa-z").zoom, 2.0);
}

// Two accounts are created under the same settings so that whatever must differ between them, such
// as user agent, data store and visibility, can be compared directly.
TEST_F(AccountViewsTest, EachViewHasItsOwnPageProfileAndScript) {
  set_session(true);
  auto second = make_account("acct-2", 1);
  second.store_uuid = accounts::new_store_uuid();
  auto with_default_store = make_account("default");
  with_default_store.store_uuid = accounts::new_store_uuid();  // ignored for "default"
  write_accounts({with_default_store, second});
  settings::Settings s;
  s.proxy_mode = settings::ProxyMode::direct;
  // Saved before the views are created, because the proxy arguments are worked out from the stored
  // settings at creation.
  ASSERT_TRUE(settings::save_settings(app(), s));
  set_active("wa-default");

  ASSERT_TRUE(create_account_window(app(), with_default_store, false, false));
  ASSERT_TRUE(create_account_window(app(), second, false, false));
  const auto& d = host().webviews.at("wa-default");
  const auto& v = host().webviews.at("wa-acct-2");
  EXPECT_EQ(v.window, "shell");
  EXPECT_EQ(v.desc.page.value, "https://web.whatsapp.com/");
  EXPECT_EQ(v.desc.page.kind, platform::PageSource::Kind::remote_url);
  // The fingerprint is read back from the accounts file, since the local `second` is not updated.
  // Index 1 is "acct-2", the second account written.
  const auto fps = accounts::load_accounts(app()).accounts;
  ASSERT_TRUE(fps[1].fingerprint);
  EXPECT_EQ(v.desc.user_agent, fps[1].fingerprint->userAgent);
  EXPECT_NE(d.desc.user_agent, v.desc.user_agent);
  EXPECT_EQ(v.desc.data_store_id, store_id_text(*second.store_uuid));
  EXPECT_EQ(d.desc.data_store_id, std::nullopt);
  EXPECT_TRUE(v.desc.zoom_hotkeys);
  // The view starts 68 down and is 732 high, so it ends at 800 and leaves the strip above it free.
  EXPECT_EQ(v.position, (platform::LogicalPosition{0, 68}));
  EXPECT_EQ(v.size, (platform::LogicalSize{1100, 732}));
  // Only the active account shows; the other waits hidden.
  EXPECT_TRUE(d.visible);
  EXPECT_FALSE(v.visible);
  EXPECT_NE(v.desc.init_script.find("window.__ombrelinAccountId=\"acct-2\";"), std::string::npos);
  EXPECT_NE(v.desc.init_script.find("window.__ombrelinCaps={loggedIn:true}"), std::string::npos);
  // Written in ASCII, without the features that join when first needed.
  EXPECT_TRUE(std::ranges::all_of(v.desc.init_script, [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  // The two markers belong to features that are loaded on demand, so they must be absent, while
  // the loader that fetches them must be present.
  EXPECT_EQ(v.desc.init_script.find("__ombrelinFxInstalled"), std::string::npos);
  EXPECT_EQ(v.desc.init_script.find("__waFollowupTodosLoaded"), std::string::npos);
  EXPECT_NE(v.desc.init_script.find("window.__ombrelinLoadFeature = load;"), std::string::npos);
  EXPECT_EQ(v.desc.additional_browser_args,
            (std::vector<std::string>{"--no-proxy-server", "--proxy-bypass-list=<local>;192.168.0.0/16;10.0.0.0/8;"
                                                           "172.16.0.0/12;169.254.0.0/16"}));
  EXPECT_NE(app_.log_text().find("account webview wa-acct-2 proxy args: [\"--no-proxy-server\", "
                                 "\"--proxy-bypass-list=<local>;192.168.0.0/16;10.0.0.0/8;172.16.0.0/12;"
                                 "169.254.0.0/16\"]"),
            std::string::npos);

  // With the system proxy there are no arguments and no log line.
  s.proxy_mode = settings::ProxyMode::system;
  // Views that already exist keep their arguments, so the changed mode is checked on a third view.
  // The log still holds the earlier proxy line, which is why the search names wa-acct-3.
  ASSERT_TRUE(settings::save_settings(app(), s));
  auto third = make_account("acct-3", 2);
  // This account was never written to the accounts file; creation works from the object passed in.
  ASSERT_TRUE(create_account_window(app(), third, true, false));
  EXPECT_TRUE(host().webviews.at("wa-acct-3").desc.additional_browser_args.empty());
  EXPECT_EQ(app_.log_text().find("wa-acct-3 proxy args"), std::string::npos);
}

// The fixture's session is left unset here, and the script must then say so explicitly with
// `false` instead of leaving the value out.
TEST_F(AccountViewsTest, SignedOutStateGoesIntoTheScriptWithoutASession) {
  auto account = make_account("a");
  write_accounts({account});
  ASSERT_TRUE(create_account_window(app(), account, true, false));
  EXPECT_NE(host().webviews.at("wa-a").desc.init_script.find("window.__ombrelinCaps={loggedIn:false}"),
            std::string::npos);
}

TEST_F(AccountViewsTest, TheActiveViewIsRevealedOnceByItsFirstLoad) {
  set_session(true);
  auto account = make_account("a");
  write_accounts({account});
  // The active label has to be set before creation: it makes this view the one to reveal, and that
  // starts the fallback timer counted below.
  set_active("wa-a");
  ASSERT_TRUE(create_account_window(app(), account, false, false));
  // Hidden by hand so that a reveal can be seen as the shell becoming visible again.
  ASSERT_TRUE(host().hide_window("shell"));
  EXPECT_EQ(clock_->pending(), 1u);

  // A load that has merely started neither marks the view as loaded nor reveals it; the finished
  // event does both.
  load("wa-a", PageLoadEvent::started);
  EXPECT_FALSE(loaded("wa-a"));
  EXPECT_FALSE(window_visible("shell"));
  load("wa-a");
  EXPECT_TRUE(loaded("wa-a"));
  EXPECT_TRUE(window_visible("shell"));
  EXPECT_EQ(host().windows.at("shell").title, "Vellumbrook v2.6.6 | Name a");
  EXPECT_EQ(count_in_log("account webview wa-a ready after initial page load"), 1u);

  // Neither a reload nor the fallback timer reveals it again.
  ASSERT_TRUE(host().hide_window("shell"));
  load("wa-a");
  // Covers the full fallback period, and the posted queue is run as well, so a timer that still
  // acted after the load would show up here.
  clock_->advance(std::chrono::seconds(12));
  host().run_posted();
  EXPECT_FALSE(window_visible("shell"));
  EXPECT_EQ(count_in_log("ready after initial page load"), 1u);
  EXPECT_EQ(count_in_log("revealed by fallback timer"), 0u);
}

// The limit is tested from both sides: nothing at 11999 ms, the reveal at 12000 ms. Revealing an
// added account also makes it the active one, in place of wa-a.
TEST_F(AccountViewsTest, APageThatNeverLoadsIsRevealedAfterTwelveSeconds) {
  set_session(true);
  auto added = make_account("new", 3);
  write_accounts({make_account("a"), added});
  set_active("wa-a");
  ASSERT_TRUE(create_account_window(app(), added, false, true));  // an added account: reveal on load
  EXPECT_FALSE(host().webviews.at("wa-new").visible);
  clock_->advance(std::chrono::milliseconds(11999));
  host().run_posted();
  EXPECT_EQ(active(), "wa-a");
  clock_->advance(std::chrono::milliseconds(1));
  host().run_posted();
  EXPECT_EQ(active(), "wa-new");
  EXPECT_TRUE(host().webviews.at("wa-new").visible);
  EXPECT_EQ(count_in_log("account webview wa-new revealed by fallback timer"), 1u);
  load("wa-new");  // a late first load does not reveal again
  EXPECT_EQ(count_in_log("ready after initial page load"), 0u);
}

// A proxy that cannot be used, the account's own or the program-wide one it
// follows: its view stands without its page (it would go out without the
// proxy), navigates nowhere, says in its area why and where to mend it, and
// is built once, whatever the timers and the user's switches do; the other
// accounts start at once. A save that mends the proxy builds it again, once.
TEST_F(AccountViewsTest, AnAccountWhoseProxyCannotBeUsedStandsWithoutItsPageAndIsNotBuiltAgainAndAgain) {
  set_session(true);
  auto s = settings::load_settings(app());
  s.ui_lang = "en";
  s.proxy_mode = settings::ProxyMode::custom;
  // "own" brings its own unusable proxy, "follows" has none and so falls back to this program-wide
  // one, and "fine" has a usable proxy that shields it from both.
  s.proxy_custom = accounts::ProxyEndpoint{accounts::ProxyScheme::http, "bad host!!", 8080, "", ""};
  ASSERT_TRUE(settings::save_settings(app(), s));
  auto own = make_account("own");
  own.proxy = accounts::ProxyEndpoint{accounts::ProxyScheme::socks5, "my proxy", 8080, "", ""};
  auto follows = make_account("follows", 1);
  auto fine = make_account("fine", 2);
  fine.proxy = accounts::ProxyEndpoint{accounts::ProxyScheme::http, "10.0.0.1", 3128, "", ""};
  write_accounts({own, follows, fine});
  set_active("wa-own");
  // "own" is started first and the others after it. As its page never loads, the rest must not
  // depend on that load.
  ASSERT_TRUE(start_accounts(app(), own, {"follows", "fine"}, false));
  host().run_posted();

  const auto& v = host().webviews.at("wa-own");
  EXPECT_EQ(v.desc.page.kind, platform::PageSource::Kind::blank);
  EXPECT_TRUE(v.desc.additional_browser_args.empty());
  // Even the messaging page itself is refused, so nothing can lead the blank view online without
  // its proxy.
  EXPECT_FALSE(v.desc.handlers.on_navigation({messaging_page_url(app()), true, true}));
  ASSERT_TRUE(v.notice);
  EXPECT_EQ(v.notice->title, "“Name own” is not loaded");
  EXPECT_EQ(v.notice->text,
            "Its proxy cannot be used. Proxy host: a host cannot contain spaces. Mend it in Settings → Accounts → "
            "Proxy. The account stays offline until then, so that it never connects without its proxy.");
  EXPECT_EQ(v.notice->button, "Open settings");
  ASSERT_TRUE(host().webviews.contains("wa-follows")) << "the others do not wait for a page that never loads";
  const auto& f = host().webviews.at("wa-follows");
  ASSERT_TRUE(f.notice);
  EXPECT_NE(f.notice->text.find("The program-wide proxy it uses cannot be used. Proxy host: a host cannot contain "
                                "spaces. Mend it in Settings → Preferences → Network"),
            std::string::npos)
      << f.notice->text;
  EXPECT_EQ(host().webviews.at("wa-fine").desc.page.kind, platform::PageSource::Kind::remote_url);
  EXPECT_TRUE(window_visible("shell"));
  EXPECT_EQ(active(), "wa-own");
  // The program-wide proxy is left out, and said once however often the
  // settings are read again.
  EXPECT_EQ(accounts::current_proxy_config(app()).kind, accounts::EffectiveProxy::Kind::system);
  for (int i = 0; i < 3; ++i) accounts::refresh_app_proxy(app(), settings::load_settings(app()));
  EXPECT_EQ(count_in_log("the program-wide proxy is left out of effect"), 1u);

  // Ten fallback periods and ten switches build nothing again.
  const auto built = host().webviews_built;
  // Even rounds switch to "follows" and odd ones to "own", so both broken views are activated five
  // times and each round also passes a whole fallback period.
  for (int i = 0; i < 10; ++i) {
    clock_->advance(kRevealFallback);
    host().run_posted();
    activate_account(app(), i % 2 ? "own" : "follows", true);
    host().run_posted();
  }
  EXPECT_EQ(host().webviews_built, built);
  EXPECT_EQ(count_in_log("account webview wa-own not loaded: its own proxy cannot be used: "
                         "Proxy host: a host cannot contain spaces."),
            1u);
  EXPECT_EQ(count_in_log("account webview wa-follows not loaded: its program-wide proxy cannot be used"), 1u);

  // A save that leaves the proxies as they are builds nothing; one that
  // mends the program-wide proxy builds the view that follows it, once.
  rebuild_mended_proxy_views(app());
  EXPECT_EQ(host().webviews_built, built);
  // Mends the program-wide host alone. "own" keeps its unusable proxy, so one view is due for
  // building, and the second rebuild call must find nothing left to do.
  s.proxy_custom->host = "proxy.example";
  ASSERT_TRUE(settings::save_settings(app(), s));
  rebuild_mended_proxy_views(app());
  rebuild_mended_proxy_views(app());
  EXPECT_EQ(host().webviews_built, built + 1);
  // Looked up afresh, because `f` was taken before the view was built again.
  const auto& mended = host().webviews.at("wa-follows");
  EXPECT_EQ(mended.desc.page.kind, platform::PageSource::Kind::remote_url);
  EXPECT_FALSE(mended.notice);
  EXPECT_EQ(mended.desc.additional_browser_args.front(), "--proxy-server=proxy.example:8080");
  EXPECT_TRUE(host().webviews.at("wa-own").notice);
}

TEST_F(AccountViewsTest, HiddenViewsStartNoTimerAndARevealWhileLockedShowsTheLockWindow) {
  set_session(true);
  auto a = make_account("a");
  auto b = make_account("b", 1);
  write_accounts({a, b});
  set_active("wa-a");
  // Neither view may start a timer: b is not active and asks for no reveal, and a is active but
  // suppressed. Their loads then change nothing on screen.
  ASSERT_TRUE(create_account_window(app(), b, false, false));  // not the active one
  ASSERT_TRUE(create_account_window(app(), a, true, false));   // suppressed
  EXPECT_EQ(clock_->pending(), 0u);
  load("wa-a");
  load("wa-b");
  EXPECT_EQ(active(), "wa-a");
  EXPECT_FALSE(host().webviews.at("wa-b").visible);

  // Locked: the reveal leaves the shell hidden and shows the lock window.
  ASSERT_TRUE(host().close_webview("wa-b"));
  ASSERT_TRUE(host().hide_window("shell"));
  set_locked(true);
  ASSERT_TRUE(create_account_window(app(), b, false, true));
  // The reveal still moves the active label to wa-b while locked; what changes is which window
  // comes up.
  clock_->advance(std::chrono::seconds(12));
  host().run_posted();
  EXPECT_FALSE(window_visible("shell"));
  EXPECT_TRUE(window_visible("lock"));
  EXPECT_EQ(active(), "wa-b");
}

// A page that repeats its count costs an open settings window nothing:
// it hears of a change only when something its rows show is different from
// what it last read or was told.
TEST_F(AccountViewsTest, TheSettingsWindowHearsOnlyOfChangesItsRowsShow) {
  set_session(true);
  write_accounts({make_account("a"), make_account("b", 1)});
  int told = 0;
  // Replaces the event hook and counts just the accounts-changed event sent to the settings
  // window, so other events do not disturb the totals.
  app().hooks().emit_event_to = [&](const std::string& event, const nlohmann::json&, const std::string& to) {
    if (event == kAccountsChangedEvent && to == "settings") ++told;
  };
  // Stores the count and then refreshes, the second step being the one that may send an event. The
  // state access ends before the refresh begins.
  const auto count = [&](const std::string& id, std::uint32_t n) {
    (void)app().states().try_get<Guarded<UnreadCounts>>()->with([&](UnreadCounts& c) { c.by_account[id] = n; });
    refresh_account_tabs(app());
  };
  count("a", 1);
  EXPECT_EQ(told, 0) << "no settings window";
  open_settings_window_to(app(), std::nullopt);
  // Reading the list sets what the window is taken to know, here a count of 1 for "a"; later
  // refreshes are compared with it.
  ASSERT_TRUE(vb::testing::call_command(app(), "list_accounts", nlohmann::json::object(), "settings"));
  struct Step {
    std::function<void()> change;
    int told;
  };
  // The expected numbers are running totals, not events per step. Setting "b" to 0 stays at 1
  // because a missing count and a zero look the same in a row, while adding account "c" raises the
  // total to 2.
  const std::vector<Step> steps = {
      {[&] { refresh_account_tabs(app()); }, 0},  // what it read
      {[&] { count("a", 1); }, 0},
      {[&] { count("a", 2); }, 1},
      {[&] { count("a", 2); }, 1},
      {[&] { count("b", 0); }, 1},
      {[&] { write_accounts({make_account("a"), make_account("b", 1), make_account("c", 2)}); refresh_account_tabs(app()); }, 2},
      {[&] { refresh_account_tabs(app()); }, 2},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    steps[i].change();
    EXPECT_EQ(told, steps[i].told) << "step " << i;
  }
  // Read again by the window: a change it has already read is no news.
  write_accounts({make_account("a"), make_account("b", 1)});
  // The list without "c" is read before the refresh, so the refresh finds no difference and the
  // total stays at 2.
  ASSERT_TRUE(vb::testing::call_command(app(), "list_accounts", nlohmann::json::object(), "settings"));
  refresh_account_tabs(app());
  EXPECT_EQ(told, 2);
}

TEST_F(AccountViewsTest, ActivatingAnUnknownAccountHidesEveryViewAndTitlesTheShellWithItsId) {
  set_session(true);
  auto a = make_account("a");
  a.profile_name = "Profile A";
  write_accounts({a});
  set_active("wa-a");
  activate_account(app(), "a", true);
  // The profile name is added in curly quotes after the account's name because the two differ.
  EXPECT_EQ(host().windows.at("shell").title, "Vellumbrook v2.6.6 | Name a \u2014 \u201cProfile A\u201d");
  EXPECT_TRUE(host().webviews.at("wa-a").visible);
  EXPECT_EQ(host().scripts("tabs").back(),
            "try{typeof window.__ombrelinRefreshAccountTabs==='function'&&window.__ombrelinRefreshAccountTabs()}"
            "catch(e){}");

  // The active label moves even though no account or view has this id, and no view is created for
  // it. With no name to show, the title falls back to the bare id.
  activate_account(app(), "ghost", false);
  EXPECT_EQ(active(), "wa-ghost");
  EXPECT_FALSE(host().webviews.at("wa-a").visible);
  EXPECT_FALSE(host().webviews.contains("wa-ghost"));
  EXPECT_EQ(host().windows.at("shell").title, "Vellumbrook v2.6.6 | ghost");
}

// A profile name an older version stored as the page sent it is cleaned when
// the title is built, as a name a page sends now is cleaned when stored.
TEST_F(AccountViewsTest, AProfileNameStoredUncleanedShowsCleanedInTheTitle) {
  set_session(true);
  const std::string kQuoted = "Vellumbrook v2.6.6 | Name a \u2014 \u201c";
  // Direction marks, zero-width characters and line separators are dropped without leaving a
  // space, so "Ada" and "Lena" join as "AdaLena". Curly quotes inside the name become straight
  // ones, since the title uses curly quotes around it. A name that cleans to nothing, or to the
  // account's own name, is left out.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\u202eenoL adA\u202c", kQuoted + "enoL adA\u201d"},
      {"Ada\u200b\u2028Lena\u2029\u2060\ufeff", kQuoted + "AdaLena\u201d"},
      {"\u2067Ada\u2069 \u201cx\u201d", kQuoted + "Ada \"x\"\u201d"},
      {"\u200bName a\u200d", "Vellumbrook v2.6.6 | Name a"},
      {"\u200b\u202e", "Vellumbrook v2.6.6 | Name a"},
  };
  // Each case overwrites the same account and activates it again, because the title is built from
  // the stored name at activation.
  for (const auto& [stored, title] : cases) {
    auto a = make_account("a");
    a.profile_name = stored;
    write_accounts({a});
    activate_account(app(), "a", true);
    EXPECT_EQ(host().windows.at("shell").title, title) << stored;
  }
}

}  // namespace
}  // namespace vb::windows
