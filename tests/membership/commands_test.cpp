/*
 * Calls the command that changes the cloud API address through the real dispatcher and follows the
 * effect into the shared session, the keyring and the session file. The central rule is that
 * tokens belong to the origin that issued them: they survive another spelling of the same origin
 * and are dropped for a different one. The remaining tests cover refusals, which change nothing,
 * and failures while saving or locking.
 */
#include "membership/commands.h"

#include <gtest/gtest.h>

#include "commands/dispatcher.h"
#include "fakes/test_app.h"
#include "membership/session_fixtures.h"
#include "membership/session.h"

namespace vb::membership {
namespace {

using json = nlohmann::json;
using vb::testing::TestApp;

using testing::cloud_test_services;
using testing::secret_key;

class SetApiBaseTest : public ::testing::Test {
 protected:
  SetApiBaseTest() {
    state_ = std::make_shared<MembershipState>(signed_in_);
    app_.app().states().manage<MembershipState>(state_);
  }

  Result<json> call(json args, const std::string& label = "settings") {
    // The responder writes to this local, so the handler must answer before the call returns. If
    // it never does, the caller gets the "no answer" error instead of an empty optional.
    std::optional<Result<json>> answer;
    platform::Responder resp([&](Result<json> r) { answer = std::move(r); });
    platform::InvokeRequest req{"membership_set_api_base", std::move(args), {label, label, "vb://local/"}};
    EXPECT_TRUE(commands::invoke_handler(app_.app(), req, resp));
    return answer.value_or(fail(Errc::internal, "no answer"));
  }
  Result<json> set(const std::string& base) { return call({{"apiBase", base}}); }
  MembershipAuth session() const { return state_->get(); }

  // The state starts from a copy of this value, so it stays a fixed reference for checking that
  // nothing changed.
  MembershipAuth signed_in_{"https://cloud.test", "u@x.io", "pw", "tok", "rt", false};
  TestApp app_{cloud_test_services()};
  std::shared_ptr<MembershipState> state_;
};

TEST_F(SetApiBaseTest, StoresTheTrimmedBaseAndKeepsTokensOfTheSameOrigin) {
  ASSERT_EQ(set("  HTTPS://Cloud.test:443//  "), Result<json>(nullptr));
  // Only spaces and trailing slashes are removed from the stored text. For the origin check,
  // letter case and the default port 443 make no difference, so the tokens stay.
  EXPECT_EQ(session().api_base, "HTTPS://Cloud.test:443");
  EXPECT_EQ(session().token, "tok");
  EXPECT_EQ(load_membership_auth(app_.app()), session());

  // "///" is stored as the empty text, which means the built-in origin.
  ASSERT_EQ(set("///"), Result<json>(nullptr));
  EXPECT_EQ(session().api_base, "");
  EXPECT_EQ(session().token, "tok");
  // The stored text is empty, but the status reports the built-in address in its place.
  EXPECT_EQ(session_status(app_.app(), session()).api_base, "https://cloud.test");
}

TEST_F(SetApiBaseTest, AnotherOriginDropsTheTokensItDidNotIssue) {
  ASSERT_EQ(set("http://127.0.0.1:8443/"), Result<json>(nullptr));
  // Email and password are kept while both tokens are emptied, so there is no cloud session until
  // the next sign-in.
  EXPECT_EQ(session(), (MembershipAuth{"http://127.0.0.1:8443", "u@x.io", "pw", "", "", false}));
  EXPECT_FALSE(has_cloud_session(app_.app()));
  EXPECT_EQ(app_.store().entries(), (std::map<secrets::SecretKey, std::string>{{secret_key("password"), "pw"}}));
  EXPECT_EQ(load_membership_auth(app_.app()), session());
}

TEST_F(SetApiBaseTest, RefusesPlainHttpAndWrongCallersWithoutChange) {
  for (const char* bad : {"http://cloud.test", "http://evil.example/api", "cloud.test", "ftp://cloud.test"}) {
    auto r = set(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, "the cloud API address must use https (plain http only for a loopback address)");
  }
  // The address itself is acceptable; the call is refused because its label is not the settings
  // window.
  auto forbidden = call({{"apiBase", "https://other.test"}}, "wa-a");
  ASSERT_FALSE(forbidden);
  EXPECT_EQ(forbidden.error().message, "forbidden");
  auto missing = call(json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "command membership_set_api_base missing required key apiBase");
  EXPECT_EQ(session(), signed_in_);
  // No file exists because every call was refused before anything was saved.
  EXPECT_FALSE(std::filesystem::exists(app_.data_dir() / "membership_auth.json"));
}

TEST_F(SetApiBaseTest, ReportsAPoisonedSessionAndAFailedSave) {
  // With the keyring down the save fails, yet the new address is already in the session: memory is
  // changed before saving and is not rolled back.
  app_.store().set_unavailable(true);
  auto unsaved = set("https://other.test");
  ASSERT_FALSE(unsaved);
  EXPECT_EQ(unsaved.error().message, "the system keyring could not be reached: test");
  EXPECT_EQ(session().api_base, "https://other.test");  // kept in memory

  // An exception thrown while the state is held poisons it, and the next command reports that as
  // an error instead of using a half-changed session.
  EXPECT_THROW((void)state_->with([](MembershipAuth&) -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  auto poisoned = set("https://third.test");
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error().message, "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace vb::membership
