/*
 * Tests the ways a launch can point at a chat. Table tests cover picking a usable argument from
 * the command line, turning a deep link into a web address and reducing a phone number to its
 * digits. The LaunchRoutesTest cases follow a route further: it is queued for an account, waits
 * until that account's page has loaded and the app is unlocked, and then goes to the page as a
 * script while the account comes forward. The queues live in the app's shared state, which the
 * fixture reads directly.
 */
#include "windows/launch_routes.h"

#include "lock/lock_actions.h"
#include "windows/account_views.h"
#include "window_fixture.h"

namespace vb::windows {
namespace {

using testing::make_account;
using testing::WindowTest;
using Route = std::pair<std::string, NotificationRoute>;

const std::string kPrefix(kRouteArgumentPrefix);

TEST(ParseRouteArgument, TakesTheFirstValidArgument) {
  const Route acct_ann{"acct-1", {"Ann", "", "", ""}};
  struct Case {
    std::vector<std::string> args;
    std::optional<Route> want;
  };
  // Escapes are undone before the text is read as JSON, so %22x+y%41%61%22 becomes the string
  // x+yAa. The value is an object or an array of up to five strings, account id first, and fields
  // left out stay empty. A cut-off escape, bytes that are not UTF-8, a repeated key, a null
  // account, a sixth element or trailing text spoils that argument but not the scan.
  const std::vector<Case> cases = {
      {{"vb", kPrefix + "%7B%22a%22%3A%22acct-1%22%2C%22t%22%3A%22Ann%22%7D"}, acct_ann},
      {{kPrefix + "%5B%22acct-1%22%2C%22Ann%22%5D"}, acct_ann},
      // Unescaped bytes are copied as they stand.
      {{kPrefix + R"(["acct-1","Ann"])"}, acct_ann},
      {{kPrefix + R"(["a","t","c","m","x"])"}, Route{"a", {"t", "c", "m", "x"}}},
      // A plus sign stays; escapes take both letter cases.
      {{kPrefix + "%7B%22a%22:%22x+y%41%61%22%7d"}, Route{"x+yAa", {}}},
      // White space around the value; other keys skipped; empty account id.
      {{kPrefix + "%20%09{\"z\":[1],\"t\":\"T\"}%0D%0A"}, Route{"", {"T", "", "", ""}}},
      // Invalid ones are skipped and the scan goes on.
      {{kPrefix + "%7", kPrefix + "%7G", kPrefix + "{\"a\":\"%FF\"}", kPrefix + R"({"a":"1","a":"2"})",
        kPrefix + R"({"a":null})", kPrefix + R"(["a","t","c","m","x","y"])", kPrefix + R"("acct")",
        kPrefix + R"({} x)", kPrefix + "[1]", kPrefix, "Ombrelin:route?[]", kPrefix + R"(["later"])"},
       Route{"later", {}}},
      {{"vb", kPrefix, kPrefix + "%", kPrefix + "{\"t\":\"\\ud800\"}"}, std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(parse_route_argument(cases[i].args), cases[i].want) << i;
}

TEST(DeepLink, FoundAndConvertedWithTheSchemeInAnyCase) {
  // The first match is returned as typed, capital included. The scheme must open the argument and
  // be followed by two slashes.
  EXPECT_EQ(find_deep_link_argument({"vb", "--minimized", "Whatsapp://send?phone=1", "whatsapp://send"}),
            "Whatsapp://send?phone=1");
  EXPECT_EQ(find_deep_link_argument({"vb", "whatsapp:/", "xwhatsapp://send"}), std::nullopt);

  const config::ServiceConfig services;
  const std::string send = services.messaging_origin + "/send";
  // The text before the digits has 22 characters, so 2026 digits bring the link to exactly 2048,
  // the longest accepted. The case with one digit more gets no address.
  const std::string long_tail(2048 - std::string("whatsapp://send?phone=").size(), '1');
  struct Case {
    std::string link;
    std::optional<std::string> want;
  };
  // Parameter names are matched in any letter case but keep their spelling and order; source,
  // phonex and empty parameters drop out. Values are copied untouched, so b=c keeps its second
  // equals sign and %20 stays escaped.
  const std::vector<Case> cases = {
      {"whatsapp://send?phone=123&text=hi%20there&source=x", send + "?phone=123&text=hi%20there"},
      {"WHATSAPP://SEND/?Phone=1", send + "?Phone=1"},
      {"WhatsApp://Send?&&type=a&&BODY=b=c&phonex=2&phone", send + "?type=a&BODY=b=c&phone"},
      {"whatsapp://send", send},
      {"whatsapp://send/?", send},
      {"whatsapp://send?phone=" + long_tail, send + "?phone=" + long_tail},
      {"whatsapp://send?phone=" + long_tail + "1", std::nullopt},
      {"Whatsapp://send?phone=1", send + "?phone=1"},
      {"wHaTsApP://SEND?PHONE=15551230001", send + "?PHONE=15551230001"},
      {"whatsapq://send?phone=1", std::nullopt},
      {"whatsapp://chat?code=x", std::nullopt},
      {"whatsapp://", std::nullopt},
      {"whatsapp:///send", std::nullopt},
      {"whatsapp://send//", std::nullopt},
      {"whatsapp://sendx?phone=1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(deep_link_to_web_url(services, c.link), c.want) << c.link;
}

TEST(DeepLink, APhoneIsFiveToFifteenDigitsWithSeparatorsAndOneLeadingPlus) {
  struct Case {
    std::string phone;
    std::optional<std::string> want;
  };
  // Separators are dropped before the digits are counted, and a plus may follow other separators
  // as long as no digit comes before it. The case with a zero byte passes its length, or the
  // string would end there; its literal is split so that the digits after \0 are not read as part
  // of the escape.
  const std::vector<Case> cases = {
      {"15551230001", "15551230001"},
      {"+1 555 123 0001", "15551230001"},
      {"+49 (151) 123-45678", "4915112345678"},
      {" ( +44 ) 7700.900123 ", "447700900123"},
      {"12345", "12345"},
      {"123456789012345", "123456789012345"},
      {"1234", std::nullopt},
      {"1234567890123456", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++15551230001", std::nullopt},
      {"1555+1230001", std::nullopt},
      {"15551230001x", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"<b>15551230001</b>", std::nullopt},
      {std::string("15551230\0" "001", 12), std::nullopt},
      {"\xef\xbc\x91\xef\xbc\x95\xef\xbc\x95\xef\xbc\x95\xef\xbc\x91", std::nullopt},  // full-width digits
  };
  for (const auto& c : cases) EXPECT_EQ(phone_link_digits(c.phone), c.want) << c.phone;
}

class LaunchRoutesTest : public WindowTest {
 protected:
  std::vector<std::string> pending_urls() {
    std::vector<std::string> out;
    for (const auto& e : app().states().try_get<Guarded<PendingNavigations>>()->get().entries) out.push_back(e.url);
    return out;
  }
  std::vector<Route> pending_routes() {
    return app().states().try_get<Guarded<PendingNotificationRoutes>>()->get().routes;
  }
  // Leaves both pages open but not marked as loaded, so a route stays queued until a test calls
  // mark_loaded.
  void open_accounts() {
    set_session(true);
    set_locked(false);
    write_accounts({make_account("a"), make_account("b", 1)});
    for (const auto& id : {"a", "b"}) ASSERT_TRUE(create_account_window(app(), make_account(id), true, false));
  }
};

TEST_F(LaunchRoutesTest, TheNinthDeepLinkPushesOutTheOldest) {
  // The queue holds eight entries: u9 makes u1 fall out, and the rest keep their order.
  for (int i = 1; i <= 9; ++i) queue_pending_navigation(app(), "u" + std::to_string(i));
  EXPECT_EQ(pending_urls(), (std::vector<std::string>{"u2", "u3", "u4", "u5", "u6", "u7", "u8", "u9"}));
}

TEST_F(LaunchRoutesTest, ARouteWaitsUntilItsPageHasLoaded) {
  open_accounts();
  queue_notification_route(app(), "a", {"Ann", "", "", ""});
  EXPECT_EQ(pending_routes().size(), 1u);
  EXPECT_TRUE(route_scripts("wa-a").empty());
}

TEST_F(LaunchRoutesTest, ALoadedPageGetsItsRoutesAndItsAccountComesForward) {
  open_accounts();
  queue_notification_route(app(), "a", {"A1", "", "", ""});
  queue_notification_route(app(), "b", {"B", "", "", ""});
  queue_notification_route(app(), "a", {"A2", "", "", ""});
  mark_loaded("wa-a");
  // Queueing this route sets off the delivery of everything waiting for account a, the two earlier
  // routes included; the one for b stays behind.
  queue_notification_route(app(), "a", {"A3", "1@c.us", "m\"1", "hi"});

  EXPECT_EQ(active(), "wa-a");
  EXPECT_TRUE(window_visible("shell"));
  // Taken out by moving the queue's last entry into the gap: A1, A3, A2.
  const auto scripts = route_scripts("wa-a");
  ASSERT_EQ(scripts.size(), 3u);
  EXPECT_NE(scripts[0].find(R"({"chatTitle":"A1","chatId":"","messageId":"","messageText":""})"),
            std::string::npos);
  EXPECT_NE(scripts[1].find(R"({"chatTitle":"A3","chatId":"1@c.us","messageId":"m\"1","messageText":"hi"})"),
            std::string::npos);
  EXPECT_NE(scripts[2].find(R"("chatTitle":"A2")"), std::string::npos);
  EXPECT_NE(scripts[0].find(R"(invoke('activate_notification_window',{accountId:"a"}))"), std::string::npos);
  EXPECT_EQ(pending_routes(), (std::vector<Route>{{"b", {"B", "", "", ""}}}));
  EXPECT_TRUE(route_scripts("wa-b").empty());
}

TEST_F(LaunchRoutesTest, WhileLockedTheLockWindowShowsInsteadOfTheChats) {
  open_accounts();
  set_locked(true);
  mark_loaded("wa-b");
  queue_notification_route(app(), "b", {"B", "", "", ""});
  EXPECT_TRUE(window_visible("lock"));
  EXPECT_FALSE(window_visible("shell"));
  // The hidden page opens nothing while locked; the unlock delivers.
  EXPECT_TRUE(route_scripts("wa-b").empty());
  EXPECT_EQ(pending_routes().size(), 1u);
  // Releasing the lock is enough to deliver the waiting route; nothing new has to be queued.
  lock::release_app_lock(app());
  EXPECT_EQ(route_scripts("wa-b").size(), 1u);
  EXPECT_TRUE(pending_routes().empty());
}

TEST_F(LaunchRoutesTest, AnUndeliverableRouteIsLoggedAndDroppedWhenItsViewIsGone) {
  open_accounts();
  mark_loaded("wa-a");
  // Marked as loaded although no such view was created, so the route for it is not held back to
  // wait for a load.
  mark_loaded("wa-gone");
  // Makes evaluation in wa-a fail. The account still comes forward, and the failed route is not
  // put back, as the empty queue at the end shows.
  host().eval_failures.insert("wa-a");
  queue_notification_route(app(), "a", {"A", "", "", ""});
  EXPECT_NE(app_.log_text().find("native toast chat routing failed: "), std::string::npos);
  EXPECT_EQ(active(), "wa-a");
  queue_notification_route(app(), "gone", {"G", "", "", ""});
  EXPECT_TRUE(pending_routes().empty());
}

}  // namespace
}  // namespace vb::windows
