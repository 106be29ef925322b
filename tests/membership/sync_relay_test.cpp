// The sync relay commands of the account pages against the loopback cloud API.
#include "membership/sync_relay.h"

#include <gtest/gtest.h>

#include "membership/cloud_fixture.h"
#include "membership/device.h"

namespace vb::membership {
namespace {

using json = nlohmann::json;
using testing::CloudTest;
using testing::make_account;
using vb::testing::FakeCloudApi;
using Reply = FakeCloudApi::Reply;

// One relay pair: the two command names, the endpoint that both reach (GET to pull, POST to push),
// and the key that names the list in requests, answers and the fake's store alike.
struct Member {
  std::string pull;
  std::string push;
  std::string path;
  std::string key;
};
// The tests loop over both constants with the same expectations, so the two lists must behave
// alike; a rule that held for only one of them would need a test of its own.
const Member kPhrases{"common_phrases_pull", "common_phrases_push", "/api/user/common_phrases", "common_phrases"};
const Member kTodos{"followup_todos_pull", "followup_todos_push", "/api/user/followup_todos", "followup_todos"};

class SyncRelayTest : public CloudTest {
 protected:
  // GoogleTest builds a new fixture object for each test, so this runs again every time and a
  // session edited by one test is replaced before the next.
  SyncRelayTest() {
    write_accounts({make_account("default"), make_account("acct-2")});
    set_session(live_session("user@example.test"));
  }

  // The command's answer as the page of account "a" gets it.
  json page_call(const std::string& name, json args = json::object(), const std::string& label = "wa-a") {
    // A command that fails outright becomes {"call_failed": message}, while a relay failure is a
    // command that succeeds with "ok": false. Folding the first into JSON lets tests compare
    // either outcome as one value and keeps the two apart.
    auto r = call(name, std::move(args), label);
    if (!r) return json{{"call_failed", r.error().message}};
    return json(*r);
  }
};

TEST_F(SyncRelayTest, PullsAskSinceTheWatermarkWithTheSessionHeaders) {
  for (const auto& m : {kPhrases, kTodos}) {
    SCOPED_TRACE(m.key);
    api_.put_item("user@example.test", m.key, {{"id", "x1"}, {"text", "hello"}, {"updatedAt", 5}});
    // The call indices below count from zero for each list, so requests recorded earlier have to
    // go first.
    api_.clear_calls();
    // An absent, null or zero watermark all mean a full pull: no query string, "since" answered as
    // 0 and "delta" false.
    for (const json& args : {json::object(), json{{"since", nullptr}}, json{{"since", 0}}}) {
      const auto r = page_call(m.pull, args);
      EXPECT_EQ(r["ok"], true) << r;
      EXPECT_EQ(r[m.key], (json::array({{{"id", "x1"}, {"text", "hello"}, {"updatedAt", 5}}})));
      EXPECT_EQ(r["since"], 0);
      EXPECT_EQ(r["delta"], false);
      EXPECT_GT(r["revision"].get<std::uint64_t>(), 0u);
      EXPECT_GT(r["server_time"].get<std::uint64_t>(), 0u);
    }
    // A nonzero watermark travels as a query parameter, here ?since=17, and comes back in the
    // answer unchanged.
    const auto later = page_call(m.pull, {{"since", 17}});
    EXPECT_EQ(later["since"], 17);
    EXPECT_EQ(later["delta"], true);

    const auto calls = api_.calls_to(m.path);
    // Three full pulls and then the one with a watermark, in that order; the ASSERT stops the test
    // before the indexing below could run past the end.
    ASSERT_EQ(calls.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(calls[i].target, m.path);
    EXPECT_EQ(calls[3].target, m.path + "?since=17");
    const auto& c = calls[0];
    EXPECT_EQ(c.method, "GET");
    EXPECT_EQ(c.header("Authorization"), "Bearer " + session().token);
    EXPECT_EQ(c.header("X-Device-Type"), "windows");
    EXPECT_EQ(c.header("X-Device-Id"), cloud_device_id(app()));
    EXPECT_EQ(c.header("Accept"), "application/json");
    EXPECT_EQ(c.body, "");
  }
}

TEST_F(SyncRelayTest, PushesSendOneListUnderTheSessionEmail) {
  struct Case {
    json payload;
    json sent_list;  // the body without email
  };
  const json item = {{"id", "p1"}, {"text", "hi"}, {"updatedAt", 9}};
  for (const auto& m : {kPhrases, kTodos}) {
    SCOPED_TRACE(m.key);
    // An array under "changes" wins, and the list's own key and "extra" are dropped. If "changes"
    // is not an array, the list under its own key is sent instead. A bare array is sent under that
    // key too. Whatever holds no list, be it an empty object, text, null or a number, still goes
    // out, as an empty "changes".
    const std::vector<Case> cases = {
        {json{{"changes", {item}}, {m.key, json::array()}, {"extra", 1}}, json{{"changes", {item}}}},
        {json{{m.key, {item}}, {"changes", "not a list"}}, json{{m.key, {item}}}},
        {json::array({item}), json{{m.key, {item}}}},
        {json::object(), json{{"changes", json::array()}}},
        {json("text"), json{{"changes", json::array()}}},
        {json(nullptr), json{{"changes", json::array()}}},
        {json(12), json{{"changes", json::array()}}},
    };
    for (const auto& c : cases) {
      api_.clear_calls();
      const auto r = page_call(m.push, {{"payload", c.payload}});
      EXPECT_EQ(r["ok"], true) << c.payload << r;
      ASSERT_EQ(api_.calls_to(m.path).size(), 1u);
      const auto sent = api_.calls_to(m.path)[0];
      // The body is compared whole, so a field passed through from the payload, such as "extra",
      // would fail here and not slip by.
      json expected = c.sent_list;
      expected["email"] = "user@example.test";
      EXPECT_EQ(sent.json(), expected) << c.payload;
      EXPECT_EQ(sent.header("X-Device-Type"), "windows");
      EXPECT_EQ(sent.header("X-Device-Id"), cloud_device_id(app()));
      EXPECT_EQ(sent.header("Content-Type"), "application/json");
    }
    // The fake merged what was pushed and answered its whole list.
    EXPECT_EQ(api_.items("user@example.test", m.key), json::array({item}));
  }

  // The e-mail goes trimmed and in lower case; a blank one not at all.
  for (const auto& [email, sent] : std::vector<std::pair<std::string, json>>{
           {"  User@Example.TEST ", json("user@example.test")}, {"   ", json()}, {"", json()}}) {
    // Only the email changes; the token has to stay, since without one no request would be sent.
    auto auth = session();
    auth.email = email;
    set_session(auth);
    api_.script("POST", kPhrases.path, Reply::json(200, {{"success", true}}));
    api_.clear_calls();
    (void)page_call(kPhrases.push, {{"payload", json::array()}});
    const auto body = api_.calls_to(kPhrases.path).at(0).json();
    // Null in the table stands for a missing key. The contains() check comes first because reading
    // an absent key from a const json object is undefined.
    EXPECT_EQ(body.contains("email") ? body["email"] : json(), sent) << "[" << email << "]";
  }
}

TEST_F(SyncRelayTest, SuccessfulAnswersKeepOnlyWellFormedValues) {
  for (const auto& m : {kPhrases, kTodos}) {
    SCOPED_TRACE(m.key);
    api_.script("GET", m.path, Reply::json(200, {{"success", true}}));
    // The extra parentheses around the expected json are needed: the preprocessor would otherwise
    // split the macro's arguments at the commas inside the braces.
    EXPECT_EQ(page_call(m.pull),
              (json{{"ok", true}, {m.key, json::array()}, {"revision", 0}, {"server_time", 0}, {"delta", false},
                    {"since", 0}}));
    // A wrong type falls back to the default without failing the pull: the text list becomes [],
    // -3 and 12.5 become 0, "yes" becomes false. "since" is 4 because it echoes the argument,
    // while "delta" follows the reply, so it stays false despite the watermark.
    api_.script("GET", m.path,
                Reply::json(200, {{"success", true}, {m.key, "not a list"}, {"revision", -3}, {"server_time", 12.5},
                                  {"delta", "yes"}}));
    EXPECT_EQ(page_call(m.pull, {{"since", 4}}),
              (json{{"ok", true}, {m.key, json::array()}, {"revision", 0}, {"server_time", 0}, {"delta", false},
                    {"since", 4}}));
    // The largest 64-bit unsigned value must survive exactly, which a signed integer or a double
    // on the way would break. The text "7" is not parsed as a number and gives 0.
    api_.script("GET", m.path,
                Reply::json(200, {{"success", true}, {"revision", 18446744073709551615ull}, {"server_time", "7"}}));
    const auto big = page_call(m.pull);
    EXPECT_EQ(big["revision"], 18446744073709551615ull);
    EXPECT_EQ(big["server_time"], 0);

    // A push answer without the list gives null, where a pull gives an empty array.
    api_.script("POST", m.path, Reply::json(200, {{"success", true}}));
    EXPECT_EQ(page_call(m.push, {{"payload", json::array()}}),
              (json{{"ok", true}, {m.key, nullptr}, {"revision", 0}, {"server_time", 0}, {"mode", "replace"},
                    {"conflict_skipped", 0}}));
    // A push hands the list on in whatever shape it came, here an object, but "mode" must be text,
    // so 1 turns into "replace".
    api_.script("POST", m.path,
                Reply::json(200, {{"success", true}, {m.key, {{"any", "shape"}}}, {"revision", 3}, {"mode", 1},
                                  {"conflict_skipped", 2}}));
    EXPECT_EQ(page_call(m.push, {{"payload", json::array()}}),
              (json{{"ok", true}, {m.key, {{"any", "shape"}}}, {"revision", 3}, {"server_time", 0}, {"mode", "replace"},
                    {"conflict_skipped", 2}}));
  }
}

TEST_F(SyncRelayTest, AnswersAreClassifiedInOrder) {
  // Builds replies that are not JSON, which Reply::json cannot produce.
  const auto raw = [](int status, std::string body) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = "text/plain";
    return r;
  };
  const json unauthorized = {{"ok", false}, {"unauthorized", true}};
  const json forbidden = {{"ok", false}, {"forbidden", true}};
  // Status 401 or a boolean need_login comes first, even over "success": true or a 403. Then 403
  // means forbidden, whatever "success" says. The rest needs "success" to be the boolean true, or
  // it is an error carrying "message" if that is text and "request failed" otherwise. The string
  // "true" counts for neither flag.
  const std::vector<std::pair<Reply, json>> cases = {
      {Reply::json(200, {{"success", true}, {"need_login", true}}), unauthorized},
      {Reply::json(403, {{"need_login", true}}), unauthorized},
      {Reply::json(401, {{"success", true}}), unauthorized},
      {Reply::json(403, {{"success", true}, {"message", "banned"}}), forbidden},
      {Reply::json(403, {{"need_login", "true"}}), forbidden},
      {Reply::json(500, {{"message", "database down"}}), json{{"ok", false}, {"error", "database down"}}},
      {Reply::json(500, {{"message", 7}}), json{{"ok", false}, {"error", "request failed"}}},
      {Reply::json(200, {{"success", false}, {"message", "quota"}}), json{{"ok", false}, {"error", "quota"}}},
      {Reply::json(200, {{"success", "true"}}), json{{"ok", false}, {"error", "request failed"}}},
      {Reply::json(201, json::array({1})), json{{"ok", false}, {"error", "request failed"}}},
      {raw(200, "<html>ok</html>"), json{{"ok", false}, {"error", "request failed"}}},
      {raw(302, ""), json{{"ok", false}, {"error", "request failed"}}},
  };
  for (const auto& m : {kPhrases, kTodos}) {
    for (const auto& [reply, expected] : cases) {
      api_.script("GET", m.path, reply);
      EXPECT_EQ(page_call(m.pull), expected) << m.pull << " " << reply.status << " " << reply.body;
      api_.script("POST", m.path, reply);
      EXPECT_EQ(page_call(m.push, {{"payload", json::array()}}), expected)
          << m.push << " " << reply.status << " " << reply.body;
    }
  }
}

TEST_F(SyncRelayTest, FailuresWithoutAnAnswer) {
  for (const auto& m : {kPhrases, kTodos}) {
    SCOPED_TRACE(m.key);
    Reply cut = Reply::json(200, {{"success", true}});
    // The status and content promise success, but a body that cannot be read must still end as an
    // error, for pull and push alike.
    cut.drop_body = true;
    api_.script("GET", m.path, cut);
    const auto pulled = page_call(m.pull);
    EXPECT_EQ(pulled["ok"], false);
    EXPECT_TRUE(pulled["error"].get<std::string>().starts_with("read failed: ")) << pulled;
    api_.script("POST", m.path, cut);
    const auto pushed = page_call(m.push, {{"payload", json::array()}});
    EXPECT_TRUE(pushed["error"].get<std::string>().starts_with("read failed: ")) << pushed;
  }

  // Nobody listens: the pull names the client's failure alone, the push
  // prefixes it.
  auto auth = session();
  // Requests go to the session's own api_base, so changing it there is enough to lead both
  // commands away from the fake.
  auth.api_base = "http://127.0.0.1:1";
  set_session(auth);
  for (const auto& m : {kPhrases, kTodos}) {
    const auto pulled = page_call(m.pull);
    ASSERT_EQ(pulled["ok"], false) << pulled;
    // The client's wording is not fixed here; the pull's text is taken as the reference and the
    // push must equal it with the prefix added.
    const auto pull_error = pulled["error"].get<std::string>();
    EXPECT_FALSE(pull_error.empty());
    EXPECT_FALSE(pull_error.starts_with("request failed")) << pull_error;
    const auto pushed = page_call(m.push, {{"payload", json::array()}});
    EXPECT_EQ(pushed["error"], "request failed: " + pull_error);
  }
}

TEST_F(SyncRelayTest, NoTokenNoRequest) {
  // A token of spaces, tabs or newlines counts as none, just like an empty one.
  for (const char* token : {"", "   ", "\t\n"}) {
    auto auth = session();
    auth.token = token;
    set_session(auth);
    api_.clear_calls();
    for (const auto& m : {kPhrases, kTodos}) {
      EXPECT_EQ(page_call(m.pull), (json{{"ok", false}, {"noAuth", true}}));
      EXPECT_EQ(page_call(m.push, {{"payload", json::array()}}), (json{{"ok", false}, {"noAuth", true}}));
    }
    EXPECT_TRUE(api_.calls().empty());
  }
}

TEST_F(SyncRelayTest, CallersAndArgumentsAreCheckedBeforeAnything) {
  // The app lock plays no part: the commands answer while locked.
  app().states().try_get<AppLockState>()->unlocked.set(false);
  for (const auto& m : {kPhrases, kTodos}) {
    EXPECT_EQ(page_call(m.pull, json::object(), "wa-default")["ok"], true);
    // The allowed pull just above did reach the cloud; clearing it lets the final check cover the
    // refused calls alone.
    api_.clear_calls();
    // The "wa-" prefix is not enough to be let in: "wa-content" and "wa-call-1" are refused along
    // with the app's other windows.
    for (const char* label : {"settings", "tabs", "shell", "login", "wa-content", "wa-call-1", "lock"}) {
      EXPECT_EQ(page_call(m.pull, json::object(), label), (json{{"call_failed", "forbidden"}})) << label;
      EXPECT_EQ(page_call(m.push, {{"payload", json::array()}}, label), (json{{"call_failed", "forbidden"}}))
          << label;
    }
    // These calls come from "settings", which was refused above, yet the answer names the
    // argument: arguments are parsed before the caller is checked. Only a non-negative integer
    // passes, so -1, 1.5, "3" and true all fail.
    for (const json& since : {json(-1), json(1.5), json("3"), json(true)}) {
      const auto r = page_call(m.pull, {{"since", since}}, "settings");
      ASSERT_TRUE(r.contains("call_failed")) << since;
      EXPECT_TRUE(r["call_failed"].get<std::string>().starts_with("invalid args `since` for command `" + m.pull))
          << r;
    }
    // A missing payload is likewise reported ahead of the forbidden caller, unlike a null payload,
    // which is accepted and pushes an empty list.
    EXPECT_EQ(page_call(m.push, json::object(), "settings"),
              (json{{"call_failed", "command " + m.push + " missing required key payload"}}));
    EXPECT_TRUE(api_.calls().empty());
  }
}

}  // namespace
}  // namespace vb::membership
