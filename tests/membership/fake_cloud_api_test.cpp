// The fake cloud API is what the cloud-account tests lean on; these check
// that its sync store keeps the service's rules, so that a later failure
// points at the program and not at the fake.
#include "fakes/fake_cloud_api.h"

#include <gtest/gtest.h>
#include <httplib.h>

namespace vb::testing {
namespace {

using json = nlohmann::json;

// The constructor signs in over HTTP, so each test starts with a live token and sends it through
// headers_.
class FakeCloudApiTest : public ::testing::Test {
 protected:
  FakeCloudApiTest() : client_("127.0.0.1", api_.port()) {
    api_.add_account("u@x.io", "secret");
    auto r = client_.Post("/api/auth/login", R"({"email":"u@x.io","password":"secret","device_name":"d"})",
                          "application/json");
    token_ = json::parse(r->body).at("token").get<std::string>();
    headers_ = {{"Authorization", "Bearer " + token_}};
  }

  // Fits answers with a JSON body only, as json::parse throws on other text. Tests that expect
  // HTML or a broken connection use client_ directly.
  json get(const std::string& target) {
    auto r = client_.Get(target, headers_);
    return json{{"status", r->status}, {"body", json::parse(r->body)}};
  }
  json post(const std::string& path, const json& body) {
    auto r = client_.Post(path, headers_, body.dump(), "application/json");
    return json{{"status", r->status}, {"body", json::parse(r->body)}};
  }

  // Must stay ahead of client_: members are initialized in the order of declaration, and the
  // client needs the port of a running service.
  FakeCloudApi api_;
  httplib::Client client_;
  std::string token_;
  httplib::Headers headers_;
};

TEST_F(FakeCloudApiTest, SyncStoreMergesByVersionKeepsTombstonesAndPullsDeltas) {
  // Stored changes are numbered upwards from the server time, and the answer's revision is the
  // last number given.
  api_.set_server_time(1000);
  auto first = post("/api/user/common_phrases",
                    {{"changes", {{{"id", "a"}, {"text", "A"}, {"updatedAt", 10}},
                                  {{"id", "b"}, {"text", "B"}, {"updatedAt", 10}}}}});
  EXPECT_EQ(first["body"]["revision"], 1001);  // a at 1000, b at 1001
  EXPECT_EQ(first["body"]["conflict_skipped"], 0);

  api_.set_server_time(5000);
  // The items come under the kind's own name here and under "changes" in the first post; the store
  // accepts both.
  auto second = post("/api/user/common_phrases",
                     {{"common_phrases",
                       {{{"id", "a"}, {"text", "old"}, {"updatedAt", 9}},                      // older: skipped
                        {{"id", "b"}, {"text", "B"}, {"updatedAt", 10}, {"deletedAt", 20}},     // tombstone
                        {{"id", "c"}, {"text", "C"}, {"updatedAt", 10}}}}});
  // Version 9 of a loses to the stored 10 and uses up no number, so b takes 5000 and c 5001. The
  // tombstone for b is accepted although its updatedAt equals the stored one.
  EXPECT_EQ(second["body"]["conflict_skipped"], 1);
  EXPECT_EQ(second["body"]["revision"], 5001);

  // Item a still has number 1000 and is left out. The tombstone is part of the delta, which is how
  // a client learns that b was deleted.
  auto delta = get("/api/user/common_phrases?since=1001");
  EXPECT_EQ(delta["body"]["delta"], true);
  EXPECT_EQ(delta["body"]["common_phrases"],
            json::parse(R"([{"id":"b","text":"B","updatedAt":10,"deletedAt":20},{"id":"c","text":"C","updatedAt":10}])"));
  // The full list keeps the tombstone too, hence three items, and a still reads "A" because the
  // older write was dropped.
  auto full = get("/api/user/common_phrases");
  EXPECT_EQ(full["body"]["delta"], false);
  EXPECT_EQ(full["body"]["common_phrases"].size(), 3u);
  EXPECT_EQ(full["body"]["common_phrases"][0]["text"], "A");
  // The two kinds are kept apart.
  EXPECT_EQ(get("/api/user/followup_todos")["body"]["followup_todos"], json::array());
}

TEST_F(FakeCloudApiTest, EndedSessionsAndScriptedAnswers) {
  EXPECT_EQ(get("/api/user/status")["body"]["user"]["email"], "u@x.io");
  // headers_ keeps the old token, so the requests after this one are sent with a session that has
  // ended.
  api_.end_sessions();
  auto refused = get("/api/user/common_phrases");
  EXPECT_EQ(refused["status"], 401);
  EXPECT_EQ(refused["body"]["need_login"], true);

  api_.script("GET", "/api/user/status", FakeCloudApi::Reply{502, "<html>bad gateway</html>", "text/html"});
  auto scripted = client_.Get("/api/user/status", headers_);
  EXPECT_EQ(scripted->status, 502);
  EXPECT_EQ(scripted->body, "<html>bad gateway</html>");
  EXPECT_EQ(client_.Get("/api/user/status", headers_)->status, 401);  // used once

  // With the last member of Reply set to true the client gets no complete response, and the
  // httplib result tests false instead of holding a status.
  api_.script("GET", "/api/user/status", FakeCloudApi::Reply{200, R"({"a":1})", "application/json", {}, true});
  EXPECT_FALSE(client_.Get("/api/user/status", headers_));

  const auto calls = api_.calls_to("/api/user/status");
  // Scripted and broken answers are logged like the others: the first good one, the 502, the 401
  // and the cut-off one. The header is found by its lowercase name, so its case does not matter.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].header("authorization"), "Bearer " + token_);
}

}  // namespace
}  // namespace vb::testing
