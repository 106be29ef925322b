// Chats opened for the user in the real program, against a messaging page
// that, like the real service, switches conversations only on the user's own
// input (events whose isTrusted is true): the click the account page asks
// for at a chat row must come from the native side as display input. A
// notification route and a whatsapp://send link from a second launch, and a
// follow-up to-do, each open their chat; a link whose phone is no number
// opens nothing; the click is refused outside the view and in a hidden one.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "accounts/accounts_file.h"
#include "fakes/temp_env.h"
#include "program_fixture.h"

namespace vb::e2e {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// Turns the page's trust rule on before anything can click.
constexpr const char* kTrustedOnlyDriver = "window.__fakeWa.setTrustedRowClicksOnly(true);";

class TrustedClickE2E : public ProgramFixture {
 protected:
  // The program signed in, with the accounts "default" (active) and
  // "second", against a page that trusts only the user's own input.
  void start() {
    site_ = driven_messaging_page(cert_, kTrustedOnlyDriver);
    ASSERT_TRUE(site_->running());
    sign_in();
    write_settings(false);
    accounts::AccountsFile file;
    for (const auto& [id, order] : {std::pair{"default", 0u}, std::pair{"second", 1u}}) {
      accounts::Account a;
      a.id = id;
      a.name = std::string("Account ") + id;
      a.order = order;
      file.accounts.push_back(a);
    }
    write_accounts(file);
    start_inspectable({{"messaging_origin", site_->origin()}});
  }

  // notification_click called by an account page: "true", or the error text.
  std::string click_from(const std::string& account, int x, int y) {
    auto r = eval("account:" + account,
                  "window.__VELLUM__.core.invoke('notification_click', {x: " + std::to_string(x) + ", y: " +
                      std::to_string(y) + "}).then((v) => JSON.stringify(v), (e) => String((e && e.message) || e))");
    return r && r->is_string() ? r->get<std::string>() : (r ? r->dump() : r.error().message);
  }

  // Each look into a page starts a driver process and a new inspector
  // session: the log, which costs nothing to read, is waited on first.
  bool chat_opened(const std::string& log_line, const std::string& chat) {
    return wait_for([&] { return log_has(log_line); }, 30s) && wait_for([&] { return open_chat() == chat; }, 10s);
  }

  std::unique_ptr<PageServer> site_;
};

TEST_F(TrustedClickE2E, RoutesLinksAndTodosOpenTheirChatsOnAPageThatTrustsOnlyTheUser) {
  start();
  // The active account's page is loaded and trusts only the user.
  json ready;
  ASSERT_TRUE(wait_for(
      [&] {
        auto r = eval("account:default",
                      "[typeof window.__ombrelinOpenChatByPhone, !!window.__waFollowupTodos, "
                      "window.__fakeWa && window.__fakeWa.ignoredRowClicks()]");
        ready = r ? *r : json(r.error().message);
        return ready == json::parse(R"(["function", true, 0])");
      },
      90s))
      << ready.dump() << report();
  // Its view is shown: a click far off its right edge is refused as
  // outside, no longer as not shown.
  ASSERT_TRUE(wait_account_shown("default", 60s)) << report();
  std::string outside;
  ASSERT_TRUE(wait_for(
      [&] {
        outside = click_from("default", 100000, 10);
        return outside.find("outside") != std::string::npos;
      },
      30s))
      << outside << report();
  // A script's own click on a row switches nothing here.
  auto own = eval("account:default",
                  "(() => { document.querySelector(\"[role='row'][data-id='4915112345678@c.us']\").click();"
                  " return [window.__fakeWa.openChatId(), window.__fakeWa.ignoredRowClicks()]; })()");
  ASSERT_TRUE(own && *own == json::parse(R"([null, 1])")) << (own ? own->dump() : own.error().message);

  // A notification route handed over by a second launch.
  ASSERT_EQ(launch_again({route_argument(R"({"a":"default","t":"Suppliers"})")}), 0)
      << testing::read_file(tmp_ / "second.out");
  EXPECT_TRUE(chat_opened("js: toast-route: opened target via chat list", "120363000000000001@g.us")) << log_text();

  // A whatsapp://send link, its scheme and names in capitals.
  ASSERT_EQ(launch_again({"WHATSAPP://SEND?PHONE=%2B1+555+123+0001"}), 0) << testing::read_file(tmp_ / "second.out");
  EXPECT_TRUE(chat_opened("js: deep link: open by phone row", "15551230001@c.us")) << log_text();

  // The page never fell back to a click of its own.
  auto ignored = eval("account:default", "window.__fakeWa.ignoredRowClicks()");
  EXPECT_TRUE(ignored && *ignored == 1) << (ignored ? ignored->dump() : ignored.error().message);

  // A phone that is no number opens nothing: before, its one digit picked
  // the group whose id holds a "1".
  ASSERT_EQ(launch_again({"whatsapp://send?phone=javascript:alert(1)"}), 0);
  EXPECT_TRUE(wait_for([&] { return log_has("deep link phone rejected: \"javascript:alert(1)\"\n"); }, 20s))
      << log_text();
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(open_chat(), "15551230001@c.us");

  // A follow-up to-do's chat, opened from the to-do.
  auto todo = eval("account:default",
                   "window.__waFollowupTodos.internals.openChatByCustomerKey('+4915112345678', 'Lena Berger', "
                   "'default', '')");
  ASSERT_TRUE(todo && *todo == true) << (todo ? todo->dump() : todo.error().message) << log_text();
  EXPECT_TRUE(wait_for([&] { return open_chat() == "4915112345678@c.us"; }, 30s)) << log_text();

  // The click is refused, as an error, in an account view that is not shown.
  const auto hidden = click_from("second", 10, 10);
  EXPECT_NE(hidden.find("not shown"), std::string::npos) << hidden;
  EXPECT_TRUE(running()) << program_output();
}

}  // namespace
}  // namespace vb::e2e
