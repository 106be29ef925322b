// Account pages at rest in the real program: a hidden account's page runs
// no periodic pass, and its unread count still reaches the tray from the
// page's own change (the service's unread badge and title), with no pass
// looking for it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "accounts/accounts_file.h"
#include "program_fixture.h"
#include "session_bus.h"

namespace vb::e2e {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

class IdlePagesE2E : public ProgramFixture {};

TEST_F(IdlePagesE2E, AHiddenAccountsUnreadCountReachesTheTrayFromThePagesOwnChange) {
  auto site = driven_messaging_page(cert_, "");
  ASSERT_TRUE(site->running());
  sign_in();
  write_settings(true);
  accounts::AccountsFile file;
  file.accounts.clear();
  for (const std::string id : {"default", "second"}) {
    accounts::Account a;
    a.id = id;
    a.name = "Account " + id;
    a.order = static_cast<std::uint32_t>(file.accounts.size());
    file.accounts.push_back(a);
  }
  write_accounts(file);
  start_inspectable({{"messaging_origin", site->origin()},
                     {"messaging_tls_certificate", cert_.cert.string()},
                     {"cloud_api_base", "https://127.0.0.1:9"}});
  ASSERT_TRUE(wait_account_shown("default", 60s)) << report();

  // Each fake page starts with two chats, 2 and 1 unread.
  ASSERT_TRUE(wait_for([&] { return log_has("unread: total 6\n"); }, 90s)) << report();
  const auto title = [&] { return tray_title_of(pid_).value_or(""); };
  EXPECT_TRUE(wait_for([&] { return title().find("'6 条未读 \u2014 Vellumbrook'") != std::string::npos; }, 20s))
      << title();

  // The second account's page is hidden, and a pass registered there does
  // not run while it stays so.
  const std::string spy =
      "(window.__e2ePasses = 0, window.__ombrelinEveryShown(() => { window.__e2ePasses += 1; }, 100), "
      "document.visibilityState)";
  auto state = eval("account:second", spy);
  ASSERT_TRUE(state) << state.error().message << report();
  ASSERT_EQ(*state, json("hidden"));

  // A message arrives in the hidden page: the service's badge and title
  // change, and the total follows.
  ASSERT_EQ(act_in("account:second", "window.__fakeWa.setUnread('15551230001@c.us', 7);"), "");
  EXPECT_TRUE(wait_for([&] { return log_has("unread: total 11\n"); }, 30s)) << report();
  EXPECT_TRUE(wait_for([&] { return title().find("'11 条未读 \u2014 Vellumbrook'") != std::string::npos; }, 10s))
      << title();
  const auto after = eval("account:second", "[document.visibilityState, window.__e2ePasses]");
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_EQ(*after, json::parse(R"(["hidden", 0])")) << "no periodic pass ran in the hidden page";
  EXPECT_TRUE(running()) << program_output();
}

}  // namespace
}  // namespace vb::e2e
