#include "windows/second_instance.h"

#include "commands/dispatcher.h"
#include "core/log.h"
#include "lock/lock_actions.h"
#include "window_fixture.h"
#include "windows/account_views.h"
#include "windows/launch_routes.h"
#include "windows/window_events.h"

#include "fakes/temp_env.h"

namespace vb::windows {
namespace {

using json = nlohmann::json;

using testing::make_account;
using testing::WindowTest;

const std::string kRoute = std::string(kRouteArgumentPrefix) + R"(["b","Bob"])";
const std::string kLink = "whatsapp://send?phone=%2B49+151&text=hi";

class SecondInstanceTest : public WindowTest {
 protected:
  void open_accounts() {
    set_session(true);
    set_locked(false);
    write_accounts({make_account("a"), make_account("b", 1)});
    for (const auto& id : {"a", "b"}) ASSERT_TRUE(create_account_window(app(), make_account(id), true, false));
    host().clear_scripts();
  }
  std::size_t scripts_with(const std::string& label, const std::string& needle) {
    std::size_t n = 0;
    for (const auto& s : host().scripts(label)) n += s.find(needle) != std::string::npos;
    return n;
  }
  std::vector<std::string> pending_urls() {
    std::vector<std::string> out;
    for (const auto& e : app().states().try_get<Guarded<PendingNavigations>>()->get().entries) out.push_back(e.url);
    return out;
  }
  std::size_t pending_routes() {
    return app().states().try_get<Guarded<PendingNotificationRoutes>>()->get().routes.size();
  }
  void load_finished(const std::string& label) {
    host().webviews.at(label).desc.handlers.on_page_load(platform::PageLoadEvent::finished,
                                                         app().services().messaging_origin + "/");
  }
};

// The first rule that applies wins, whatever the order of the arguments.
TEST_F(SecondInstanceTest, RouteThenLinkThenFlagsInOrderThenTheMainWindow) {
  struct Case {
    std::vector<std::string> args;
    std::string want;  // route, link, test-ui, settings, notification, toggle, minimized, main
  };
  const std::vector<Case> cases = {
      {{"vb", "--toggle", kLink, "--test-ui", kRoute}, "route"},
      {{"vb", "--test-ui", "--settings", kLink}, "link"},
      {{"vb", "--toggle", "--test-notification", "--settings", "--test-ui"}, "test-ui"},
      {{"vb", "--toggle", "--minimized", "--test-notification", "--settings"}, "settings"},
      {{"vb", "--minimized", "--toggle", "--test-notification"}, "notification"},
      {{"vb", "--minimized", "--toggle"}, "toggle"},
      {{"vb", "--minimized"}, "minimized"},
      {{"vb", "--TOGGLE", "toggle", "--toggle=1"}, "main"},
      {{}, "main"},
  };
  open_accounts();
  mark_loaded("wa-a");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    set_active("wa-a");
    host().clear_scripts();
    for (auto& entry : host().windows) entry.second.visible = false;
    // The settings window shows once its page has loaded: its being built
    // is what is looked at here.
    if (host().windows.contains("settings")) {
      ASSERT_TRUE(host().destroy_window("settings"));
    }
    const auto notifications = host().notifications.size();
    (void)app().states().try_get<Guarded<PendingNotificationRoutes>>()->with(
        [](PendingNotificationRoutes& p) { p.routes.clear(); });

    handle_second_instance(app(), c.args);

    EXPECT_EQ(pending_routes(), c.want == "route" ? 1u : 0u);
    EXPECT_EQ(scripts_with("wa-a", "__ombrelinOpenChatByPhone"), c.want == "link" ? 1u : 0u);
    EXPECT_EQ(scripts_with("wa-a", "ombreLinUiDiagnostic"), c.want == "test-ui" ? 1u : 0u);
    EXPECT_EQ(scripts_with("wa-b", "ombreLinUiDiagnostic"), c.want == "test-ui" ? 1u : 0u);
    EXPECT_EQ(host().windows.contains("settings"), c.want == "settings");
    EXPECT_EQ(host().notifications.size() - notifications, c.want == "notification" ? 1u : 0u);
    // The toggle brings forward a hidden shell like a plain launch does;
    // the route waits for its page and brings nothing forward.
    EXPECT_EQ(window_visible("shell"), c.want == "link" || c.want == "toggle" || c.want == "main");
    if (c.want == "notification") {
      // In the interface language (Chinese for a new install).
      EXPECT_EQ(host().notifications.back().title, "Vellumbrook 通知检查");
      EXPECT_EQ(host().notifications.back().body, "系统通知已连接，可以使用。");
      // A click on the check brings the main window forward.
      ASSERT_TRUE(host().notifications.back().on_click);
      host().notifications.back().on_click();
      EXPECT_TRUE(window_visible("shell"));
    }
  }
}

TEST_F(SecondInstanceTest, ADeepLinkOpensTheChatByPhoneInTheActiveLoadedAccount) {
  open_accounts();
  mark_loaded("wa-b");
  set_active("wa-b");
  handle_second_instance(app(), {"vb", kLink});
  ASSERT_EQ(host().scripts("wa-b").size(), 1u);
  // "+" is a blank and escapes are decoded; the page gets the number's digits.
  EXPECT_NE(host().scripts("wa-b")[0].find(R"(__ombrelinOpenChatByPhone("49151"))"), std::string::npos);
  EXPECT_TRUE(host().scripts("wa-a").empty());
  EXPECT_EQ(active(), "wa-b");
  EXPECT_TRUE(window_visible("shell"));
  EXPECT_TRUE(pending_urls().empty());

  // Not loaded yet: queued for the page-load delivery. Not convertible: dropped.
  set_active("wa-a");
  handle_second_instance(app(), {"vb", "whatsapp://send?phone=1"});
  handle_second_instance(app(), {"vb", "whatsapp://chat?code=x"});
  EXPECT_EQ(pending_urls(), (std::vector<std::string>{app().services().messaging_origin + "/send?phone=1"}));
  EXPECT_TRUE(host().scripts("wa-a").empty());
}

class GateTest : public SecondInstanceTest, public ::testing::WithParamInterface<bool> {};

TEST_P(GateTest, LockedOrSignedOutTheGateShowsAndNoChatComesForward) {
  const bool locked = GetParam();
  open_accounts();
  mark_loaded("wa-a");
  mark_loaded("wa-b");
  set_active("wa-b");
  for (auto& entry : host().windows) entry.second.visible = false;
  // Parameter true: locked with a session; false: unlocked and signed out.
  set_locked(locked);
  set_session(locked);
  for (const auto& args : std::vector<std::vector<std::string>>{{"vb", kLink}, {"vb", kRoute}, {"vb"}}) {
    handle_second_instance(app(), args);
    std::string shown;
    for (const auto& [label, w] : host().windows) shown += label + (w.visible ? "+ " : "- ");
    SCOPED_TRACE(args.back() + ": " + shown);
    EXPECT_FALSE(window_visible("shell"));
  }
  if (locked) {
    EXPECT_TRUE(window_visible("lock"));
  } else {
    EXPECT_TRUE(host().windows.contains("login"));
  }
  EXPECT_FALSE(window_visible("shell"));
  EXPECT_FALSE(host().windows.contains("settings"));

  // Nothing was handed to the hidden pages, not even by a page that loads
  // behind the gate: the route and the link wait for the gate to open.
  load_finished("wa-b");
  EXPECT_EQ(scripts_with("wa-b", "__ombrelinOpenChatByPhone"), 0u);
  EXPECT_EQ(scripts_with("wa-b", "__ombrelinOpenNotificationTarget"), 0u);
  EXPECT_EQ(pending_urls().size(), 1u);
  EXPECT_EQ(pending_routes(), 1u);
  if (locked) {
    lock::release_app_lock(app());
  } else {
    set_session(true);
    finish_login_gate(app());
    ASSERT_TRUE(pump_until([&] { return pending_routes() == 0; }));
  }
  EXPECT_EQ(scripts_with("wa-b", "__ombrelinOpenChatByPhone"), 1u);
  EXPECT_EQ(scripts_with("wa-b", "__ombrelinOpenNotificationTarget"), 1u);
  EXPECT_TRUE(pending_urls().empty());
  EXPECT_EQ(pending_routes(), 0u);
  EXPECT_TRUE(window_visible("shell"));
}

INSTANTIATE_TEST_SUITE_P(LockedAndSignedOut, GateTest, ::testing::Bool());

TEST_F(SecondInstanceTest, OpenByPhoneSkipsForeignHostsAndLinksWithoutANumber) {
  vb::testing::TempDir dir;
  vb::testing::ScopedEnv xdg("XDG_DATA_HOME", dir.path().string());
  open_accounts();
  const std::string send = app().services().messaging_origin + "/send";
  open_chat_by_phone(app(), "wa-a",
                     {"https://elsewhere.example/send?phone=15551230001", send + "?text=x", send + "?phone=",
                      "not a url", send + "?phone%3D=2&PHONE=%2B1+(555)+123-0003&phone=4",
                      send + "?phone=javascript:alert(1)", send + "?Phone=%E2%80%A8%22%5C%FF1234567"});
  const auto scripts = host().scripts("wa-a");
  ASSERT_EQ(scripts.size(), 1u);
  // The first phone pair, its name in any case, as its digits.
  EXPECT_NE(scripts[0].find(R"(__ombrelinOpenChatByPhone("15551230003"))"), std::string::npos) << scripts[0];
  const std::string log = vb::testing::read_file(*log::log_file_path());
  EXPECT_NE(log.find("navigation: deep link without phone param ignored"), std::string::npos);
  // Rejected phones are logged once each, as string literals (the log
  // escapes their backslashes in turn).
  EXPECT_NE(log.find("deep link phone rejected: \"javascript:alert(1)\"\n"), std::string::npos) << log;
  EXPECT_NE(log.find(R"(deep link phone rejected: "\\u2028\\"\\\\)" "\xef\xbf\xbd" "1234567\"\n"), std::string::npos)
      << log;
  open_chat_by_phone(app(), "wa-gone", {send + "?phone=15551230001"});
  EXPECT_TRUE(host().scripts("wa-gone").empty());
}

class PageLoadTest : public SecondInstanceTest {
 protected:
  void load(const std::string& label, platform::PageLoadEvent event = platform::PageLoadEvent::finished) {
    host().webviews.at(label).desc.handlers.on_page_load(event, app().services().messaging_origin + "/");
  }
  bool loaded(const std::string& label) {
    return app().states().try_get<Guarded<LoadedWindows>>()->get().labels.contains(label);
  }
};

// A view that loads again, or is closed and built anew, takes nothing until
// its page has finished loading: a route handed over meanwhile would be lost.
TEST_F(PageLoadTest, OnlyAFinishedPageCountsAsLoaded) {
  open_accounts();
  load("wa-a");
  EXPECT_TRUE(loaded("wa-a"));
  handle_second_instance(app(), {"vb", std::string(kRouteArgumentPrefix) + R"(["a","Ann"])"});
  EXPECT_EQ(scripts_with("wa-a", "__ombrelinOpenNotificationTarget"), 1u);

  load("wa-a", platform::PageLoadEvent::started);
  EXPECT_FALSE(loaded("wa-a"));
  handle_second_instance(app(), {"vb", std::string(kRouteArgumentPrefix) + R"(["a","Ann"])"});
  EXPECT_EQ(scripts_with("wa-a", "__ombrelinOpenNotificationTarget"), 1u);
  EXPECT_EQ(pending_routes(), 1u);
  load("wa-a");
  EXPECT_EQ(scripts_with("wa-a", "__ombrelinOpenNotificationTarget"), 2u);
  EXPECT_EQ(pending_routes(), 0u);

  ASSERT_TRUE(host().close_webview("wa-a"));
  ASSERT_TRUE(create_account_window(app(), make_account("a"), true, false));
  EXPECT_FALSE(loaded("wa-a"));
}

// A queued deep link goes to the account that was active when it came, not
// to whichever page happens to finish loading first.
TEST_F(PageLoadTest, AQueuedLinkWaitsForTheAccountThatWasActive) {
  open_accounts();
  set_active("wa-b");
  handle_second_instance(app(), {"vb", kLink});
  EXPECT_EQ(pending_urls().size(), 1u);
  load("wa-a");
  EXPECT_EQ(scripts_with("wa-a", "__ombrelinOpenChatByPhone"), 0u);
  load("wa-b");
  EXPECT_EQ(scripts_with("wa-b", "__ombrelinOpenChatByPhone"), 1u);
  EXPECT_TRUE(pending_urls().empty());

  // A cold-start link names no account: the active account's page takes it.
  queue_pending_navigation(app(), app().services().messaging_origin + "/send?phone=15551230007");
  load("wa-a");
  EXPECT_EQ(pending_urls().size(), 1u);
  load("wa-b");
  EXPECT_EQ(scripts_with("wa-b", "__ombrelinOpenChatByPhone"), 2u);
  EXPECT_TRUE(pending_urls().empty());
}

class FollowupOpenChatTest : public SecondInstanceTest {
 protected:
  Result<json> call(json args, const std::string& label = "wa-a") {
    std::optional<Result<json>> answer;
    platform::Responder resp([&](Result<json> r) { answer = std::move(r); });
    platform::InvokeRequest req{"followup_open_chat", std::move(args), {label, label, "https://x/"}};
    EXPECT_TRUE(commands::invoke_handler(app(), req, resp));
    return answer.value_or(fail(Errc::internal, "no answer"));
  }
};

TEST_F(FollowupOpenChatTest, ArgumentsCallerAndLockAreChecked) {
  open_accounts();
  struct Case {
    json args;
    std::string label;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"accountId", "b"}}, "wa-a", "command followup_open_chat missing required key query"},
      {{{"accountId", "b"}, {"query", 5}}, "wa-a", "invalid args `query` for command `followup_open_chat`"},
      {{{"accountId", "b"}, {"query", "Ann"}}, "wa-content", "forbidden"},
      {{{"accountId", "b"}, {"query", "Ann"}}, "wa-call-1", "forbidden"},
      {{{"accountId", "b"}, {"query", "Ann"}}, "settings", "forbidden"},
      {{{"accountId", " "}, {"query", "Ann"}}, "wa-a", "invalid args"},
      {{{"accountId", "b"}, {"query", " \t"}}, "wa-a", "invalid args"},
      {{{"accountId", "b"}, {"query", std::string(201, 'q')}}, "wa-a", "query too long"},
      {{{"accountId", "zz"}, {"query", "Ann"}}, "wa-a", "unknown account"},
  };
  for (const auto& c : cases) {
    auto r = call(c.args, c.label);
    ASSERT_FALSE(r) << c.args.dump();
    EXPECT_TRUE(r.error().message.starts_with(c.error)) << r.error().message;
  }
  set_locked(true);
  auto locked = call({{"accountId", "b"}, {"query", "Ann"}});
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().message, "locked");
  EXPECT_TRUE(host().scripts("wa-b").empty());

  set_locked(false);
  set_active("wa-a");
  // Only on the user's own click in the page: a page's call alone opens
  // nothing and moves no keyboard.
  auto unasked = call({{"accountId", "b"}, {"query", "Ann"}});
  ASSERT_FALSE(unasked);
  EXPECT_EQ(unasked.error().message, "the chat opens only on the user's click");
  EXPECT_EQ(active(), "wa-a");
  EXPECT_TRUE(host().scripts("wa-b").empty());
  host().user_presses["wa-a"] = 1;
  EXPECT_EQ(call({{"accountId", " b "}, {"query", "  " + std::string(200, 'q') + " "}}).value_or("?"), nullptr);
  EXPECT_EQ(active(), "wa-b");
  ASSERT_EQ(host().scripts("wa-b").size(), 1u);
  EXPECT_TRUE(host().scripts("wa-b")[0].starts_with("(function(){var q=\"" + std::string(200, 'q') + "\";"));
}

// The query comes from another account's page: it stays one string literal.
TEST_F(FollowupOpenChatTest, TheQueryIsEmbeddedAsOneStringLiteral) {
  const std::string hostile = "\");alert(1);//\\\xe2\x80\xa8x\xe2\x80\xa9</script>";
  const std::string script = followup_open_chat_script(hostile);
  EXPECT_TRUE(script.starts_with(R"((function(){var q="\");alert(1);//\\\u2028x\u2029</script>";var n=0;)"))
      << script;
  EXPECT_EQ(script.find("\xe2\x80\xa8"), std::string::npos);
  EXPECT_NE(script.find("if(n<48){n++;setTimeout(attempt,250);}"), std::string::npos);
}

TEST(JsLiteral, QuotesBackslashesAndLineSeparatorsCannotEndTheString) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {R"(a"b)", R"("a\"b")"},
      {R"(\)", R"("\\")"},
      {"x\xe2\x80\xa8y\xe2\x80\xa9z", R"("x\u2028y\u2029z")"},
      {"</script>\n'", "\"</script>\\n'\""},
      {"\xff", "\"\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(js_string_literal(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace vb::windows
