#include "windows/page_revival.h"

#include "lock/lock_actions.h"
#include "settings/settings_file.h"
#include "windows/account_views.h"
#include "windows/window_events.h"
#include "windows/window_set.h"
#include "window_fixture.h"

namespace vb::windows {
namespace {

using namespace std::chrono_literals;
using platform::PageLoadEvent;
using testing::WindowTest;

// The pause after each end in a row, and when a page that can tell the user
// shows its notice and stops loading itself.
TEST(PageRevival, EachEndInARowWaitsLongerAndAPageThatTellsTheUserStopsAfterThree) {
  struct Row {
    int ends;
    bool tells_user;
    EndAnswer answer;
  };
  const Row rows[] = {
      {1, false, {0ms, false}},        {2, false, {1000ms, false}},     {3, false, {2000ms, false}},
      {4, false, {4000ms, false}},     {6, false, {16000ms, false}},    {7, false, {30000ms, false}},
      {8, false, {30000ms, false}},    {1000, false, {30000ms, false}}, {0, false, {0ms, false}},
      {1, true, {0ms, false}},         {2, true, {1000ms, true}},       {3, true, {2000ms, true}},
      {4, true, {std::nullopt, true}}, {50, true, {std::nullopt, true}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(answer_to_end(row.ends, row.tells_user), row.answer)
        << row.ends << " ends, " << (row.tells_user ? "tells the user" : "tells nobody");
  }

  // An end counts in a row unless the page lived a minute since it last
  // finished loading.
  struct Count {
    int before;
    std::optional<std::chrono::milliseconds> lived;
    int after;
  };
  const Count counts[] = {{0, std::nullopt, 1}, {1, std::nullopt, 2}, {3, std::nullopt, 4},
                          {3, 59'999ms, 4},     {3, 60'000ms, 1},     {0, 2h, 1}};
  for (const auto& c : counts)
    EXPECT_EQ(ends_in_a_row(c.before, c.lived), c.after)
        << c.before << " before, lived " << (c.lived ? c.lived->count() : -1) << " ms";

  // The place a page comes back at is a plain name in the fragment of that
  // same page's address, whatever else the page put there.
  struct Place {
    const char* url;
    std::optional<std::string> place;
  };
  const Place places[] = {
      {"vellum://localhost/index.html#interface", "interface"},
      {"vellum://localhost/index.html#ai-reply_2", "ai-reply_2"},
      {"vellum://localhost/index.html", std::nullopt},
      {"vellum://localhost/index.html#", std::nullopt},
      {"vellum://localhost/login.html#interface", std::nullopt},
      {"vellum://localhost/index.html?x=1#interface", std::nullopt},
      {"vellum://localhost.evil/index.html#interface", std::nullopt},
      {"https://localhost/index.html#interface", std::nullopt},
      {"vellum://localhost/index.html#a%22b", std::nullopt},
      {"vellum://localhost/index.html#a#b", std::nullopt},
      {"vellum://localhost/index.html#javascript:alert(1)", std::nullopt},
      {"vellum://localhost/index.html#caf\xc3\xa9", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& p : places) EXPECT_EQ(place_in_page(p.url, "index.html"), p.place) << p.url;
  EXPECT_EQ(place_in_page(std::string("vellum://localhost/index.html#") + std::string(64, 'a'), "index.html"),
            std::string(64, 'a'));
  EXPECT_EQ(place_in_page(std::string("vellum://localhost/index.html#") + std::string(65, 'a'), "index.html"),
            std::nullopt);
}

class PageRevivalTest : public WindowTest {
 protected:
  testing::FakeHost::WebView& view(const std::string& label) { return host().webviews.at(label); }
  // The view's page ends with its web process: it shows nothing ("").
  void end(const std::string& label) {
    view(label).url = "";
    view(label).desc.handlers.on_web_process_ended();
  }
  void load(const std::string& label, PageLoadEvent event) { view(label).desc.handlers.on_page_load(event, ""); }
  bool reloaded(const std::string& label, const std::string& page) {
    host().run_posted();
    return view(label).url == page;
  }
  // Moves the clock by |by| and runs what that posts.
  void pass(std::chrono::milliseconds by) {
    clock_->advance(by);
    host().run_posted();
  }
};

// Every window of the program: the tab bar, the settings, sign-in and lock
// windows and an account page each get their own page back, however many
// of them one web process took with it.
TEST_F(PageRevivalTest, EveryWindowsPageIsLoadedAgainWhenItsWebProcessEnds) {
  set_session(true);
  set_locked(false);
  write_accounts({testing::make_account("a")});
  ASSERT_TRUE(create_account_window(app(), testing::make_account("a"), true, false));
  open_settings_window_to(app(), std::nullopt);
  open_login_window(app());
  open_lock_window(app());
  const std::pair<std::string, std::string> pages[] = {{"tabs", "tabs.html"},
                                                       {"settings", "index.html"},
                                                       {"login", "login.html"},
                                                       {"lock", "lock.html"},
                                                       {"wa-a", messaging_page_url(app())}};
  for (const auto& [label, page] : pages) {
    ASSERT_TRUE(host().webviews.contains(label)) << label;
    end(label);
  }
  for (const auto& [label, page] : pages) EXPECT_TRUE(reloaded(label, page)) << label;
  for (const auto& [label, page] : pages)
    EXPECT_NE(app_.log_text().find(label + ": its page's web process ended; loading it again in 0 ms"),
              std::string::npos)
        << label;
}

// While locked, the pages of the windows the lock hides wait: loaded then,
// their commands would refuse them their data. The unlock brings their
// windows forward, and their pages with them. The lock page and an
// account's page do not wait.
TEST_F(PageRevivalTest, WhileLockedTheHiddenWindowsPagesWaitForTheirWindowsToComeBack) {
  set_session(true);
  set_locked(false);
  set_lock_record();
  write_accounts({testing::make_account("a")});
  set_active("wa-a");
  activate_account(app(), "a", true);
  open_settings_window_to(app(), std::nullopt);
  load("settings", PageLoadEvent::finished);
  ASSERT_TRUE(window_visible("settings") && window_visible("shell"));
  engage_app_lock(app(), true);
  for (const char* label : {"tabs", "settings", "lock", "wa-a"}) end(label);
  host().run_posted();
  EXPECT_EQ(view("lock").url, "lock.html");
  EXPECT_EQ(view("wa-a").url, messaging_page_url(app()));
  for (const char* label : {"tabs", "settings"}) {
    EXPECT_EQ(view(label).url, "") << label;
    EXPECT_NE(app_.log_text().find(std::string(label) + ": its page is loaded again once unlocked"), std::string::npos)
        << label;
  }

  lock::release_app_lock(app());
  EXPECT_TRUE(window_visible("settings") && window_visible("shell"));
  EXPECT_EQ(view("tabs").url, "tabs.html");
  EXPECT_EQ(view("settings").url, "index.html");
}

// A page that keeps ending soon after each load waits longer each time; a
// minute of life starts the count again. A pause that a load or another
// end overtook loads nothing, nor does one whose window closed meanwhile.
TEST_F(PageRevivalTest, APageThatKeepsEndingWaitsLongerAndAStalePauseLoadsNothing) {
  set_locked(true);
  open_lock_window(app());
  const auto reloaded = [&] { return PageRevivalTest::reloaded("lock", "lock.html"); };
  end("lock");
  EXPECT_TRUE(reloaded());
  EXPECT_NE(app_.log_text().find("lock: loading its page again after its pause"), std::string::npos);

  // Finished, then ended within the minute: 1 s, then 2 s.
  for (const auto pause : {1000ms, 2000ms}) {
    SCOPED_TRACE(pause.count());
    load("lock", PageLoadEvent::finished);
    pass(10s);
    end("lock");
    pass(pause - 1ms);
    EXPECT_FALSE(reloaded());
    pass(1ms);
    EXPECT_TRUE(reloaded());
  }

  // A minute of life: at once again.
  load("lock", PageLoadEvent::finished);
  pass(60s);
  end("lock");
  EXPECT_TRUE(reloaded());

  // A load the user asked for overtakes the pause: the pause loads nothing
  // more.
  end("lock");
  view("lock").desc.handlers.on_reload_asked();
  EXPECT_TRUE(reloaded());
  view("lock").url = "shown";
  pass(30s);
  EXPECT_EQ(view("lock").url, "shown");
  // Nor does a page that is there answer the ask.
  view("lock").desc.handlers.on_reload_asked();
  EXPECT_EQ(view("lock").url, "shown");

  // The pause of an end the user's load overtook is not the pause of the
  // next end: that one waits its own, longer, time.
  load("lock", PageLoadEvent::finished);
  pass(60s);
  end("lock");
  EXPECT_TRUE(reloaded());
  load("lock", PageLoadEvent::finished);
  end("lock");  // 1 s
  view("lock").desc.handlers.on_reload_asked();
  EXPECT_TRUE(reloaded());
  load("lock", PageLoadEvent::started);
  end("lock");  // 2 s, the first pause still running
  pass(1999ms);
  EXPECT_FALSE(reloaded()) << "the first pause cut the second short";
  pass(1ms);
  EXPECT_TRUE(reloaded());

  // Unlocked before the pause ran out: nothing is left to load.
  end("lock");
  set_locked(false);
  ASSERT_TRUE(host().close_window("lock"));
  pass(30s);
  EXPECT_FALSE(host().webviews.contains("lock"));
}

// The lock window's page, which never waits for the user, says in its place
// while it waits out a pause that it is loading again, in the interface
// language, until it has loaded; an end loaded again at once shows nothing.
TEST_F(PageRevivalTest, TheLockWindowSaysItIsLoadingAgainWhileItsPageWaitsOutAPause) {
  set_locked(true);
  const std::pair<const char*, platform::WebViewNotice> langs[] = {
      {"en", {"Vellumbrook is locked", "The lock screen closed unexpectedly and is loading again.", ""}},
      {"zh", {"Vellumbrook 已锁定", "锁定界面意外关闭，正在重新加载。", ""}},
  };
  open_lock_window(app());
  for (const auto& [lang, notice] : langs) {
    SCOPED_TRACE(lang);
    auto s = settings::load_settings(app());
    s.ui_lang = lang;
    ASSERT_TRUE(settings::save_settings(app(), s));
    load("lock", PageLoadEvent::finished);
    pass(60s);
    end("lock");
    EXPECT_TRUE(reloaded("lock", "lock.html"));
    EXPECT_FALSE(view("lock").notice);
    load("lock", PageLoadEvent::finished);
    end("lock");
    EXPECT_EQ(view("lock").notice, notice);
    pass(1s);
    EXPECT_TRUE(reloaded("lock", "lock.html"));
    load("lock", PageLoadEvent::started);
    EXPECT_EQ(view("lock").notice, notice) << "until the page has loaded";
    load("lock", PageLoadEvent::finished);
    EXPECT_FALSE(view("lock").notice);
    // It never waits for the user: the pauses go on.
    for (int n = 0; n < 5; ++n) {
      end("lock");
      pass(30s);
      EXPECT_TRUE(reloaded("lock", "lock.html")) << n;
    }
    EXPECT_FALSE(page_stopped(app(), "lock"));
  }
}

// The settings window's page comes back on the panel the user was on (its
// address's fragment, which the engine forgets with the page), also when it
// waited for the unlock; the panel it was opened on does not win over it.
TEST_F(PageRevivalTest, TheSettingsWindowComesBackOnThePanelTheUserWasOn) {
  set_session(true);
  set_locked(false);
  set_lock_record();
  open_settings_window_to(app(), "accounts");
  ASSERT_TRUE(host().webviews.contains("settings"));
  const auto end_at = [&](const std::string& url) {
    view("settings").url = url;
    view("settings").desc.handlers.on_web_process_ended();
  };
  end_at("vellum://localhost/index.html#interface");
  EXPECT_TRUE(reloaded("settings", "index.html#interface"));
  // Before it showed an address, a page keeps the place it had.
  end_at("");
  pass(1s);
  EXPECT_TRUE(reloaded("settings", "index.html#interface"));
  // No place, or one that is none: the page itself.
  load("settings", PageLoadEvent::finished);
  pass(60s);
  end_at("vellum://localhost/index.html");
  EXPECT_TRUE(reloaded("settings", "index.html"));
  load("settings", PageLoadEvent::finished);
  pass(60s);
  end_at("vellum://localhost/index.html#x\"+alert(1)+\"");
  EXPECT_TRUE(reloaded("settings", "index.html"));

  // Ended while locked: loaded with its window after the unlock, on its
  // panel.
  load("settings", PageLoadEvent::finished);
  pass(60s);
  engage_app_lock(app(), true);
  end_at("vellum://localhost/index.html#security");
  host().run_posted();
  EXPECT_EQ(view("settings").url, "vellum://localhost/index.html#security") << "not loaded while locked";
  lock::release_app_lock(app());
  open_settings_window_to(app(), std::nullopt);
  EXPECT_EQ(view("settings").url, "index.html#security");
}

// An account page that keeps ending says so in its area, in the interface
// language, naming the account as its tab does (not the profile two
// accounts may share), and on its tab, and after three loads in vain waits
// for the user: its button (or F5, Ctrl+R), a tab click and the tray's
// Reload load it again; a page that finished loading takes the notice and
// the tab's mark away.
TEST_F(PageRevivalTest, AnAccountPageThatKeepsEndingSaysSoInItsAreaAndWaitsForTheUser) {
  set_session(true);
  set_locked(false);
  auto named = testing::make_account("a");
  named.name = "Sales desk";
  named.profile_name = "Ada Lovelace";
  write_accounts({named, testing::make_account("b", 1)});
  struct Lang {
    const char* ui_lang;
    platform::WebViewNotice notice;
  };
  const Lang langs[] = {
      {"en",
       {"“Sales desk” stopped",
        "Its page closed unexpectedly several times in a row: no new messages arrive until it is loaded again.",
        "Reload"}},
      {"zh", {"“Sales desk”已停止运行", "页面连续多次意外关闭：重新加载之前不会收到新消息。", "重新加载"}},
  };
  for (const auto& lang : langs) {
    SCOPED_TRACE(lang.ui_lang);
    auto s = settings::load_settings(app());
    s.ui_lang = lang.ui_lang;
    ASSERT_TRUE(settings::save_settings(app(), s));
    for (const char* label : {"wa-a", "wa-b"}) {
      if (host().webviews.contains(label)) {
        ASSERT_TRUE(host().close_webview(label));
      }
    }
    ASSERT_TRUE(create_account_window(app(), named, true, false));
    const std::string page = messaging_page_url(app());

    const auto tab_refreshes = [&] {
      std::size_t n = 0;
      for (const auto& script : host().scripts("tabs"))
        n += script.find("__ombrelinRefreshAccountTabs") != std::string::npos;
      return n;
    };
    end("wa-a");
    EXPECT_TRUE(reloaded("wa-a", page));
    EXPECT_FALSE(view("wa-a").notice);
    EXPECT_FALSE(page_stopped(app(), "wa-a"));
    const auto refreshes = tab_refreshes();
    end("wa-a");
    EXPECT_EQ(view("wa-a").notice, lang.notice);
    EXPECT_TRUE(page_stopped(app(), "wa-a"));
    EXPECT_EQ(tab_refreshes(), refreshes + 1) << "the tab bar is told";
    pass(1s);
    EXPECT_TRUE(reloaded("wa-a", page));
    end("wa-a");
    pass(2s);
    EXPECT_TRUE(reloaded("wa-a", page));
    // The fourth: no more loads of its own.
    end("wa-a");
    pass(10min);
    EXPECT_EQ(view("wa-a").url, "");
    EXPECT_EQ(view("wa-a").notice, lang.notice);
    EXPECT_NE(app_.log_text().find("wa-a: its page's web process ended 4 times in a row; it waits for the user"),
              std::string::npos);

    // The notice's button, F5 and Ctrl+R.
    view("wa-a").desc.handlers.on_reload_asked();
    EXPECT_EQ(view("wa-a").url, page);
    EXPECT_TRUE(view("wa-a").notice) << "until the page has loaded";
    load("wa-a", PageLoadEvent::started);
    EXPECT_TRUE(page_stopped(app(), "wa-a")) << "until the page has loaded";
    load("wa-a", PageLoadEvent::finished);
    EXPECT_FALSE(view("wa-a").notice);
    EXPECT_FALSE(page_stopped(app(), "wa-a"));
    EXPECT_EQ(tab_refreshes(), refreshes + 2);

    // A tab click on the account, gone again; another account's is not
    // loaded by it.
    ASSERT_TRUE(create_account_window(app(), testing::make_account("b", 1), true, false));
    end("wa-b");
    end("wa-a");
    activate_account(app(), "a", true);
    EXPECT_EQ(view("wa-a").url, page);
    EXPECT_EQ(view("wa-b").url, "");
    host().run_posted();
    EXPECT_EQ(view("wa-b").url, page) << "loaded by itself, at once";
  }
}

}  // namespace
}  // namespace vb::windows
