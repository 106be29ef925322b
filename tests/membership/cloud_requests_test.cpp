// The cloud request functions against the loopback fake of the cloud API.
#include <gtest/gtest.h>

#include "fakes/fake_cloud_api.h"
#include "fakes/test_app.h"
#include "membership/cloud_api.h"

namespace vb::membership {
namespace {

using vb::testing::FakeCloudApi;
using vb::testing::TestApp;

// Each test gets its own service on loopback and its own app, so scripted replies and recorded
// calls do not carry over. The tests script one reply for each request that needs a particular
// answer.
class CloudRequestTest : public ::testing::Test {
 protected:
  // The extra slash makes each request also depend on join_api_url trimming the base.
  std::string url(const std::string& path) const { return join_api_url(api_.base_url() + "/", path); }

  FakeCloudApi api_;
  TestApp app_;
};

TEST_F(CloudRequestTest, GetSendsTheCallersHeadersAndAcceptsJson) {
  // The reply is scripted for the bare path, while the request below adds a query after the join.
  // The recorded target still has %40, so the query is sent as written and not encoded twice.
  api_.script("GET", "/api/user/status",
              FakeCloudApi::Reply::json(200, {{"success", true}, {"user", {{"email", "u@x.io"}}}}));
  auto r = cloud_get_json(app_.app(), url("user/status") + "?email=u%40x.io",
                          {{"Authorization", "Bearer tok"},
                           {"X-Device-Type", "windows"},
                           {"X-Device-Id", "dev-1"},
                           {"Content-Type", "application/json"},
                           {"accept", "text/plain"}});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ((*r)["user"]["email"], "u@x.io");

  const auto call = api_.calls().at(0);
  EXPECT_EQ(call.method, "GET");
  EXPECT_EQ(call.target, "/api/user/status?email=u%40x.io");
  EXPECT_EQ(call.header("Authorization"), "Bearer tok");
  EXPECT_EQ(call.header("X-Device-Type"), "windows");
  EXPECT_EQ(call.header("X-Device-Id"), "dev-1");
  EXPECT_EQ(call.header("Content-Type"), "application/json");
  // The caller passed a lower-case "accept" asking for text/plain. It has to be replaced, not
  // joined by a second header, so header names are matched without regard to case.
  EXPECT_EQ(call.header_count("Accept"), 1u);
  EXPECT_EQ(call.header("Accept"), "application/json");
  EXPECT_EQ(call.header("User-Agent"), http::kUserAgent);
  EXPECT_EQ(call.body, "");
}

TEST_F(CloudRequestTest, PostWritesSortedCompactBodiesAndReturnsEveryStatus) {
  api_.script("POST", "/api/session/logout", FakeCloudApi::Reply::json(404, {{"message", "no route"}}));
  // The keys are deliberately out of order at both levels, and the inner list mixes an integer, a
  // null and a fraction. The exact text expected below depends on sorted keys, no spaces and
  // unescaped UTF-8.
  const json body = {{"z", 1}, {"device_type", "windows"}, {"a", {{"c", "é"}, {"b", {1, nullptr, 2.5}}}}};
  auto r = cloud_post_json(app_.app(), url("session/logout"), {{"Authorization", "Bearer tok"}}, body);
  ASSERT_TRUE(r) << r.error().text;
  // The plain POST counts any answer that arrived as a success, even a 404, and leaves judging the
  // status to its caller.
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, (json{{"message", "no route"}}));

  const auto call = api_.calls().at(0);
  EXPECT_EQ(call.method, "POST");
  EXPECT_EQ(call.body, R"({"a":{"b":[1,null,2.5],"c":"é"},"device_type":"windows","z":1})");
  EXPECT_EQ(call.header("Content-Type"), "application/json");
  EXPECT_EQ(call.header("Accept"), "application/json");
  EXPECT_EQ(call.header("Authorization"), "Bearer tok");

  // Scripted a second time for the checked variant, which turns the same 404 into an error. The
  // error_code stays empty because the answer has none.
  api_.script("POST", "/api/session/logout", FakeCloudApi::Reply::json(404, {{"message", "no route"}}));
  auto checked = post_json_checked(app_.app(), url("session/logout"), {}, json::object());
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), (CloudError{"HTTP 404: no route", 404, "", "no route"}));
}

TEST_F(CloudRequestTest, AnswersThatAreNotJsonAndServerErrors) {
  struct Case {
    FakeCloudApi::Reply reply;
    std::optional<json> value;  // success value, or
    std::string error;          // the error text
  };
  // A body that does not parse is wrapped under "raw", whatever its content type. In the last row
  // the text after the object spoils the parse, so "busy" is never found as a message and the
  // error falls back to "request failed". The 201 row shows that success is not limited to 200.
  const Case cases[] = {
      {{200, "", "text/plain"}, json{{"raw", ""}}, ""},
      {{200, "plain words", "text/plain"}, json{{"raw", "plain words"}}, ""},
      {{201, "[1,2]"}, json{1, 2}, ""},
      {FakeCloudApi::Reply::json(500, {{"error_code", "E_DB"}, {"message", ""}}), std::nullopt, "E_DB: "},
      {FakeCloudApi::Reply::json(500, {{"error_code", ""}, {"message", "db down"}}), std::nullopt, "HTTP 500: db down"},
      {{502, "<html><body>Bad gateway</body></html>", "text/html"}, std::nullopt, "HTTP 502: request failed"},
      {{503, "{\"message\": \"busy\"} trailing", "application/json"}, std::nullopt, "HTTP 503: request failed"},
  };
  // Each reply is served once to the GET and once to the checked POST, which must agree on the
  // value or the error text.
  for (const auto& c : cases) {
    api_.script("GET", "/api/user/status", c.reply);
    auto got = cloud_get_json(app_.app(), url("user/status"), {});
    api_.script("POST", "/api/auth/register", c.reply);
    auto posted = post_json_checked(app_.app(), url("auth/register"), {}, json::object());
    if (c.value) {
      ASSERT_TRUE(got && posted) << c.reply.body;
      EXPECT_EQ(*got, *c.value);
      EXPECT_EQ(*posted, *c.value);
    } else {
      // Fails if either call succeeded, so error() below is read only from failed results.
      ASSERT_FALSE(got || posted) << c.reply.body;
      EXPECT_EQ(got.error().text, c.error);
      EXPECT_EQ(posted.error().text, c.error);
      EXPECT_EQ(got.error().status, c.reply.status);
    }
  }
}

TEST_F(CloudRequestTest, TransportAndReadFailuresKeepTheirPrefixes) {
  FakeCloudApi::Reply dropped{200, R"({"success":true})"};
  // The status line says 200 but the body never arrives whole. The result must be a failure with
  // status 0, not 200, so that callers can tell it from an answer of the service.
  dropped.drop_body = true;
  api_.script("GET", "/api/user/status", dropped);
  auto lost = cloud_get_json(app_.app(), url("user/status"), {});
  ASSERT_FALSE(lost);
  EXPECT_TRUE(lost.error().text.starts_with("read failed: ")) << lost.error().text;
  EXPECT_EQ(lost.error().status, 0);

  std::string closed_base;
  {
    // Lives only for this block: once it is destroyed, its loopback address is left with nothing
    // listening, and the connection is refused.
    FakeCloudApi gone;
    closed_base = gone.base_url();
  }
  auto refused = cloud_post_json(app_.app(), join_api_url(closed_base, "auth/login"), {}, json::object());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text.starts_with("request failed: ")) << refused.error().text;
  // A refused connection says nothing about the session, so it must not look like a rejected
  // token.
  EXPECT_FALSE(is_auth_error(refused.error()));

  // Plain http to anything but a loopback address is never sent.
  auto insecure = cloud_get_json(app_.app(), "http://cloud.example.invalid/api/user/status", {{"Authorization", "Bearer tok"}});
  ASSERT_FALSE(insecure);
  // The refusal uses the same prefix as a failed connection, so callers handle both alike. The
  // .invalid domain is reserved and never resolves, so even a request that slipped through would
  // find no host.
  EXPECT_EQ(insecure.error().text, "request failed: the cloud API must be reached over https");
}

TEST_F(CloudRequestTest, RefusedSessionsAreAuthErrorsOtherRefusalsAreNot) {
  // Nothing is scripted here: the fake itself rejects the token, because it never issued it.
  auto ended = cloud_get_json(app_.app(), url("user/status"), {{"Authorization", "Bearer stale"}});
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().text, "HTTP 401: session logged out");
  EXPECT_TRUE(is_auth_error(ended.error()));

  // The message contains 401 while the status is 403, so a search for the number in the text would
  // wrongly end the session.
  api_.script("GET", "/api/user/status", FakeCloudApi::Reply::json(403, {{"message", "plan 401 expired"}}));
  auto plan = cloud_get_json(app_.app(), url("user/status"), {});
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().text, "HTTP 403: plan 401 expired");
  EXPECT_FALSE(is_auth_error(plan.error()));
}

}  // namespace
}  // namespace vb::membership
