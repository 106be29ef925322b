// The real program when the engine's web processes end under it (killed, as
// a crash or the system's out-of-memory killer ends them): every window
// comes back and works. The lock, the tab bar and the settings window share
// one web process, which takes all three with it; an account page that keeps
// ending says so in its area and on its tab, and is loaded again by its
// button, F5 and Ctrl+R wherever the keyboard is in the main window, a
// click on its tab, active or not, and the tray's Reload.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "applock/config.h"
#include "applock/password.h"
#include "fakes/fake_cloud_api.h"
#include "fakes/temp_env.h"
#include "program_fixture.h"
#include "session_bus.h"
#include "x_window.h"

namespace vb::e2e {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

class WebProcessE2E : public ProgramFixture {
 protected:
  void SetUp() override {
    ProgramFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    write_services({{"cloud_api_base", cloud_.base_url()}, {"developer_extras", true}});
    cloud_.add_account("user@example.test", "secret-pass");
    sign_in_to(cloud_, "user@example.test");
    settings::Settings s;
    s.autostart = false;
    s.hotkey_enabled = false;
    s.ui_lang = "en";
    // The account pages' own features, which each of the tests' many loads
    // would run and none of them looks at, are off.
    s.translate_enabled = false;
    s.show_followup_todos = false;
    s.show_chatlist_country = false;
    s.show_fx = false;
    write_settings(s);
    // The lock password "pw12", not engaged at launch.
    applock::AppLockConfig lock;
    lock.enabled = true;
    lock.password_phc = *applock::hash_lock_password("pw12");
    lock.lock_on_launch = false;
    testing::write_file(data_dir_ / applock::kAppLockFile, applock::app_lock_config_text(lock));
  }

  std::size_t log_count(const std::string& text) {
    const auto log = log_text();
    std::size_t n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  // The shell: the program's window titled after the shown account.
  XWindowId shell(XWindows& x) {
    return x.shown(pid_, [](const std::string& title) {
      return title.starts_with("Vellumbrook") && !title.ends_with("| Locked") && !title.ends_with("| Sign in") &&
             !title.ends_with("| Settings");
    });
  }

  // The page whose URL holds |page| is one loaded since the test marked the
  // one before (loaded: the mark is gone and the document complete).
  bool loaded_anew(const std::string& page, std::chrono::milliseconds timeout = 60s) {
    return page_shows(page, "window.__beforeItsEnd === undefined && document.readyState === 'complete'", true,
                      timeout);
  }
  std::string mark(const std::string& page) { return act_in(page, "window.__beforeItsEnd = true;"); }

  // The unread count the tab bar shows for |account| once it is what the
  // account's page counts (its chats' unread messages): the page's count
  // reached the program and the tab bar.
  bool tab_shows_page_count(const std::string& account) {
    const auto count = eval("account:" + account, "window.__fakeWa.chats().reduce((n, c) => n + c.unread, 0)");
    if (!count || !count->is_number_integer() || *count == 0) return false;
    return page_shows("tabs.html",
                      "(document.querySelector('.tab[data-account-id=\"" + account +
                          "\"] .tab-badge') || {}).textContent || ''",
                      std::to_string(count->get<int>()), 30s);
  }

  // An incoming message in a chat of |account| that is not open.
  std::string receive(const std::string& account, const std::string& text) {
    return act_in("account:" + account,
                  "const chat = window.__fakeWa.chats().find((c) => c.id !== window.__fakeWa.openChatId());"
                  "window.__fakeWa.addMessage(chat.id, {text: " + json(text).dump() + "});");
  }

  std::string click_tab(const std::string& account) {
    return act_in("tabs.html", "document.querySelector('.tab[data-account-id=\"" + account + "\"]').click();");
  }
  bool tab_active(const std::string& account) {
    return page_shows("tabs.html", "(document.querySelector('.tab[aria-current=page]') || {dataset: {}}).dataset.accountId || ''",
                      account, 30s);
  }
  // Whether the tab of |account| comes to show the mark of a stopped
  // account (|marked|) or comes to show none.
  bool tab_marked(const std::string& account, bool marked) {
    return page_shows("tabs.html",
                      "!!document.querySelector('.tab[data-account-id=\"" + account + "\"] .tab-mark')", marked, 30s);
  }
  // The middle of the tab of |account| in the shell window (the tab bar
  // fills its top at the page's scale).
  std::optional<std::pair<int, int>> tab_middle(const std::string& account) {
    const auto at = eval("tabs.html",
                         "(() => { const r = document.querySelector('.tab[data-account-id=\"" + account +
                             "\"]').getBoundingClientRect();"
                             " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()");
    if (!at || !at->is_array() || at->size() != 2) return std::nullopt;
    return std::pair{(*at)[0].get<int>(), (*at)[1].get<int>()};
  }
  // The empty stretch of the tab strip between the add and the settings
  // buttons.
  std::optional<std::pair<int, int>> strip_gap() {
    const auto at = eval("tabs.html",
                         "(() => { const a = document.getElementById('add').getBoundingClientRect();"
                         " const s = document.getElementById('settings').getBoundingClientRect();"
                         " return [Math.round((a.right + s.left) / 2), Math.round(a.top + a.height / 2)]; })()");
    if (!at || !at->is_array() || at->size() != 2) return std::nullopt;
    return std::pair{(*at)[0].get<int>(), (*at)[1].get<int>()};
  }
  // Clicks the tray menu's item labelled |label|, reading the menu again
  // while a click on a menu made anew since is refused.
  bool click_tray_item(const std::string& label) {
    const std::string item = "/org/ayatana/NotificationItem/main_tray";
    return wait_for(
        [&] {
          for (const auto& name : bus_names_of(pid_)) {
            const auto layout = gdbus_call(name, item + "/Menu", "com.canonical.dbusmenu.GetLayout", {"0", "-1", "[]"});
            std::smatch m;
            if (layout && std::regex_search(*layout, m, std::regex("\\((\\d+), \\{[^{}]*'label': <'" + label + "'>")) &&
                gdbus_call(name, item + "/Menu", "com.canonical.dbusmenu.Event", {m[1].str(), "clicked", "<0>", "0"}))
              return true;
          }
          return false;
        },
        30s);
  }

  testing::FakeCloudApi cloud_;
};

// Locked with the settings window open on a panel, the program's pages
// (lock, tab bar, settings) and both account pages lose their web processes
// at once: each view is told, each page comes back, "pw12" unlocks, the
// shell has its title bar, close button, tab strip and gear and switches
// accounts, the settings window is on the panel the user left it on and
// another panel opens, and an account page's new message reaches the tab
// bar.
TEST_F(WebProcessE2E, EveryWindowComesBackWhenTheWebProcessesOfItsPagesEnd) {
  accounts::AccountsFile file;
  file.accounts = {account("a", 0), account("b", 1)};
  write_accounts(file);
  launch_inspectable();
  XWindows x;
  ASSERT_TRUE(x.open());
  ASSERT_TRUE(wait_account_shown("a", 60s)) << report();
  ASSERT_TRUE(page_shows("account:b", "document.readyState", "complete", 60s)) << report();
  ASSERT_EQ(launch_again({"--settings"}), 0) << testing::read_file(tmp_ / "second.out");
  ASSERT_TRUE(page_shows("index.html", "document.readyState", "complete", 60s)) << report();
  const auto rail = [](const std::string& panel) {
    return "document.querySelector('[data-panel-target=\"" + panel + "\"]')";
  };
  const std::string title = "document.getElementById('panel_title').textContent";
  // Once the page has its record (its language among it), as a user sees it.
  ASSERT_TRUE(page_shows("index.html", rail("security") + ".querySelector('[data-i18n]').textContent", "Security", 30s))
      << report();
  ASSERT_EQ(act_in("index.html", rail("interface") + ".click();"), "") << report();
  ASSERT_TRUE(page_shows("index.html", title, "Interface", 30s)) << report();
  ASSERT_EQ(act_in("index.html", "", "window.__VELLUM__.core.invoke('lock_app', {});"), "") << report();
  const std::string ready = "document.readyState === 'complete' && !!document.getElementById('password')";
  ASSERT_TRUE(page_shows("lock.html", ready, true, 60s)) << report();

  const std::vector<std::pair<std::string, std::string>> pages = {
      {"lock", "lock.html"}, {"tabs", "tabs.html"}, {"settings", "index.html"}, {"wa-a", "account:a"},
      {"wa-b", "account:b"}};
  std::map<std::string, json> history;
  for (const auto& [label, page] : pages) {
    ASSERT_EQ(mark(page), "") << page << report();
    history[page] = eval(page, "history.length").value_or(json());
  }
  const auto processes = web_processes_under(pid_);
  ASSERT_GE(processes.size(), 3u) << "the program's pages and two accounts";
  for (const pid_t p : processes) ::kill(p, SIGKILL);
  for (const auto& [label, page] : pages)
    EXPECT_TRUE(wait_for([&] { return log_has(label + ": its page's web process ended"); }, 30s)) << label << report();
  // The lock page and the account pages come back at once; the tab bar's
  // and the settings window's, whose commands refuse while locked, with
  // their windows at the unlock.
  for (const std::string page : {"lock.html", "account:a", "account:b"}) EXPECT_TRUE(loaded_anew(page)) << page << report();
  // Each comes back as its reload: no history entry after the page that
  // ended (a Back to it).
  const auto history_kept = [&](const std::string& page) {
    return eval(page, "history.length").value_or(json()) == history[page];
  };
  for (const std::string page : {"lock.html", "account:a", "account:b"}) EXPECT_TRUE(history_kept(page)) << page;
  for (const std::string label : {"tabs", "settings"})
    EXPECT_TRUE(log_has(label + ": its page is loaded again once unlocked")) << label << report();

  ASSERT_EQ(unlock_with("pw12"), "") << report();
  ASSERT_TRUE(wait_for([&] { return shell(x) != 0; }, 60s)) << report();
  for (const std::string page : {"tabs.html", "index.html"}) EXPECT_TRUE(loaded_anew(page)) << page << report();
  for (const std::string page : {"tabs.html", "index.html"}) EXPECT_TRUE(history_kept(page)) << page;
  EXPECT_EQ(eval("tabs.html", "['titlebar', 'close', 'minimize', 'maximize', 'settings', 'add']"
                              ".every((id) => !!document.getElementById(id)) && document.querySelectorAll('.tab').length")
                .value_or(json()),
            2)
      << report();
  ASSERT_EQ(click_tab("b"), "") << report();
  EXPECT_TRUE(tab_active("b")) << report();

  EXPECT_TRUE(page_shows("index.html", title, "Interface", 30s)) << report();
  ASSERT_EQ(act_in("index.html", rail("security") + ".click();"), "") << report();
  EXPECT_TRUE(page_shows("index.html", title, "Security", 30s)) << report();

  ASSERT_TRUE(wait_for([&] { return eval("account:b", "1").has_value(); }, 30s)) << report();
  ASSERT_EQ(receive("b", "e2e after the end"), "") << report();
  EXPECT_TRUE(tab_shows_page_count("b")) << report();
  EXPECT_TRUE(running()) << program_output();
}

// An account page whose web process ends again soon after each load: loaded
// again at once, then after pauses, its area and its tab saying from the
// second end on that it stopped; after the fourth it waits for the user,
// whose every way brings it back (each of the three tests below takes some of
// them, one load and one end each). The tab's mark goes with each load. The
// tab bar and the other account's page keep their web processes throughout,
// and the page's new message reaches the tab bar at the end.
class StoppedAccountE2E : public WebProcessE2E {
 protected:
  struct Ask {
    const char* way;
    std::function<void()> act;
  };

  // Starts the program with account "a", adds a second account and ends
  // its page's web process four times, each once its page has loaded
  // again: it then says so and waits for the user.
  void stop_a_page() {
    accounts::AccountsFile file;
    file.accounts = {account("a", 0)};
    write_accounts(file);
    launch_inspectable();
    x_ = std::make_unique<XWindows>();
    ASSERT_TRUE(x_->open());
    ASSERT_TRUE(wait_account_shown("a", 60s)) << report();
    ASSERT_TRUE(page_shows("tabs.html", "document.querySelectorAll('.tab').length", 1, 60s)) << report();
    // The tab bar's and account a's web processes; the account added now
    // starts one of its own.
    others_ = web_processes_under(pid_);
    ASSERT_EQ(act_in("tabs.html", "window.__VELLUM__.core.invoke('add_account', {name: 'Second'});"), "") << report();
    ASSERT_TRUE(wait_for(
        [&] {
          for (const auto& a : read_accounts().accounts)
            if (a.name == "Second") id_ = a.id;
          return !id_.empty();
        },
        30s))
        << report();
    label_ = "wa-" + id_;
    page_ = "account:" + id_;
    ASSERT_TRUE(wait_account_shown(id_, 60s)) << report();
    EXPECT_TRUE(tab_active(id_)) << report();
    const std::string again = label_ + ": loading its page again after its pause";
    for (std::size_t end = 1; end <= 4; ++end) {
      SCOPED_TRACE(end);
      // Asked only once it loads again: a page gone with its web process
      // takes a question and never answers it.
      ASSERT_TRUE(wait_for([&] { return log_count(again) == end - 1; }, 60s)) << report();
      ASSERT_TRUE(page_shows(page_, "document.readyState", "complete", 60s)) << report();
      ASSERT_TRUE(kill_own_process()) << report();
      ASSERT_TRUE(wait_for([&] { return log_count(ended()) == end; }, 30s)) << report();
    }
    EXPECT_TRUE(log_has(label_ + ": its notice shows that its page stopped")) << report();
    EXPECT_TRUE(log_has(label_ + ": its page's web process ended 4 times in a row; it waits for the user")) << report();
    EXPECT_TRUE(tab_marked(id_, true)) << report();
    // The program's pages and the other account's are where they were.
    EXPECT_EQ(log_count(": its page's web process ended"), 4u) << report();
    for (const pid_t p : others_) EXPECT_EQ(::kill(p, 0), 0) << p;
    window_ = shell(*x_);
    ASSERT_NE(window_, 0u) << report();
  }

  // Each of |asks| in turn brings the stopped page back; before each but
  // the first, the page loaded again (its tab unmarked) ends again and, as
  // a page that keeps ending, waits for the user at once. Then the page
  // works: its new message reaches the tab bar.
  void ask_back(const std::vector<Ask>& asks) {
    const std::string asked = label_ + ": loading its page again at the user's request";
    for (std::size_t n = 1; n <= asks.size(); ++n) {
      SCOPED_TRACE(asks[n - 1].way);
      if (n > 1) {
        ASSERT_TRUE(page_shows(page_, "document.readyState", "complete", 60s)) << report();
        EXPECT_TRUE(tab_marked(id_, false)) << report();
        ASSERT_TRUE(kill_own_process()) << report();
        ASSERT_TRUE(wait_for([&] { return log_count(ended()) == 3 + n; }, 30s)) << report();
        EXPECT_TRUE(tab_marked(id_, true)) << report();
      }
      x_->focus(window_);
      asks[n - 1].act();
      ASSERT_TRUE(wait_for([&] { return log_count(asked) == n; }, 30s)) << report();
    }
    ASSERT_TRUE(page_shows(page_, "document.readyState", "complete", 60s)) << report();
    EXPECT_TRUE(tab_active(id_)) << report();
    EXPECT_TRUE(tab_marked(id_, false)) << report();
    ASSERT_EQ(receive(id_, "e2e after the ends"), "") << report();
    EXPECT_TRUE(tab_shows_page_count(id_)) << report();
    EXPECT_EQ(log_count(": its page's web process ended"), 3u + asks.size()) << report();
    EXPECT_TRUE(running()) << program_output();
  }

  void click_at(const std::optional<std::pair<int, int>>& at) {
    ASSERT_TRUE(at) << report();
    ASSERT_TRUE(x_->click(window_, at->first, at->second));
  }

  std::string ended() const { return label_ + ": its page's web process ended"; }

  // Ends the page's own web process: the one that is neither the others'
  // nor one killed before (the engine may not have reaped it yet).
  bool kill_own_process() {
    pid_t own = -1;
    wait_for(
        [&] {
          for (const pid_t p : web_processes_under(pid_))
            if (std::find(others_.begin(), others_.end(), p) == others_.end() && !killed_.contains(p)) own = p;
          return own > 0;
        },
        30s);
    if (own <= 0) return false;
    killed_.insert(own);
    return ::kill(own, SIGKILL) == 0;
  }

  std::unique_ptr<XWindows> x_;
  XWindowId window_ = 0;
  std::vector<pid_t> others_;
  std::set<pid_t> killed_;
  std::string id_, label_, page_;
};

// The keyboard is with the notice's button, in the account's area: Return
// presses it; then F5 and Ctrl+R there.
TEST_F(StoppedAccountE2E, AnAccountPageThatKeepsEndingSaysSoAndComesBackFromItsArea) {
  stop_a_page();
  ASSERT_FALSE(HasFatalFailure());
  ask_back({
      {"Return on the notice's button", [&] { x_->key("Return"); }},
      {"F5 there", [&] { x_->key("F5"); }},
      {"Ctrl+R there", [&] { x_->keys({"Control_L", "r"}); }},
  });
}

// A click on its tab from another account's, and on its own while it is
// the active one; then the tray's Reload.
TEST_F(StoppedAccountE2E, AStoppedAccountPageComesBackFromItsTabActiveOrNotAndFromTheTray) {
  stop_a_page();
  ASSERT_FALSE(HasFatalFailure());
  ask_back({
      {"a click on its tab in the background",
       [&] {
         ASSERT_EQ(click_tab("a"), "");
         ASSERT_TRUE(tab_active("a"));
         EXPECT_TRUE(tab_marked(id_, true)) << "in the background too";
         ASSERT_EQ(click_tab(id_), "");
       }},
      {"the user's click on its active tab", [&] { click_at(tab_middle(id_)); }},
      {"the tray's Reload", [&] { ASSERT_TRUE(click_tray_item("Reload")); }},
  });
}

// The keyboard elsewhere in the window: the next widget after Tab from the
// notice's button, the tab strip, the notice's background.
TEST_F(StoppedAccountE2E, AStoppedAccountPageComesBackByF5WhereverTheKeyboardIs) {
  stop_a_page();
  ASSERT_FALSE(HasFatalFailure());
  ask_back({
      {"F5 after Tab from the notice's button",
       [&] {
         x_->key("Tab");
         x_->key("F5");
       }},
      {"F5 after a click on the tab strip",
       [&] {
         click_at(strip_gap());
         x_->key("F5");
       }},
      // The keyboard still where the click before left it.
      {"F5 after a click on the notice's background",
       [&] {
         click_at(std::pair{20, 100});
         x_->key("F5");
       }},
  });
}

}  // namespace
}  // namespace vb::e2e
