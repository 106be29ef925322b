#include "windows/navigation.h"

#include <algorithm>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "accounts/accounts_file.h"
#include "commands/dispatcher.h"
#include "framework/browser_launcher.h"
#include "fakes/command_call.h"
#include "fakes/fake_clock.h"
#include "fakes/recording_launcher.h"
#include "fakes/test_app.h"
#include "lib/app.h"
#include "lock/lock_actions.h"
#include "lock/lock_state.h"
#include "settings/settings_file.h"
#include "windows/account_web.h"
#include "windows/messaging_hosts.h"
#include "windows/window_fixture.h"

namespace vb::windows {
namespace {

using json = nlohmann::json;
using platform::NewWindowRequest;
using vb::testing::RecordingLauncher;
using vb::testing::TestApp;

constexpr std::uint8_t kStoreOfAcct2 = 0x22;

class NavigationTest : public ::testing::Test {
 protected:
  NavigationTest() {
    // The account "default" and acct-2, each in a data store of its own.
    json acct2 = {{"id", "acct-2"}, {"name", "Two"}, {"order", 1}, {"store_uuid", json::array()}};
    for (int i = 0; i < 16; ++i) acct2["store_uuid"].push_back(kStoreOfAcct2);
    t_.write_data_file(accounts::kAccountsFileName,
                       json{{"accounts",
                             {{{"id", "default"}, {"name", "One"}, {"order", 0}, {"store_uuid", nullptr}}, acct2}}}
                           .dump());
  }

  AccountWebProfile profile(const std::string& id) {
    for (const auto& a : accounts::load_accounts(t_.app()).accounts)
      if (a.id == id) return account_web_profile(t_.app(), a);
    ADD_FAILURE() << "no account " << id;
    return {};
  }

  // The page's window.open on the user's click in the account's view.
  platform::NewWindowAnswer ask(const std::string& account, const std::string& url) {
    ++t_.host().user_presses[account_label(account)];
    return on_account_new_window(t_.app(), account, account_label(account), NewWindowRequest{url, "", {}, {}});
  }

  TestApp t_;
};

// The page scripts get the configured hosts as data, the call host derived
// from the main domain as natively.
TEST(MessagingHostsScript, StatesTheConfiguredHosts) {
  config::ServiceConfig services;
  services.messaging_origin = "https://127.0.0.1:8443";
  services.messaging_main_domain = "messaging.test";
  services.messaging_short_link_host = "m.test";
  services.messaging_network_domain = "net.test";
  EXPECT_EQ(messaging_hosts_script(services),
            "window.__ombrelinMessagingHosts=Object.freeze({\"webOrigin\":\"https://127.0.0.1:8443\","
            "\"mainDomain\":\"messaging.test\",\"shortLinkHost\":\"m.test\",\"networkDomain\":\"net.test\","
            "\"callHost\":\"call.messaging.test\"});");
  services.messaging_main_domain.clear();
  const auto script = messaging_hosts_script(services);
  EXPECT_NE(script.find("\"callHost\":\"\""), std::string::npos) << script;
}

TEST_F(NavigationTest, DecidesWhereEachNavigationGoes) {
  RecordingLauncher launcher;
  struct Case {
    const char* url;
    bool proceeds;
    bool to_browser;
  };
  const Case cases[] = {
      {"https://web.whatsapp.com/", true, false},
      {"https://chat.whatsapp.com/AbC", true, false},
      {"https://WA.ME/123", true, false},
      {"https://mmg.whatsapp.net/d/f/x.enc", true, false},
      {"ftp://whatsapp.com/file", true, false},  // the service's host, whatever the scheme
      {"https://example.com/page?q=1", false, true},
      {"http://example.org/", false, true},
      {"https://whatsapp.com.evil.example/", false, true},
      {"https://evilwhatsapp.net/", false, true},
      {"https://other.whatsapp.com/", false, true},
      {"file:///etc/passwd", false, false},
      {"about:blank", true, false},
      {"data:text/html,hi", true, false},
      {"blob:https://web.whatsapp.com/0b1c", true, false},
      {"not a url", false, false},
  };
  // Each link as the user's own click, one a second.
  const auto clock = vb::testing::FakeWindowClock::install(t_.app());
  std::size_t expected_starts = 0;
  for (const auto& c : cases) {
    clock->advance(std::chrono::seconds(1));
    t_.host().user_presses["wa-acct-2"] = 1;
    t_.host().pressed_links["wa-acct-2"] = c.url;
    EXPECT_EQ(on_account_navigation(t_.app(), ActingPage::account_view("wa-acct-2"), {c.url, true, true}), c.proceeds)
        << c.url;
    if (!c.to_browser) continue;
    ++expected_starts;
    const auto starts = launcher.wait_for(expected_starts);
    ASSERT_EQ(starts.size(), expected_starts) << c.url;
    EXPECT_EQ(starts.back().size(), 1u) << c.url;
    EXPECT_NE(t_.log_text().find(std::string("navigation: diverting external URL to browser: ") + c.url),
              std::string::npos);
  }
  EXPECT_EQ(launcher.starts().size(), expected_starts);
  EXPECT_EQ(launcher.starts()[0], std::vector<std::string>{"https://example.com/page?q=1"});
}

TEST_F(NavigationTest, OnlyHttpAndHttpsLinksReachTheBrowser) {
  RecordingLauncher launcher;
  const std::string at_limit = "https://example.com/" + std::string(8192 - 20, 'a');
  ASSERT_EQ(at_limit.size(), 8192u);
  const std::pair<std::string, std::string> refused[] = {
      {"", "invalid link"},
      {"example.com/page", "invalid link"},
      {"mailto:someone@example.com", "only http and https links can be opened"},
      {"javascript:alert(1)", "only http and https links can be opened"},
      {"file:///etc/passwd", "only http and https links can be opened"},
      {"https:///path-without-host", "only http and https links can be opened"},
      {at_limit + "a", "link is too long"},
  };
  for (const auto& [link, error] : refused) {
    auto r = hand_url_to_browser(t_.app(), link);
    ASSERT_FALSE(r) << link;
    EXPECT_EQ(r.error().message, error) << link;
  }
  ASSERT_TRUE(hand_url_to_browser(t_.app(), at_limit));
  // A link that looks like an option or holds shell syntax is one plain argument.
  ASSERT_TRUE(hand_url_to_browser(t_.app(), "https://example.com/a;$(touch x)`id`"));
  // Each start runs on its own: two close together may record in either order.
  EXPECT_THAT(launcher.wait_for(2),
              ::testing::UnorderedElementsAre(std::vector<std::string>{at_limit},
                                              std::vector<std::string>{"https://example.com/a;$(touch%20x)`id`"}));
  EXPECT_NE(t_.log_text().find("external link handed to the operating system: https://example.com/a;"),
            std::string::npos);
  EXPECT_TRUE(t_.host().notifications.empty());
}

// The launcher gets its argument as it is, never through a command line
// that a shell or GLib would parse: a space, a quote or a leading dash stays
// inside the one argument.
TEST_F(NavigationTest, TheLauncherGetsTheLinkAsOneArgumentAsItIs) {
  RecordingLauncher launcher;
  const std::vector<std::string> links = {
      "https://example.com/a b", "https://example.com/it's \"quoted\"", "-https://example.com/", "--help",
      "https://example.com/$(touch x);`id`|cat"};
  std::vector<std::vector<std::string>> expected;
  for (const auto& link : links) {
    ASSERT_TRUE(framework::launch_default_browser(link)) << link;
    expected.push_back({link});
    // One at a time: each start records on its own.
    ASSERT_EQ(launcher.wait_for(expected.size()).size(), expected.size()) << link;
  }
  EXPECT_EQ(launcher.starts(), expected);
  // Nothing a page hands on begins with a dash or is more than one link.
  for (const char* link : {"-https://example.com/", "--help https://example.com/", " https://example.com/ x"}) {
    const auto r = hand_url_to_browser(t_.app(), link);
    EXPECT_FALSE(r) << link;
  }
  EXPECT_EQ(launcher.starts().size(), expected.size());
}

// Links handed on close together start launchers that run at the same
// time: each gets its own link whole, however long, and none is lost.
TEST_F(NavigationTest, LaunchersStartedTogetherEachGetTheirWholeLink) {
  RecordingLauncher launcher;
  std::vector<std::vector<std::string>> expected;
  // Links of 64 KiB: a start's record is written in several pieces, and the
  // starts overlap while they write.
  for (char c = 'a'; c < 'a' + 24; ++c) {
    const std::string link = "https://example.com/" + std::string(65516, c);
    ASSERT_TRUE(framework::launch_default_browser(link)) << c;
    expected.push_back({link});
  }
  // What the stand-in shows while the starts run holds only whole links.
  std::vector<std::vector<std::string>> got;
  const auto deadline = std::chrono::steady_clock::now() + ::vb::testing::kHangGuard;
  while (got.size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    got = launcher.starts();
    for (const auto& start : got)
      ASSERT_TRUE(std::ranges::find(expected, start) != expected.end())
          << got.size() << " starts seen, one with " << start.size() << " arguments of "
          << (start.empty() ? 0 : start.front().size()) << " bytes first";
  }
  std::ranges::sort(got);
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}

// In the interface language: Chinese for a new install, then English.
TEST_F(NavigationTest, NoLauncherAsksTheUserToChooseABrowser) {
  RecordingLauncher nothing(false);
  struct Case {
    const char* ui_lang;
    const char* title;
    const char* starts;
    const char* ends;
  };
  const Case cases[] = {
      {nullptr, "请选择浏览器", "没有可用的浏览器启动器（", "）。请选择默认浏览器后重试。"},
      {"en", "Choose a browser", "No browser launcher was available (", "). Choose a default browser and try again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ui_lang ? c.ui_lang : "a new install");
    if (c.ui_lang) {
      settings::Settings s;
      s.ui_lang = c.ui_lang;
      ASSERT_TRUE(settings::save_settings(t_.app(), s));
    }
    t_.host().notifications.clear();
    auto r = hand_url_to_browser(t_.app(), "https://example.com/");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with(c.starts)) << r.error().message;
    EXPECT_TRUE(r.error().message.ends_with(c.ends)) << r.error().message;
    ASSERT_EQ(t_.host().notifications.size(), 1u);
    EXPECT_EQ(t_.host().notifications[0].title, c.title);
    EXPECT_EQ(t_.host().notifications[0].body, r.error().message);
    EXPECT_TRUE(windows::testing::click_brings_sign_in_forward(t_.host(), t_.host().notifications[0]));
    ASSERT_TRUE(t_.host().destroy_window("login"));
  }
}

TEST_F(NavigationTest, OpenExternalUrlChecksItsArgumentAndItsCaller) {
  RecordingLauncher launcher;
  const auto call = [&](json args, const std::string& label) {
    std::optional<Result<json>> answer;
    platform::Responder resp([&](Result<json> r) { answer = std::move(r); });
    platform::InvokeRequest req{"open_external_url", std::move(args), {label, label, "https://x/"}};
    EXPECT_TRUE(commands::invoke_handler(t_.app(), req, resp));
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(fail(Errc::internal, "no answer"));
  };
  const json link = {{"url", "https://example.com/"}};
  for (const std::string label : {"wa-content", "wa-call-0", "tabs", "shell", "lock"}) {
    auto r = call(link, label);
    ASSERT_FALSE(r) << label;
    EXPECT_EQ(r.error().message, "forbidden") << label;
  }
  EXPECT_EQ(call(json::object(), "wa-content").error().message,
            "command open_external_url missing required key url");
  EXPECT_EQ(call({{"url", 5}}, "settings").error().message,
            "invalid args `url` for command `open_external_url`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(call({{"url", "mailto:x@example.com"}}, "settings").error().message,
            "only http and https links can be opened");
  EXPECT_EQ(launcher.starts().size(), 0u);

  EXPECT_EQ(call(link, "settings").value_or("?"), nullptr);
  t_.host().user_presses["wa-acct-2"] = 1;
  t_.host().pressed_links["wa-acct-2"] = "https://example.com/2";
  EXPECT_EQ(call({{"url", "https://example.com/2"}}, "wa-acct-2").value_or("?"), nullptr);
  EXPECT_THAT(launcher.wait_for(2),
              ::testing::UnorderedElementsAre(std::vector<std::string>{"https://example.com/"},
                                              std::vector<std::string>{"https://example.com/2"}));
}

TEST_F(NavigationTest, CallWindowsOpenAtOnceWithTheOpenersProfile) {
  const auto expected = profile("acct-2");
  ASSERT_TRUE(expected.data_store_id.has_value());

  auto first = ask("acct-2", "https://call.whatsapp.com/voice/abc");
  auto second = ask("acct-2", "https://CALL.whatsapp.com/video/def");
  ASSERT_EQ(first.window, "wa-call-0");
  ASSERT_EQ(second.window, "wa-call-1");
  for (const std::string label : {"wa-call-0", "wa-call-1"}) {
    const auto& w = t_.host().windows.at(label);
    EXPECT_EQ(w.title, "Vellumbrook v2.6.6 | Call");
    EXPECT_TRUE(w.always_on_top);
    EXPECT_EQ(w.min_size, (platform::LogicalSize{320, 240}));
    const auto& view = t_.host().webviews.at(label).desc;
    EXPECT_EQ(view.opened_by, "wa-acct-2");
    EXPECT_EQ(view.data_store_id, expected.data_store_id);
    EXPECT_EQ(view.user_agent, expected.user_agent);
    EXPECT_EQ(view.additional_browser_args, expected.browser_args);
    // A call window's page is held to the same rules as its opener's.
    EXPECT_TRUE(view.handlers.on_navigation && view.handlers.on_new_window && view.handlers.on_download);
  }
  EXPECT_EQ(t_.host().webviews.at("wa-call-0").url, "https://call.whatsapp.com/voice/abc");
  EXPECT_NE(t_.log_text().find("call window: created for call.whatsapp.com"), std::string::npos);
  EXPECT_EQ(t_.host().run_posted(), 0u);

  ASSERT_TRUE(t_.host().destroy_window("wa-call-0"));
  t_.host().create_window_error = Error{Errc::internal, "no display"};
  EXPECT_FALSE(ask("acct-2", "https://call.whatsapp.com/voice/x").window);
  EXPECT_NE(t_.log_text().find("popup window: could not create (no display); falling back to deny"),
            std::string::npos);
}

// When a popup's web process ends the call (or page) it showed is gone and
// nothing could bring it back as it was: the window goes rather than stay
// blank on top of every other.
TEST_F(NavigationTest, APopupWhoseWebProcessEndedCloses) {
  ASSERT_EQ(ask("acct-2", "https://call.whatsapp.com/voice/abc").window, "wa-call-0");
  EXPECT_EQ(ask("acct-2", "https://web.whatsapp.com/privacy").window, std::nullopt);
  t_.host().run_posted();
  for (const std::string label : {"wa-call-0", "wa-content"}) {
    SCOPED_TRACE(label);
    ASSERT_TRUE(t_.host().windows.contains(label));
    const auto ended = t_.host().webviews.at(label).desc.handlers.on_web_process_ended;
    ASSERT_TRUE(ended);
    ended();
    t_.host().run_posted();
    EXPECT_FALSE(t_.host().windows.contains(label));
    EXPECT_NE(t_.log_text().find(label + ": its page's web process ended; the window is closed"), std::string::npos);
  }
  // The next call opens as the first did.
  EXPECT_EQ(ask("acct-2", "https://call.whatsapp.com/voice/def").window, "wa-call-1");
}

// A call ends in its page with window.close(), and its window goes with it;
// the content popup shows a page the user asked for, which cannot close the
// window the user is reading.
TEST_F(NavigationTest, ACallsPageClosesItsWindowAndTheContentPopupsPageCannot) {
  ASSERT_EQ(ask("acct-2", "https://call.whatsapp.com/voice/abc").window, "wa-call-0");
  EXPECT_EQ(ask("acct-2", "https://web.whatsapp.com/privacy").window, std::nullopt);
  t_.host().run_posted();
  for (const auto& [label, closes] : {std::pair{"wa-call-0", true}, std::pair{"wa-content", false}}) {
    SCOPED_TRACE(label);
    ASSERT_TRUE(t_.host().windows.contains(label));
    if (const auto close_asked = t_.host().webviews.at(label).desc.handlers.on_close_asked) close_asked();
    t_.host().run_posted();
    EXPECT_NE(t_.host().windows.contains(label), closes);
    EXPECT_EQ(t_.log_text().find(std::string(label) + ": its page closed it") != std::string::npos, closes);
  }
}

TEST_F(NavigationTest, OnlyTheServicesHttpsPagesOpenWindows) {
  for (const char* url : {"http://call.whatsapp.com/voice", "http://chat.whatsapp.com/x", "https://example.com/",
                          "about:blank", "javascript:1", "", "https://call.whatsapp.com.evil.example/"}) {
    EXPECT_FALSE(ask("acct-2", url).window) << url;
  }
  EXPECT_EQ(t_.host().run_posted(), 0u);
  EXPECT_TRUE(t_.host().windows.empty());
  // Refused before anything was asked of the user: the presses are left.
  EXPECT_EQ(t_.host().user_presses["wa-acct-2"], 7);
}

TEST_F(NavigationTest, TheContentPopupNeverCarriesAnotherAccountsLogin) {
  const std::string popup = "wa-content";
  // The popup window setup builds ahead, without a web view, holds no
  // account's profile: not reused.
  platform::WindowSpec ahead;
  ahead.label = popup;
  ahead.visible = false;
  ASSERT_TRUE(t_.host().create_window(std::move(ahead)));

  EXPECT_FALSE(ask("acct-2", "https://chat.whatsapp.com/Invite1").window);
  EXPECT_FALSE(t_.host().webviews.contains(popup));  // built later, on the main thread
  t_.host().run_posted();
  const auto two = profile("acct-2");
  {
    const auto& view = t_.host().webviews.at(popup).desc;
    EXPECT_EQ(view.data_store_id, two.data_store_id);
    EXPECT_EQ(view.user_agent, two.user_agent);
    EXPECT_FALSE(view.opened_by);
    EXPECT_EQ(t_.host().webviews.at(popup).url, "https://chat.whatsapp.com/Invite1");
    EXPECT_EQ(t_.host().windows.at(popup).title, "Vellumbrook v2.6.6 | chat.whatsapp.com");
    EXPECT_NE(t_.log_text().find("content popup: created (deferred) for chat.whatsapp.com"), std::string::npos);
  }

  // The same account reuses it with the new page.
  ASSERT_TRUE(t_.host().hide_window(popup));
  EXPECT_FALSE(ask("acct-2", "https://www.whatsapp.com/about").window);
  t_.host().run_posted();
  EXPECT_TRUE(t_.host().windows.at(popup).visible);
  EXPECT_EQ(t_.host().windows.at(popup).title, "Vellumbrook v2.6.6 | www.whatsapp.com");
  EXPECT_EQ(t_.host().scripts(popup),
            std::vector<std::string>{R"(try { window.location.replace("https://www.whatsapp.com/about"); } catch (e) {})"});
  EXPECT_NE(t_.log_text().find("content popup: reused for a WhatsApp-family popup request"), std::string::npos);

  // Another account gets a popup of its own store.
  t_.host().clear_scripts();
  EXPECT_FALSE(ask("default", "https://chat.whatsapp.com/Invite2").window);
  t_.host().run_posted();
  const auto& view = t_.host().webviews.at(popup).desc;
  EXPECT_EQ(view.data_store_id, std::nullopt);
  EXPECT_EQ(view.user_agent, profile("default").user_agent);
  EXPECT_EQ(t_.host().webviews.at(popup).url, "https://chat.whatsapp.com/Invite2");
  EXPECT_TRUE(t_.host().scripts(popup).empty());

  // Asked for in one turn of the loop by the other account, then by this
  // one: whose the popup is is decided when each step runs, so this
  // account's page never goes into the popup just built with the other's.
  EXPECT_FALSE(ask("acct-2", "https://chat.whatsapp.com/Invite3").window);
  EXPECT_FALSE(ask("default", "https://chat.whatsapp.com/Invite4").window);
  t_.host().run_posted();
  EXPECT_EQ(t_.host().webviews.at(popup).desc.data_store_id, std::nullopt);
  EXPECT_EQ(t_.host().webviews.at(popup).url, "https://chat.whatsapp.com/Invite4");
  EXPECT_TRUE(t_.host().scripts(popup).empty());
}

// A window's log lines are those of the account it was built for, as the
// content popup changes hands; once its account has closed its windows, a
// late call of one spends no account's lines.
TEST_F(NavigationTest, AWindowsLogLinesAreThoseOfTheAccountItWasBuiltFor) {
  using namespace std::chrono_literals;
  const auto clock = vb::testing::FakeWindowClock::install(t_.app());
  int probes = 0;
  // Whether a line of |label| counts against |account|: once |account| has
  // used its second's lines, the line is dropped.
  const auto spends = [&](const std::string& label, const std::string& account) {
    clock->advance(2s);
    for (int i = 0; i < 50; ++i)
      EXPECT_EQ(vb::testing::call_command(t_.app(), "dlog", {{"msg", "filler"}}, account), Result<json>(nullptr));
    const std::string probe = "probe " + std::to_string(++probes);
    EXPECT_EQ(vb::testing::call_command(t_.app(), "dlog", {{"msg", probe}}, label), Result<json>(nullptr));
    clock->advance(1s);
    return t_.log_text().find("js: " + probe + "\n") == std::string::npos;
  };
  ASSERT_EQ(ask("acct-2", "https://call.whatsapp.com/voice/abc").window, "wa-call-0");
  EXPECT_FALSE(ask("acct-2", "https://chat.whatsapp.com/Invite1").window);
  t_.host().run_posted();
  EXPECT_TRUE(spends("wa-content", "wa-acct-2"));
  EXPECT_FALSE(spends("wa-content", "wa-default"));
  EXPECT_TRUE(spends("wa-call-0", "wa-acct-2"));

  clock->advance(2s);
  EXPECT_FALSE(ask("default", "https://chat.whatsapp.com/Invite2").window);
  t_.host().run_posted();
  EXPECT_TRUE(spends("wa-content", "wa-default"));
  EXPECT_FALSE(spends("wa-content", "wa-acct-2"));
  EXPECT_TRUE(spends("wa-call-0", "wa-acct-2"));

  close_account_popups(t_.app(), "default");
  EXPECT_FALSE(t_.host().windows.contains("wa-content"));
  EXPECT_FALSE(spends("wa-content", "wa-default"));
  EXPECT_TRUE(spends("wa-call-0", "wa-acct-2"));
  close_account_popups(t_.app(), "acct-2");
  EXPECT_FALSE(spends("wa-call-0", "wa-acct-2"));
}

// A popup or call window asked for while the app is locked (or whose
// deferred build runs after the lock engaged) waits hidden; the unlock
// brings it forward.
TEST_F(NavigationTest, PopupsAndCallWindowsWaitHiddenForTheUnlock) {
  t_.app().states().manage_new<AppLockState>();
  auto lock = t_.app().states().try_get<AppLockState>();
  const std::string popup = "wa-content";

  // Asked while unlocked; the build runs after the lock engaged.
  EXPECT_FALSE(ask("acct-2", "https://chat.whatsapp.com/Invite1").window);
  lock->unlocked.set(false);
  t_.host().run_posted();
  ASSERT_TRUE(t_.host().windows.contains(popup));
  EXPECT_FALSE(t_.host().windows.at(popup).visible);

  const auto call = ask("acct-2", "https://call.whatsapp.com/voice/abc");
  ASSERT_EQ(call.window, "wa-call-0");
  EXPECT_FALSE(t_.host().windows.at("wa-call-0").visible);

  // Reused while locked: the new page loads, the window stays hidden.
  EXPECT_FALSE(ask("acct-2", "https://www.whatsapp.com/about").window);
  t_.host().run_posted();
  EXPECT_FALSE(t_.host().windows.at(popup).visible);
  EXPECT_EQ(t_.host().scripts(popup).size(), 1u);
  EXPECT_EQ(lock->hidden_labels.get(), (std::vector<std::string>{popup, "wa-call-0"}));

  lock::release_app_lock(t_.app());
  EXPECT_TRUE(t_.host().windows.at(popup).visible);
  EXPECT_TRUE(t_.host().windows.at("wa-call-0").visible);
}

// While the main window is pinned, the content popup the program builds
// for a page's link belongs to it from the start (it would open under the
// pinned window, out of sight), and so does one reused; a call window is
// above every window anyway.
TEST_F(NavigationTest, WhileTheMainWindowIsPinnedTheContentPopupBelongsToIt) {
  const std::string popup = "wa-content";
  platform::WindowSpec shell;
  shell.label = "shell";
  ASSERT_TRUE(t_.host().create_window(std::move(shell)));
  ASSERT_TRUE(t_.host().set_window_always_on_top("shell", true));
  EXPECT_FALSE(ask("acct-2", "https://chat.whatsapp.com/Invite1").window);
  t_.host().run_posted();
  ASSERT_TRUE(t_.host().windows.contains(popup));
  EXPECT_EQ(t_.host().windows.at(popup).owner, "shell");
  EXPECT_FALSE(t_.host().windows.at(popup).always_on_top);
  // Built again for another account's page, still the main window's.
  EXPECT_FALSE(ask("default", "https://www.whatsapp.com/about").window);
  t_.host().run_posted();
  EXPECT_EQ(t_.host().windows.at(popup).owner, "shell");

  // Unpinned, a popup built then is a window of its own.
  ASSERT_TRUE(t_.host().set_window_always_on_top("shell", false));
  EXPECT_FALSE(ask("acct-2", "https://chat.whatsapp.com/Invite2").window);
  t_.host().run_posted();
  EXPECT_EQ(t_.host().windows.at(popup).owner, std::nullopt);
}

TEST_F(NavigationTest, PopupsFitTheMainDisplay) {
  t_.host().display = platform::DisplayInfo{2560, 1440, 2};  // 1280 x 720 logical
  using platform::LogicalSize;
  EXPECT_EQ(popup_size(t_.host(), std::nullopt), (LogicalSize{940, 640}));
  EXPECT_EQ(popup_size(t_.host(), LogicalSize{5000, 5000}), (LogicalSize{1280 * 0.96, 720 * 0.96}));
  EXPECT_EQ(popup_size(t_.host(), LogicalSize{100, 100}), (LogicalSize{320, 320}));
  t_.host().display.reset();
  EXPECT_EQ(popup_size(t_.host(), std::nullopt), (LogicalSize{940, 640}));

  t_.host().display = platform::DisplayInfo{1000, 500, 1};
  EXPECT_EQ(ask("acct-2", "https://call.whatsapp.com/voice/abc").window, "wa-call-0");
  EXPECT_EQ(t_.host().windows.at("wa-call-0").size, (LogicalSize{940, 480}));
}

}  // namespace
}  // namespace vb::windows
