#include "windows/page_actions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>

#include "commands/command.h"
#include "commands/dispatcher.h"
#include "core/log.h"
#include "fakes/command_call.h"
#include "fakes/fake_clock.h"
#include "fakes/recording_launcher.h"
#include "fakes/temp_env.h"
#include "fakes/test_app.h"
#include "framework/runtime.h"
#include "framework/state.h"
#include "lib/app.h"
#include "lib/states.h"
#include "windows/downloads.h"
#include "windows/navigation.h"

namespace vb::windows {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;
using vb::testing::FakeWindowClock;
using vb::testing::RecordingLauncher;
using vb::testing::ScopedEnv;
using vb::testing::TempDir;
using vb::testing::TestApp;

constexpr const char* kPage = "wa-default";

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The rules alone, step by step: what each request gets and what it logs.
TEST(PageActionGate, AllowsWhatTheUserAskedForAndCountsTheRest) {
  using A = PageAction;
  struct Step {
    A action;
    const char* page;
    bool by_user;
    int at_ms;
    bool allowed;
    std::vector<std::string> lines;
  };
  const std::string no_click = "navigation: a link the user did not open not handed to the browser: ";
  const std::string too_fast = "navigation: more than 3 links a second not handed to the browser: ";
  const std::string dl_refused = "download: refused without the user's click (more than 3 a minute) scheme=";
  const std::string no_window = "popup window: a window the user did not ask for not opened: ";
  const std::string no_forward = "window: not brought forward without the user's leave: ";
  const Step steps[] = {
      // Links: only the user's, three a second.
      {A::open_browser, "p", false, 0, false, {no_click + "l0"}},
      {A::open_browser, "p", false, 10, false, {}},
      {A::open_browser, "p", true, 20, true, {}},
      {A::open_browser, "p", true, 30, true, {}},
      {A::open_browser, "p", true, 40, true, {}},
      {A::open_browser, "p", true, 50, false, {}},
      // Another page has its own counts.
      {A::open_browser, "q", true, 60, true, {}},
      // The next second: the count of the last one's refusals first.
      {A::open_browser, "p", true, 1000, true, {"navigation: 2 more links not handed to the browser"}},
      {A::open_browser, "p", true, 1001, true, {}},
      {A::open_browser, "p", true, 1002, true, {}},
      {A::open_browser, "p", true, 1003, false, {too_fast + "l10"}},
      {A::open_browser, "p", false, 2003, false, {no_click + "l11"}},
      // Downloads: three a minute of the page's own, any number asked for.
      {A::download, "p", false, 3000, true, {}},
      {A::download, "p", false, 3001, true, {}},
      {A::download, "p", true, 3002, true, {}},
      {A::download, "p", false, 3003, true, {}},
      {A::download, "p", false, 3004, false, {dl_refused + "l16"}},
      {A::download, "p", false, 3005, false, {}},
      {A::download, "p", true, 3006, true, {}},
      {A::download, "p", false, 62999, false, {"download: 1 more downloads refused without the user's click",
                                               dl_refused + "l19"}},
      {A::download, "p", false, 63000, true, {}},
      // The rate counts over a whole second, not a burst: links spread over
      // one second are refused past the third as well.
      {A::open_browser, "p", true, 70000, true, {}},
      {A::open_browser, "p", true, 70350, true, {}},
      {A::open_browser, "p", true, 70700, true, {}},
      {A::open_browser, "p", true, 70950, false, {too_fast + "l24"}},
      {A::open_browser, "p", true, 71000, true, {}},
      // Windows: only on a press each, three a second.
      {A::open_window, "p", false, 72000, false, {no_window + "l26"}},
      {A::open_window, "p", true, 72100, true, {}},
      {A::open_window, "p", true, 72400, true, {}},
      {A::open_window, "p", true, 72800, true, {}},
      {A::open_window, "p", true, 72900, false, {}},
      {A::open_window, "q", true, 72950, true, {}},
      {A::open_window, "p", true, 73000, true, {"popup window: 1 more windows not opened"}},
      // A window brought forward: only on the user's leave (a press, a
      // route the program handed the page).
      {A::bring_forward, "p", false, 74000, false, {no_forward + "l33"}},
      {A::bring_forward, "p", true, 74100, true, {}},
      // Three a second.
      {A::bring_forward, "p", true, 75000, true, {}},
      {A::bring_forward, "p", true, 75300, true, {}},
      {A::bring_forward, "p", true, 75600, true, {}},
      {A::bring_forward, "p", true, 75900, false, {"window: more than 3 windows a second not brought forward: l38"}},
      {A::bring_forward, "p", true, 76000, true, {}},
  };
  PageActionGate gate;
  int i = 0;
  for (const auto& s : steps) {
    const auto v = gate.decide(s.action, s.page, s.by_user, std::chrono::milliseconds(s.at_ms), "l" + std::to_string(i));
    EXPECT_EQ(v.allowed, s.allowed) << "step " << i;
    EXPECT_EQ(v.lines, s.lines) << "step " << i;
    ++i;
  }
  // The count of a refusal second is there for report once the second is
  // over, and only once.
  EXPECT_EQ(gate.report(A::download, "p", 63998ms), std::nullopt);
  EXPECT_TRUE(gate.decide(A::download, "p", false, 63100ms, "x").allowed);
  EXPECT_TRUE(gate.decide(A::download, "p", false, 63200ms, "x").allowed);
  EXPECT_EQ(gate.decide(A::download, "p", false, 63300ms, "x").lines, std::vector<std::string>{});
  EXPECT_EQ(gate.decide(A::download, "p", false, 63400ms, "x").lines, std::vector<std::string>{});
  EXPECT_EQ(gate.report(A::download, "p", 63999ms), "download: 2 more downloads refused without the user's click");
  EXPECT_EQ(gate.report(A::download, "p", 64200ms), std::nullopt);
  EXPECT_EQ(gate.report(A::open_browser, "nobody", 64200ms), std::nullopt);
  // A refusal of the caller's own reason is logged and counted the same way.
  EXPECT_EQ(gate.refuse(A::open_window, "r", 80000ms, "cap").lines, std::vector<std::string>{"cap"});
  EXPECT_EQ(gate.refuse(A::open_window, "r", 80500ms, "cap").lines, std::vector<std::string>{});
  EXPECT_EQ(gate.report(A::open_window, "r", 81000ms), "popup window: 1 more windows not opened");
}

class PageActionsTest : public ::testing::Test {
 protected:
  PageActionsTest() { attach_navigation_handlers(t_.app(), "default", handlers_); }

  bool navigate(const std::string& url, bool engine_says_user) {
    return handlers_.on_navigation(platform::NavigationRequest{url, true, engine_says_user});
  }

  TempDir home_;
  ScopedEnv home_env_{"HOME", home_.path().string()};
  ScopedEnv config_env_{"XDG_CONFIG_HOME", std::nullopt};
  TestApp t_;
  std::shared_ptr<FakeWindowClock> clock_ = FakeWindowClock::install(t_.app());
  platform::WebViewHandlers handlers_;
};

// An outside link goes to the browser only when the engine says the user
// started the navigation and the user's press in the view landed on a link
// to that very address: a click the program made for the page reads as the
// user's to the engine, and a frame the page adds or moves in the click's
// wake carries the engine's word as well.
TEST_F(PageActionsTest, OutsideNavigationsReachTheBrowserOnlyOnTheUsersPressOnThatLink) {
  RecordingLauncher launcher;
  struct Case {
    bool engine_says_user;
    int presses;
    const char* pressed_link;  // "=": the navigation's own address
    bool opened;
  };
  const Case cases[] = {
      {false, 0, "=", false},
      {false, 1, "=", false},
      {true, 0, "=", false},
      {true, 1, "", false},                              // a press on plain text
      {true, 1, "https://example.com/clicked", false},  // a frame's, after a click on another link
      {true, 1, "=", true},
  };
  std::size_t opened = 0;
  int n = 0;
  for (const auto& c : cases) {
    clock_->advance(2s);
    const std::string url = "https://example.com/" + std::to_string(n++);
    t_.host().user_presses[kPage] = c.presses;
    t_.host().pressed_links[kPage] = std::string(c.pressed_link) == "=" ? url : c.pressed_link;
    EXPECT_FALSE(navigate(url, c.engine_says_user)) << url;  // never in the view itself
    if (c.opened) ++opened;
    EXPECT_EQ(launcher.wait_for(opened).size(), opened) << url;
    // A press the navigation may not take is left for another request.
    EXPECT_EQ(t_.host().user_presses[kPage], c.opened ? 0 : c.presses) << url;
  }
  EXPECT_EQ(launcher.starts().size(), 1u);
  EXPECT_EQ(launcher.starts()[0], std::vector<std::string>{"https://example.com/5"});
  const auto log = t_.log_text();
  EXPECT_EQ(count_of(log, "navigation: a link the user did not open not handed to the browser: https://example.com/"),
            5u)
      << log;
  EXPECT_EQ(count_of(log, "navigation: diverting external URL to browser: https://example.com/5"), 1u) << log;
}

// A page that sets its location in a loop opens nothing and logs one line
// and the count; a user who clicks fast gets three a second.
TEST_F(PageActionsTest, AFloodOfNavigationsOpensNothingAndLogsTwoLines) {
  RecordingLauncher launcher;
  const auto before = t_.log_text().size();
  for (int i = 0; i < 300; ++i) EXPECT_FALSE(navigate("https://example.com/flood", false));
  // Navigations within the service are not held.
  EXPECT_TRUE(navigate("https://web.whatsapp.com/", false));
  clock_->advance(1s);
  const auto log = t_.log_text().substr(before);
  EXPECT_EQ(count_of(log, "not handed to the browser: https://example.com/flood"), 1u) << log;
  EXPECT_EQ(count_of(log, "navigation: 299 more links not handed to the browser"), 1u) << log;
  EXPECT_EQ(count_of(log, "\n"), 2u) << log;

  for (int i = 0; i < 10; ++i) {
    const std::string url = "https://example.com/click" + std::to_string(i);
    t_.host().user_presses[kPage] = 1;
    t_.host().pressed_links[kPage] = url;
    EXPECT_FALSE(navigate(url, true));
  }
  EXPECT_EQ(launcher.wait_for(3).size(), 3u);
  clock_->advance(1s);
  const auto later = t_.log_text();
  EXPECT_EQ(count_of(later, "navigation: more than 3 links a second not handed to the browser: "
                            "https://example.com/click3"),
            1u)
      << later;
  EXPECT_EQ(count_of(later, "navigation: 6 more links not handed to the browser"), 1u) << later;
  EXPECT_EQ(launcher.starts().size(), 3u);
}

// The page's own link command is held to the same rule: the press must
// have landed on a link to that very address. The settings page's is not
// held.
TEST_F(PageActionsTest, TheLinkCommandOfAnAccountPageOpensOnlyTheLinkThePressLandedOn) {
  RecordingLauncher launcher;
  const auto call = [&](const std::string& label, const std::string& url) {
    std::optional<Result<json>> answer;
    platform::Responder resp([&](Result<json> r) { answer = std::move(r); });
    platform::InvokeRequest req{"open_external_url", {{"url", url}}, {label, label, ""}};
    EXPECT_TRUE(commands::invoke_handler(t_.app(), req, resp));
    return answer.value_or(fail(Errc::internal, "no answer"));
  };
  struct Case {
    int presses;
    const char* pressed_link;
    const char* asked;
    bool opened;
  };
  const Case cases[] = {
      {0, "", "https://example.com/a", false},                      // no press: a timer's call
      {1, "", "https://example.com/b", false},                      // a press on plain text
      {1, "https://example.com/other", "https://example.com/c", false},  // on another link
      {1, "https://example.com/d", "https://example.com/d", true},  // on the named link
      {0, "https://example.com/d", "https://example.com/d", false},  // that press is used
  };
  std::vector<std::vector<std::string>> expected;
  for (const auto& c : cases) {
    clock_->advance(2s);
    t_.host().user_presses[kPage] = c.presses;
    t_.host().pressed_links[kPage] = c.pressed_link;
    const auto r = call(kPage, c.asked);
    if (c.opened) {
      EXPECT_EQ(r.value_or("?"), nullptr) << c.asked;
      expected.push_back({c.asked});
    } else {
      ASSERT_FALSE(r) << c.asked;
      EXPECT_EQ(r.error().message, "the link was not opened by the user") << c.asked;
    }
  }
  EXPECT_EQ(call("settings", "https://example.com/settings").value_or("?"), nullptr);
  expected.push_back({"https://example.com/settings"});
  // Each start runs on its own: the two may record in either order.
  EXPECT_THAT(launcher.wait_for(2), ::testing::UnorderedElementsAreArray(expected));
}

// A page can start a few downloads of its own; the rest need a press each.
TEST_F(PageActionsTest, DownloadsPastTheBurstNeedTheUsersPress) {
  const fs::path downloads = home_ / "Downloads";
  const auto files = [&] {
    std::error_code ec;
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(downloads, ec), fs::directory_iterator()));
  };
  struct Case {
    int presses;      // before the downloads
    int asked;        // downloads the page starts
    std::size_t got;  // of them, given a file
  };
  const Case cases[] = {
      {0, 200, kDownloadsWithoutPress},  // a page's loop: the burst only
      {2, 5, 2},                         // each press one more
      {0, 1, 0},                         // the burst is used for the minute
  };
  std::size_t total = 0;
  for (const auto& c : cases) {
    t_.host().user_presses[kPage] = c.presses;
    std::size_t got = 0;
    for (int i = 0; i < c.asked; ++i) {
      clock_->advance(40ms);
      if (handlers_.on_download(platform::DownloadRequest{"blob:https://web.whatsapp.com/x", "big.bin"})) ++got;
    }
    EXPECT_EQ(got, c.got) << c.asked;
    total += got;
    EXPECT_EQ(files(), total);
  }
  // A minute later the page has its few again.
  clock_->advance(kDownloadSpan);
  EXPECT_TRUE(handlers_.on_download(platform::DownloadRequest{"blob:https://web.whatsapp.com/x", "big.bin"}));
  clock_->advance(1s);
  const auto log = t_.log_text();
  EXPECT_NE(log.find("download: refused without the user's click (more than 3 a minute) scheme=blob"),
            std::string::npos)
      << log;
  // One line a second of refusals, and the count of the others.
  const auto refusals = count_of(log, "download: refused without the user's click");
  EXPECT_GE(refusals, 1u) << log;
  EXPECT_LE(refusals, 12u) << log;
}

// Every line a handler writes for a page counts against that page's lines
// a second, with what its calls write: those of a navigation it lets
// through, and those of the popup step that runs later on the main loop.
TEST_F(PageActionsTest, HandlerLinesCountAgainstThePage) {
  RecordingLauncher launcher;
  t_.host().user_presses[kPage] = 60;
  for (int i = 0; i < 60; ++i)
    ASSERT_TRUE(handlers_.on_download(platform::DownloadRequest{"https://media.example/x", "f.bin"}));
  handlers_.on_download_finished({}, platform::DownloadOutcome::failed);
  EXPECT_FALSE(navigate("https://example.com/", false));
  // Allowed: the user clicked the link; and a window on a press.
  t_.host().user_presses[kPage] = 1;
  t_.host().pressed_links[kPage] = "https://example.com/clicked";
  EXPECT_FALSE(navigate("https://example.com/clicked", true));
  EXPECT_EQ(launcher.wait_for(1).size(), 1u);
  t_.host().user_presses[kPage] = 1;
  EXPECT_FALSE(handlers_.on_new_window(platform::NewWindowRequest{"https://chat.whatsapp.com/x", "", {}, {}}).window);
  EXPECT_EQ(t_.host().run_posted(), 1u);
  EXPECT_TRUE(t_.host().windows.contains("wa-content"));
  clock_->advance(1s);
  const auto log = t_.log_text();
  EXPECT_EQ(count_of(log, "download: requested scheme=https"), 50u);
  // Past the 50: ten requests, the end of the download (with the lines of
  // its notice's door), the navigations and the popup.
  EXPECT_EQ(count_of(log, "log: 17 lines from wa-default dropped (more than 50 a second)"), 1u) << log;
  for (const char* line : {"download: finished", "navigation: diverting", "external link handed",
                           "content popup: created"})
    EXPECT_EQ(count_of(log, line), 0u) << line << "\n" << log;
  // Another page's lines are its own.
  platform::WebViewHandlers other;
  attach_navigation_handlers(t_.app(), "acct-2", other);
  other.on_download_finished({}, platform::DownloadOutcome::failed);
  EXPECT_EQ(count_of(t_.log_text(), "download: finished"), 1u);
}

// One account logs at most its 50 lines a second, whichever of its windows
// writes them: the commands of the account page, of the content popup and
// of a call window (in the dispatcher and as tasks: a task's are those of
// the account the window belonged to when the call came), their handlers, and
// the count of a second of refusals written once the second is over. Each
// writer's line is written while the account has lines left, and dropped
// and counted as the account page's once its other windows have used them.
TEST_F(PageActionsTest, EveryWindowOfAnAccountLogsWithinItsFiftyLinesASecond) {
  const std::string popup = "wa-content";
  t_.host().user_presses[kPage] = 1;
  ASSERT_FALSE(handlers_.on_new_window(platform::NewWindowRequest{"https://chat.whatsapp.com/x", "", {}, {}}).window);
  t_.host().run_posted();
  ASSERT_TRUE(t_.host().webviews.contains(popup));
  t_.host().user_presses[kPage] = 1;
  const auto opened =
      handlers_.on_new_window(platform::NewWindowRequest{"https://call.whatsapp.com/voice/0", "", {}, {}}).window;
  ASSERT_TRUE(opened);
  const std::string call = *opened;

  const auto dlog = [&](const std::string& label, const std::string& msg) {
    ASSERT_EQ(vb::testing::call_command(t_.app(), "dlog", {{"msg", msg}}, label), Result<json>(nullptr)) << label;
  };
  // A task command of any window, whose job writes |msg|.
  const auto task = commands::task_command<commands::NoArgs>(
      "write_line", "write_line join failed: ", commands::rules::any, [](commands::Call& c, commands::NoArgs&) {
        return commands::TaskStep::run([label = c.caller.webview_label]() -> Result<platform::Reply> {
          log::write_log_line("task line of " + label);
          return platform::Reply(nullptr);
        });
      });
  const auto start_task = [&](const std::string& label) {
    auto answer = std::make_shared<std::promise<Result<platform::Reply>>>();
    task.run(t_.app(), platform::InvokeRequest{"write_line", json::object(), {label, label, ""}},
             platform::Responder([answer](Result<platform::Reply> r) { answer->set_value(std::move(r)); }));
    return answer->get_future();
  };
  const auto run_task = [&](const std::string& label) {
    ASSERT_EQ(start_task(label).wait_for(std::chrono::minutes(1)), std::future_status::ready)
        << "no answer to " << label;
  };
  const auto hand_popup_to = [&](const std::string& account_page) {
    ASSERT_TRUE(t_.app().states().try_get<Guarded<PopupOwners>>()->with(
        [&](PopupOwners& o) { o.account_page_by_label[popup] = account_page; }));
  };
  // A task of the popup that waits for a worker while the popup goes to
  // another account: it waits behind as many held tasks of the popup as
  // one caller may run at once (one caller's tasks start in order).
  const auto run_task_handed_over = [&] {
    std::promise<void> release;
    auto gate = release.get_future().share();
    // Opened however the row ends, so that the workers can be joined.
    std::shared_ptr<void> opener(nullptr, [&release](void*) { release.set_value(); });
    const auto held = commands::task_command<commands::NoArgs>(
        "held", "held join failed: ", commands::rules::any, [gate](commands::Call&, commands::NoArgs&) {
          return commands::TaskStep::run([gate]() -> Result<platform::Reply> {
            gate.wait();
            return platform::Reply(nullptr);
          });
        });
    for (std::size_t i = 0; i < t_.app().runtime().blocking_per_caller(); ++i)
      held.run(t_.app(), platform::InvokeRequest{"held", json::object(), {popup, popup, ""}},
               platform::Responder([](Result<platform::Reply>) {}));
    auto answered = start_task(popup);
    hand_popup_to("wa-acct-2");
    opener.reset();
    ASSERT_EQ(answered.wait_for(std::chrono::minutes(1)), std::future_status::ready) << "no answer to " << popup;
    hand_popup_to(kPage);
  };
  const auto refused_link = [&](const std::string& label, const std::string& url) {
    EXPECT_FALSE(t_.host().webviews.at(label).desc.handlers.on_navigation(platform::NavigationRequest{url, true, false}));
  };

  struct Writer {
    const char* name;
    std::function<void()> before;  // half a second before the account's full second
    std::function<void()> write;   // in it
    std::string line;
  };
  const Writer writers[] = {
      {"a command of the account page", {}, [&] { dlog(kPage, "account"); }, "js: account"},
      {"a command of the content popup", {}, [&] { dlog(popup, "popup"); }, "js: popup"},
      {"a command of a call window", {}, [&] { dlog(call, "call"); }, "js: call"},
      {"a task of the content popup", {}, [&] { run_task(popup); }, "task line of " + popup},
      {"a task of a call window", {}, [&] { run_task(call); }, "task line of " + call},
      {"a task of the content popup that ran after it changed hands", {}, run_task_handed_over,
       "task line of " + popup},
      {"a handler of a call window", {}, [&] { refused_link(call, "https://example.com/call"); },
       "navigation: a link the user did not open not handed to the browser: https://example.com/call"},
      // Written by the clock once the refusals' second is over.
      {"the count of a second of refusals",
       [&] {
         refused_link(popup, "https://example.com/a");
         refused_link(call, "https://example.com/b");
       },
       {}, "navigation: 1 more links not handed to the browser"},
  };
  for (const auto& w : writers) {
    for (const bool full : {false, true}) {
      SCOPED_TRACE(std::string(w.name) + (full ? ", the account's lines used" : ", lines left"));
      clock_->advance(2s);
      const auto before = t_.log_text().size();
      dlog(kPage, "a second begins");
      clock_->advance(500ms);
      if (w.before) w.before();
      clock_->advance(500ms);
      // The account's next second, used up by its three windows together.
      const std::string windows[] = {kPage, popup, call};
      if (full)
        for (std::size_t i = 0; i < 50; ++i) dlog(windows[i % 3], "filler");
      if (w.write) w.write();
      clock_->advance(500ms);
      clock_->advance(600ms);
      const auto log = t_.log_text().substr(before);
      EXPECT_EQ(count_of(log, w.line), full ? 0u : 1u) << log;
      EXPECT_EQ(count_of(log, "log: 1 lines from wa-default dropped (more than 50 a second)"), full ? 1u : 0u) << log;
      EXPECT_EQ(count_of(log, "dropped"), full ? 1u : 0u) << log;
    }
  }
}

// Every window a page opens spends its account's allowance: one click opens
// one window, call windows stop at the cap however many clicks ask (the
// content popup is none of them), and the downloads and links of every
// window together are the account's few.
TEST(AccountAllowance, EveryWindowOfAnAccountSpendsItsAllowance) {
  struct Case {
    const char* name;
    bool popup;             // the account's content popup is open
    int clicks;             // the user's presses in the account's view
    std::size_t windows;    // call windows open afterwards
    int presses_left;       // presses no window took
  };
  const Case cases[] = {
      {"no click", false, 0, 0, 0},
      {"one click", false, 1, 1, 0},
      {"three clicks", false, 3, kCallWindowsPerAccount, 1},
      {"three clicks beside the content popup", true, 3, kCallWindowsPerAccount, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    ScopedEnv home_env{"HOME", home.path().string()};
    ScopedEnv config_env{"XDG_CONFIG_HOME", std::nullopt};
    TestApp t;
    const auto clock = FakeWindowClock::install(t.app());
    RecordingLauncher launcher;
    platform::WebViewHandlers account;
    attach_navigation_handlers(t.app(), "default", account);
    if (c.popup) {
      t.host().user_presses[kPage] = 1;
      ASSERT_FALSE(account.on_new_window(platform::NewWindowRequest{"https://chat.whatsapp.com/x", "", {}, {}}).window);
      t.host().run_posted();
      ASSERT_TRUE(t.host().windows.contains("wa-content"));
      clock->advance(2s);
    }
    // The page's click handler asks for many call windows at once.
    t.host().user_presses[kPage] = c.clicks;
    std::vector<std::string> opened;
    for (int i = 0; i < 20; ++i) {
      const auto answer = account.on_new_window(
          platform::NewWindowRequest{"https://call.whatsapp.com/voice/" + std::to_string(i), "", {}, {}});
      if (answer.window) opened.push_back(*answer.window);
    }
    EXPECT_EQ(opened.size(), c.windows);
    EXPECT_EQ(t.host().user_presses[kPage], c.presses_left);
    // Then points every window, and its own view, at attachment after
    // attachment: the account's few land, whichever window asked.
    t.host().user_presses[kPage] = 0;
    std::vector<platform::WebViewHandlers*> views{&account};
    for (const auto& label : opened) views.push_back(&t.host().webviews.at(label).desc.handlers);
    std::size_t files = 0;
    for (int round = 0; round < 10; ++round) {
      for (auto* view : views) {
        clock->advance(100ms);
        if (view->on_download(platform::DownloadRequest{"blob:https://web.whatsapp.com/f", "f.bin"})) ++files;
      }
    }
    EXPECT_EQ(files, kDownloadsWithoutPress);
    // The user clicks a link in every window within one second: the
    // account's three a second.
    std::size_t links = 0;
    for (std::size_t i = 0; i < views.size() * 2; ++i) {
      const std::string label = i % views.size() == 0 ? std::string(kPage) : opened[i % views.size() - 1];
      const std::string url = "https://example.com/" + std::to_string(i);
      t.host().user_presses[label] = 1;
      t.host().pressed_links[label] = url;
      EXPECT_FALSE(views[i % views.size()]->on_navigation(platform::NavigationRequest{url, true, true}));
      links = launcher.wait_for(std::min<std::size_t>(i + 1, kBrowserOpensPerSecond)).size();
    }
    EXPECT_EQ(links, std::min<std::size_t>(views.size() * 2, kBrowserOpensPerSecond));
    EXPECT_EQ(launcher.starts().size(), links);
    clock->advance(1s);
    const auto log = t.log_text();
    // Every refusal counted, none logged one by one.
    EXPECT_LE(count_of(log, "popup window:") + count_of(log, "call window: not opened"), 4u) << log;
    if (c.windows == kCallWindowsPerAccount) {
      EXPECT_EQ(count_of(log, "call window: not opened, 2 already open for this account: "
                              "https://call.whatsapp.com/voice/"),
                1u)
          << log;
      // A call window the user closed makes room for the next call.
      ASSERT_TRUE(t.host().destroy_window(opened[0]));
      t.host().user_presses[kPage] = 1;
      EXPECT_TRUE(account.on_new_window(platform::NewWindowRequest{"https://call.whatsapp.com/next", "", {}, {}}).window);
    }
  }
}

// A page that asks for the content popup in a loop from one click gets one
// popup page: shown once, the rest refused, and the log grows by a few
// lines, however many it asks for.
TEST_F(PageActionsTest, PopupReusesFromOnePressShowItOnceAndLogAFewLines) {
  t_.host().user_presses[kPage] = 1;
  EXPECT_FALSE(handlers_.on_new_window(platform::NewWindowRequest{"https://chat.whatsapp.com/first", "", {}, {}}).window);
  t_.host().run_posted();
  ASSERT_TRUE(t_.host().windows.contains("wa-content"));
  clock_->advance(2s);
  for (const std::size_t n : {std::size_t{1}, std::size_t{500}, std::size_t{5000}}) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(t_.host().hide_window("wa-content"));
    t_.host().window_log.clear();
    t_.host().clear_scripts();
    const auto before = t_.log_text().size();
    t_.host().user_presses[kPage] = 1;
    for (std::size_t i = 0; i < n; ++i)
      EXPECT_FALSE(handlers_
                       .on_new_window(platform::NewWindowRequest{
                           "https://chat.whatsapp.com/g" + std::to_string(i), "", {}, {}})
                       .window);
    t_.host().run_posted();
    clock_->advance(2s);
    EXPECT_EQ(t_.host().window_log, std::vector<std::string>{"show wa-content"});
    EXPECT_EQ(t_.host().scripts("wa-content").size(), 1u);
    const auto grown = t_.log_text().substr(before);
    EXPECT_EQ(count_of(grown, "content popup: reused"), 1u) << grown;
    EXPECT_LE(count_of(grown, "\n"), 3u) << grown;
  }
}

}  // namespace
}  // namespace vb::windows
