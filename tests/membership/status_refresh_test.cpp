// The status refresh and the silent re-login against the loopback cloud API,
// the focus gate with the hand-moved clock, and the rule that a refresh never
// undoes a sign-in or sign-out that happened while it was on the network.
#include "membership/status_refresh.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "membership/cloud_fixture.h"
#include "membership/sign_in.h"
#include "windows/account_views.h"
#include "windows/window_events.h"

namespace vb::membership {
namespace {

using json = nlohmann::json;
using testing::CloudTest;
using testing::make_account;
using vb::testing::FakeCloudApi;

class StatusRefreshTest : public CloudTest {};

TEST_F(StatusRefreshTest, CopiesTheAccountStatusAndPublishesIt) {
  auto live = live_session();
  live.hide_online_support_menu = false;
  set_session(live);
  write_accounts({make_account("a")});
  ASSERT_TRUE(windows::create_account_window(app(), make_account("a"), true, false));

  // "user" holds the fields: its email replaces the stored one as it is.
  api_.script("GET", "/api/user/status",
               FakeCloudApi::Reply::json(200, {{"user", {{"email", " Other@X.io "}, {"hide_online_support_menu", true}}}}));
  auto r = call("membership_status", {{"refresh", true}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ((*r)["email"], " Other@X.io ");
  EXPECT_EQ(session().email, " Other@X.io ");
  EXPECT_TRUE(session().hide_online_support_menu);
  EXPECT_EQ(load_membership_auth(app()), session());
  const auto req = api_.calls_to("/api/user/status").at(0);
  EXPECT_EQ(req.target, "/api/user/status?email=user%40example.test");
  EXPECT_EQ(req.header("X-Device-Id"), accounts::load_accounts(app()).accounts[0].seat_device_id);

  // A null "user": the email stays, the flag clears. The pages hear of each
  // refresh after the window-step pause.
  api_.script("GET", "/api/user/status", FakeCloudApi::Reply::json(200, {{"user", nullptr}, {"email", "top@x.io"}}));
  ASSERT_TRUE(call("membership_status", {{"refresh", true}}));
  EXPECT_EQ(session().email, " Other@X.io ");
  EXPECT_FALSE(session().hide_online_support_menu);
  ASSERT_TRUE(pump_until([&] { return membership_scripts("wa-a").size() == 2; }));
  EXPECT_NE(membership_scripts("wa-a")[1].find("\"hideOnlineSupportMenu\":false,\"loggedIn\":true"),
            std::string::npos);

  // Without refresh (absent or null): from memory, no request.
  api_.clear_calls();
  for (const json& args : {json::object(), json{{"refresh", nullptr}}, json{{"refresh", false}}}) {
    auto m = call("membership_status", args);
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)["logged_in"], true);
  }
  EXPECT_TRUE(api_.calls().empty());
  EXPECT_EQ(call("membership_status", {{"refresh", true}}, "wa-a").error().message, "forbidden");
}

TEST_F(StatusRefreshTest, ARefusedTokenSignsInAgainOnceAndRetriesOnce) {
  auto live = live_session("user@example.test", "pw");
  set_session(live);
  ASSERT_TRUE(save_membership_auth(app(), live));
  api_.end_sessions();

  // The re-login's token is trimmed, its refresh token kept as sent.
  api_.script("POST", "/api/auth/login",
              FakeCloudApi::Reply::json(200, {{"token", "  fresh  "}, {"refresh_token", " rt "}}));
  api_.script("GET", "/api/user/status", FakeCloudApi::Reply::json(401, {{"message", "whatever"}}));
  api_.script("GET", "/api/user/status", FakeCloudApi::Reply::json(200, {{"user", {{"email", "user@example.test"}}}}));
  auto r = call("membership_status", {{"refresh", true}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(api_.calls_to("/api/auth/login").size(), 1u);
  const auto statuses = api_.calls_to("/api/user/status");
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[1].header("Authorization"), "Bearer fresh");
  EXPECT_EQ(api_.calls_to("/api/auth/login")[0].json()["password"], "pw");
  EXPECT_EQ(session().token, "fresh");
  EXPECT_EQ(session().refresh_token, " rt ");
  EXPECT_NE(app_.log_text().find("membership: status auth error \u2192 reauth (HTTP 401: whatever)"),
            std::string::npos);

  // 403 without an auth marker: no re-login, the error as it came.
  api_.clear_calls();
  api_.script("GET", "/api/user/status", FakeCloudApi::Reply::json(403, {{"message", "plan expired"}}));
  auto denied = call("membership_status", {{"refresh", true}});
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message, "HTTP 403: plan expired");
  EXPECT_TRUE(api_.calls_to("/api/auth/login").empty());

  // The re-login works but the second status request fails: the new token
  // is dropped, in memory and on disk; no second re-login.
  const auto before = session();
  ASSERT_TRUE(save_membership_auth(app(), before));
  api_.clear_calls();
  api_.script("GET", "/api/user/status", FakeCloudApi::Reply::json(401, {{"message", "x"}}));
  api_.script("GET", "/api/user/status", FakeCloudApi::Reply::json(401, {{"message", "again"}}));
  auto twice = call("membership_status", {{"refresh", true}});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, "HTTP 401: again");
  EXPECT_EQ(api_.calls_to("/api/auth/login").size(), 1u);
  EXPECT_EQ(session(), before);
  EXPECT_EQ(load_membership_auth(app()), before);
  EXPECT_TRUE(has_cloud_session(app()));

  // Without a stored password nobody can sign in again.
  auto no_password = before;
  no_password.password.clear();
  set_session(no_password);
  api_.script("GET", "/api/user/status", FakeCloudApi::Reply::json(401, {{"message", "x"}}));
  auto expired = call("membership_status", {{"refresh", true}});
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().message, kSessionExpired);
  EXPECT_TRUE(has_cloud_session(app()));
}

TEST_F(StatusRefreshTest, ARefreshThatReturnsAfterTheSignOutChangesNothing) {
  write_accounts({make_account("a")});
  ASSERT_TRUE(windows::create_account_window(app(), make_account("a"), true, false));
  auto live = live_session();
  set_session(live);
  ASSERT_TRUE(save_membership_auth(app(), live));
  api_.script("GET", "/api/user/status",
              FakeCloudApi::Reply{200, json{{"user", {{"email", "user@example.test"}}}}.dump(), "application/json",
                                  std::chrono::milliseconds(800)});

  std::optional<Result<platform::Reply>> refreshed;
  std::thread refresher([&] { refreshed = call("membership_status", {{"refresh", true}}); });
  ASSERT_TRUE(pump_until([&] { return api_.calls_to("/api/user/status").size() == 1; }));
  ASSERT_TRUE(call("membership_logout"));
  refresher.join();
  ASSERT_TRUE(refreshed && *refreshed) << refreshed->error().message;
  EXPECT_EQ((**refreshed)["logged_in"], false);

  // Signed out it stays: memory, file, credential store and pages.
  EXPECT_FALSE(has_cloud_session(app()));
  EXPECT_EQ(load_membership_auth(app()).token, "");
  EXPECT_TRUE(app_.store().entries().empty());
  settle_window_steps();
  const auto scripts = membership_scripts("wa-a");
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0].find("loggedIn:false"), std::string::npos);
}

TEST_F(StatusRefreshTest, FocusStartsARefreshAtMostOnceEveryNinetySecondsOfWallClock) {
  std::atomic<int> refreshes{0};
  app().hooks().refresh_membership_status = [&](App&) -> Status {
    ++refreshes;
    return {};
  };
  auto wait_for = [&](int n) { return pump_until([&] { return refreshes.load() == n; }, std::chrono::seconds(2)); };
  set_session(live_session());

  windows::start_focus_refresh(app());
  ASSERT_TRUE(wait_for(1));
  clock_->advance(std::chrono::seconds(89));
  windows::start_focus_refresh(app());
  clock_->advance(std::chrono::seconds(1));
  windows::start_focus_refresh(app());
  ASSERT_TRUE(wait_for(2));

  // A successful refresh holds the next focus refresh back too.
  clock_->advance(std::chrono::seconds(200));
  ASSERT_TRUE(call("membership_status", {{"refresh", true}}));
  const auto refreshed_at = clock_->now_unix_ms();
  clock_->advance(std::chrono::seconds(60));
  windows::start_focus_refresh(app());
  EXPECT_FALSE(wait_for(3));

  // The clock set back an hour: nothing until it passes the mark by 90 s.
  clock_->set_now(refreshed_at - 3'600'000);
  windows::start_focus_refresh(app());
  clock_->set_now(refreshed_at + 89'999);
  windows::start_focus_refresh(app());
  EXPECT_FALSE(wait_for(3));
  clock_->set_now(refreshed_at + 90'000);
  windows::start_focus_refresh(app());
  ASSERT_TRUE(wait_for(3));

  // Without a session (an empty email counts) focus starts nothing.
  auto no_email = session();
  no_email.email.clear();
  set_session(no_email);
  clock_->advance(std::chrono::seconds(500));
  windows::start_focus_refresh(app());
  EXPECT_FALSE(wait_for(4));
  settle_window_steps();
}

}  // namespace
}  // namespace vb::membership
