#include "windows/account_tabs.h"

#include <thread>

#include "lock/lock_actions.h"
#include "settings/settings_file.h"
#include "windows/account_views.h"
#include "windows/window_events.h"
#include "windows/window_set.h"
#include "account_fixture.h"

namespace vb::windows {
namespace {

using namespace std::chrono_literals;
using testing::AccountCommandTest;
using testing::make_account;

class AccountTabsTest : public AccountCommandTest {
 protected:
  AccountTabsTest() { write_accounts({make_account("a", 0), make_account("b", 1), make_account("c", 2)}); }

  bool busy() { return account_tab_op_busy(app()); }

  // Moves the window clock in 10 ms steps while a worker sleeps, running
  // the main-thread steps it posts, until |done| holds; answers the time
  // moved. Gives up after 20 s of clock time.
  std::chrono::milliseconds drive(const std::function<bool()>& done) {
    std::chrono::milliseconds moved{0};
    const auto real_end = std::chrono::steady_clock::now() + 20s;
    while (moved < 20s && std::chrono::steady_clock::now() < real_end) {
      host().run_posted();
      if (done()) return moved;
      if (clock_->sleepers() > 0) {
        clock_->advance(10ms);
        moved += 10ms;
      } else {
        std::this_thread::sleep_for(1ms);
      }
    }
    ADD_FAILURE() << "the worker never got there";
    return moved;
  }
};

TEST_F(AccountTabsTest, CallerAndLockRules) {
  struct Case {
    std::string command;
    nlohmann::json args;
    std::string label;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"switch_account", {{"id", "a"}}, "settings", "forbidden"},
      {"switch_account", {{"id", "a"}}, "wa-a", "forbidden"},
      {"open_account", {{"id", "a"}}, "wa-a", "forbidden"},
      {"close_account", {{"id", "a"}}, "wa-b", "forbidden"},
      {"cycle_account_tab", {{"delta", 1}}, "settings", "forbidden"},
      {"open_accounts_settings", {}, "settings", "forbidden"},
      {"get_always_on_top", {}, "wa-a", "forbidden"},
      {"toggle_always_on_top", {}, "settings", "forbidden"},
      {"cycle_account_tab", {{"delta", 1.5}}, "tabs",
       "invalid args `delta` for command `cycle_account_tab`: "},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.args, c.label);
    EXPECT_TRUE(error_of(r).starts_with(c.error)) << c.command << " from " << c.label << ": " << error_of(r);
  }
  set_locked(true);
  for (const auto& [command, args, label] : std::vector<std::tuple<std::string, nlohmann::json, std::string>>{
           {"switch_account", {{"id", "a"}}, "tabs"},
           {"open_account", {{"id", "a"}}, "settings"},
           {"close_account", {{"id", "a"}}, "settings"},
           {"cycle_account_tab", {{"delta", 1}}, "wa-a"},
           {"open_accounts_settings", {}, "shell"},
           {"get_always_on_top", {}, "tabs"},
           {"toggle_always_on_top", {}, "tabs"}}) {
    EXPECT_EQ(error_of(call(command, args, label)), "locked") << command;
  }
  EXPECT_FALSE(busy());
}

TEST_F(AccountTabsTest, OpenRunsOnTheWorkerTimelineAndHoldsTheBusyFlag) {
  open_views({"a"}, "a");
  open_settings_window_to(app(), std::nullopt);
  host().clear_scripts();

  ASSERT_TRUE(call("open_account", {{"id", "b"}}));
  EXPECT_TRUE(busy());
  // While it runs: a second open and a switch to a closed account are
  // refused; a switch between open accounts still happens at once.
  EXPECT_EQ(error_of(call("open_account", {{"id", "c"}})), kAccountTabBusyText);
  EXPECT_EQ(error_of(call("switch_account", {{"id", "c"}}, "tabs")), kAccountTabBusyText);
  EXPECT_TRUE(call("switch_account", {{"id", "a"}}, "tabs"));

  // 250 ms pause, then the view appears (shown, the shell not focused).
  const auto opened = drive([&] { return host().webviews.contains("wa-b"); });
  EXPECT_EQ(opened, 250ms);
  EXPECT_EQ(active(), "wa-b");
  EXPECT_TRUE(busy());
  // 80 ms later the busy flag clears and the settings page is told.
  const auto done = drive([&] { return !busy(); });
  EXPECT_EQ(done, 80ms);
  const auto scripts = host().scripts("settings");
  ASSERT_FALSE(scripts.empty());
  EXPECT_NE(scripts.back().find("__ombrelinAccountTabOpDone()"), std::string::npos);
  EXPECT_TRUE(host().windows.at("settings").focused);

  // An unknown id fails in the worker (logged); the flag still clears.
  ASSERT_TRUE(call("open_account", {{"id", "zz"}}));
  drive([&] { return !busy(); });
  EXPECT_NE(app_.log_text().find("open_account ui failed: unknown account: zz"), std::string::npos);
}

TEST_F(AccountTabsTest, CloseWaitsForTheViewAndPicksTheNextShownAccount) {
  open_views({"a", "b", "c"}, "b");

  // close_account of an unknown id: the error, and no busy flag left.
  EXPECT_EQ(error_of(call("close_account", {{"id", "nope"}})), "unknown account: nope");
  EXPECT_FALSE(busy());

  // The shown account: closed at 250 ms, gone at once, 120 ms, then the
  // first other open account in file order is shown.
  ASSERT_TRUE(call("close_account", {{"id", "b"}}));
  EXPECT_EQ(drive([&] { return !host().webviews.contains("wa-b"); }), 250ms);
  EXPECT_EQ(drive([&] { return !busy(); }), 120ms);
  EXPECT_EQ(active(), "wa-a");
  EXPECT_TRUE(host().webviews.at("wa-a").visible);

  // A view slow to go away is polled every 30 ms for at most 5 s.
  host().lingering_webviews.insert("wa-c");
  ASSERT_TRUE(call("close_account", {{"id", "c"}}));
  drive([&] { return clock_->sleepers() > 0; });  // the first pause
  const auto total = drive([&] { return !busy(); });
  EXPECT_GE(total, 250ms + 5000ms + 120ms);
  EXPECT_LE(total, 250ms + 5000ms + 30ms + 120ms + 10ms);
  EXPECT_EQ(active(), "wa-a");  // c was not shown: a stays

  // An account whose view is not open: straight to the end after 80 ms.
  host().lingering_webviews.clear();
  ASSERT_TRUE(host().close_webview("wa-c"));
  ASSERT_TRUE(call("close_account", {{"id", "c"}}));
  EXPECT_EQ(drive([&] { return !busy(); }), 250ms + 80ms);

  // Closing the last open account leaves nothing shown.
  ASSERT_TRUE(call("close_account", {{"id", "a"}}));
  drive([&] { return !busy(); });
  EXPECT_EQ(active(), "");
}

TEST_F(AccountTabsTest, SwitchToAClosedAccountGoesThroughTheWorker) {
  open_views({"a"}, "a");
  ASSERT_TRUE(host().minimize_window("shell"));
  ASSERT_TRUE(call("switch_account", {{"id", "c"}}, "tabs"));
  EXPECT_TRUE(busy());
  EXPECT_EQ(drive([&] { return host().webviews.contains("wa-c"); }), 250ms);
  EXPECT_EQ(active(), "wa-c");
  EXPECT_TRUE(host().windows.at("shell").focused);
  EXPECT_FALSE(host().windows.at("shell").minimized);
  drive([&] { return !busy(); });
  EXPECT_GT(tray_rebuilds_, 0);
}

// A lock that engages while a worker waits (closing to the tray with "lock
// when hidden", the idle lock, "Lock now") is seen when the worker's step
// runs: nothing of the app comes on screen, and the unlock shows the
// account the step was for.
TEST_F(AccountTabsTest, ALockThatEngagesDuringAWorkersPauseKeepsEveryWindowHidden) {
  struct Case {
    std::string command;
    std::string id;
    std::chrono::milliseconds lock_after;  // clock time into the worker's run
    std::string shown_after_unlock;
  };
  const std::vector<Case> cases = {
      {"open_account", "c", 100ms, "wa-c"},
      {"switch_account", "c", 100ms, "wa-c"},
      {"close_account", "b", 100ms, "wa-a"},
      // Inside the wait for a view slow to go away.
      {"close_account", "b", 2000ms, "wa-a"},
  };
  set_lock_record();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.id + " locked after " + std::to_string(c.lock_after.count()) + " ms");
    set_locked(false);
    for (const std::string label : {"wa-a", "wa-b", "wa-c"}) {
      if (host().webviews.contains(label)) {
        ASSERT_TRUE(host().close_webview(label));
      }
    }
    open_views({"a", "b"}, "b");
    open_settings_window_to(app(), std::nullopt);
    ASSERT_TRUE(host().show_window("settings"));
    host().lingering_webviews.clear();
    if (c.lock_after > 1000ms) host().lingering_webviews.insert("wa-" + c.id);

    const auto start = clock_->monotonic_ms();
    ASSERT_TRUE(call(c.command, {{"id", c.id}}, c.command == "switch_account" ? "tabs" : "settings"));
    drive([&] { return clock_->monotonic_ms() - start >= static_cast<std::uint64_t>(c.lock_after.count()); });
    engage_app_lock(app(), false);
    ASSERT_FALSE(window_visible("shell"));
    host().lingering_webviews.clear();
    drive([&] { return !busy(); });

    for (const auto& [label, w] : host().windows) EXPECT_FALSE(w.visible) << label << " shows while locked";

    lock::release_app_lock(app());
    EXPECT_TRUE(window_visible("shell"));
    EXPECT_TRUE(window_visible("settings"));
    EXPECT_EQ(active(), c.shown_after_unlock);
  }
}

TEST_F(AccountTabsTest, NextShownAccountFollowsFileOrder) {
  // File order c, a, b with sort orders that differ from it.
  write_accounts({make_account("c", 5), make_account("a", 0), make_account("b", 1)});
  open_views({"a", "b", "c"}, "a");
  ASSERT_TRUE(host().close_webview("wa-a"));
  select_next_active_account(app(), "a");
  EXPECT_EQ(active(), "wa-c");
  // Closing an account that was not shown keeps the shown one.
  ASSERT_TRUE(host().close_webview("wa-b"));
  select_next_active_account(app(), "b");
  EXPECT_EQ(active(), "wa-c");
}

TEST(CycleTarget, OrderWrapAroundAndStepSize) {
  const std::vector<OpenAccount> open = {{"x", 2}, {"y", 0}, {"z", 2}, {"w", 1}};  // sorted: y w x z
  struct Case {
    std::string active;
    std::int32_t delta;
    std::optional<std::string> want;
  };
  for (const auto& c : std::vector<Case>{{"y", 1, "w"},
                                         {"y", 3, "w"},
                                         {"y", -1, "z"},
                                         {"z", 1, "y"},
                                         {"x", 1, "z"},  // equal orders keep file order
                                         {"x", -1000, "w"},
                                         {"", 1, "w"},   // no shown account: from the first
                                         {"gone", -1, "z"},
                                         {"y", 0, std::nullopt}}) {
    EXPECT_EQ(cycle_target(open, c.active, c.delta), c.want) << c.active << " " << c.delta;
  }
  EXPECT_EQ(cycle_target({{"only", 0}}, "only", 1), std::nullopt);
}

TEST_F(AccountTabsTest, CycleShowsTheNeighbourAndPinToggles) {
  open_views({"a", "b", "c"}, "a");
  // From an account page, only on the user's own key press in it: a page's
  // call alone moves no keyboard to another view.
  EXPECT_TRUE(call("cycle_account_tab", {{"delta", -1}}, "wa-a"));
  EXPECT_EQ(active(), "wa-a");
  host().user_presses["wa-a"] = 1;
  EXPECT_TRUE(call("cycle_account_tab", {{"delta", -1}}, "wa-a"));
  EXPECT_EQ(active(), "wa-c");
  EXPECT_TRUE(call("cycle_account_tab", {{"delta", 2}}, "tabs"));
  EXPECT_EQ(active(), "wa-a");

  int applied = 0;
  app().hooks().apply_system_settings = [&](App&, const settings::Settings&) -> std::optional<std::string> {
    ++applied;
    return "ignored warning";
  };
  EXPECT_EQ(*call("get_always_on_top", {}, "tabs"), false);
  EXPECT_EQ(*call("toggle_always_on_top", {}, "tabs"), true);
  EXPECT_TRUE(settings::load_settings(app()).always_on_top);
  EXPECT_EQ(*call("toggle_always_on_top", {}, "shell"), false);
  EXPECT_FALSE(settings::load_settings(app()).always_on_top);
  EXPECT_EQ(applied, 2);

  EXPECT_TRUE(call("open_accounts_settings", {}, "tabs"));
  EXPECT_TRUE(pump_until([&] { return host().windows.contains("settings"); }));
  EXPECT_NE(app_.log_text().find("open_accounts_settings: defer open"), std::string::npos);
}

}  // namespace
}  // namespace vb::windows
