#include "windows/page_actions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "commands/dispatcher.h"
#include "fakes/fake_clock.h"
#include "fakes/recording_launcher.h"
#include "fakes/temp_env.h"
#include "fakes/test_app.h"
#include "lib/app.h"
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
// started the navigation and the user did press in the view: a click the
// program made for the page reads as the user's to the engine.
TEST_F(PageActionsTest, OutsideNavigationsReachTheBrowserOnlyOnTheUsersPress) {
  RecordingLauncher launcher;
  struct Case {
    bool engine_says_user;
    int presses;
    bool opened;
  };
  const Case cases[] = {{false, 0, false}, {false, 1, false}, {true, 0, false}, {true, 1, true}};
  std::size_t opened = 0;
  int n = 0;
  for (const auto& c : cases) {
    clock_->advance(2s);
    t_.host().user_presses[kPage] = c.presses;
    const std::string url = "https://example.com/" + std::to_string(n++);
    EXPECT_FALSE(navigate(url, c.engine_says_user)) << url;  // never in the view itself
    if (c.opened) ++opened;
    EXPECT_EQ(launcher.wait_for(opened).size(), opened) << url;
    // A press the engine did not vouch for is left for another request.
    EXPECT_EQ(t_.host().user_presses[kPage], c.engine_says_user ? 0 : c.presses) << url;
  }
  EXPECT_EQ(launcher.starts().size(), 1u);
  EXPECT_EQ(launcher.starts()[0], std::vector<std::string>{"https://example.com/3"});
  const auto log = t_.log_text();
  EXPECT_EQ(count_of(log, "navigation: a link the user did not open not handed to the browser: https://example.com/"),
            3u)
      << log;
  EXPECT_EQ(count_of(log, "navigation: diverting external URL to browser: https://example.com/3"), 1u) << log;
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

  t_.host().user_presses[kPage] = 10;
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(navigate("https://example.com/click" + std::to_string(i), true));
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

// The page's own link command is held to the same rule; the settings page's
// is not.
TEST_F(PageActionsTest, TheLinkCommandOfAnAccountPageNeedsTheUsersPress) {
  RecordingLauncher launcher;
  const auto call = [&](const std::string& label) {
    std::optional<Result<json>> answer;
    platform::Responder resp([&](Result<json> r) { answer = std::move(r); });
    platform::InvokeRequest req{"open_external_url", {{"url", "https://example.com/" + label}}, {label, label, ""}};
    EXPECT_TRUE(commands::invoke_handler(t_.app(), req, resp));
    return answer.value_or(fail(Errc::internal, "no answer"));
  };
  for (int i = 0; i < 20; ++i) {
    const auto r = call(kPage);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "the link was not opened by the user");
  }
  EXPECT_EQ(call("settings").value_or("?"), nullptr);
  t_.host().user_presses[kPage] = 1;
  EXPECT_EQ(call(kPage).value_or("?"), nullptr);
  EXPECT_FALSE(call(kPage));  // the press is used
  // Each start runs on its own: the two may record in either order.
  EXPECT_THAT(launcher.wait_for(2),
              ::testing::UnorderedElementsAre(std::vector<std::string>{"https://example.com/settings"},
                                              std::vector<std::string>{"https://example.com/wa-default"}));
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
// a second, with what its calls write.
TEST_F(PageActionsTest, HandlerLinesCountAgainstThePage) {
  t_.host().user_presses[kPage] = 60;
  for (int i = 0; i < 60; ++i)
    ASSERT_TRUE(handlers_.on_download(platform::DownloadRequest{"https://media.example/x", "f.bin"}));
  handlers_.on_download_finished("", false);
  EXPECT_FALSE(navigate("https://example.com/", false));
  clock_->advance(1s);
  const auto log = t_.log_text();
  EXPECT_EQ(count_of(log, "download: requested scheme=https"), 50u);
  EXPECT_EQ(count_of(log, "log: 12 lines from wa-default dropped (more than 50 a second)"), 1u) << log;
  EXPECT_EQ(count_of(log, "download: finished"), 0u);
  // Another page's lines are its own.
  platform::WebViewHandlers other;
  attach_navigation_handlers(t_.app(), "acct-2", other);
  other.on_download_finished("", false);
  EXPECT_EQ(count_of(t_.log_text(), "download: finished"), 1u);
}

}  // namespace
}  // namespace vb::windows
