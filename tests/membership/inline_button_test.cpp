/*
 * Checks the command that fetches the cloud's rule for the inline button: what is requested, how
 * the answer is cleaned and given defaults, and which error a bad answer leads to. Most answers
 * are scripted on the fake API and fetched through the command as an account window would call it.
 * A refused call becomes a call_error object, so one JSON comparison covers both a refusal and an
 * ordinary answer.
 */
#include "membership/inline_button.h"

#include <gtest/gtest.h>

#include "membership/cloud_fixture.h"

namespace vb::membership {
namespace {

using json = nlohmann::json;
using testing::CloudTest;
using Reply = vb::testing::FakeCloudApi::Reply;

// The path without its query: scripts and the call log are matched by it, while the request itself
// adds ?device=chrome.
constexpr const char* kPath = "/api/extension/latest";

class InlineButtonTest : public CloudTest {
 protected:
  json fetch(const std::string& label = "wa-acct-1") {
    auto r = call("fetch_inline_button_config", json::object(), label);
    if (!r) return json{{"call_error", r.error().message}};
    // Going through text gives a plain json value, which sorts its keys, so the comparison does
    // not depend on the order in which the command wrote them.
    return json::parse(r->dump());
  }
};

// Stands for a 200 answer whose content gives no rule. Like the fetch error, it is the result of a
// successful call with ok false, so callers must look at ok and not only at whether the call went
// through.
json parse_failed() { return json{{"ok", false}, {"error", "inline_button_parse_failed"}}; }
// Stands for no complete 200 answer: another status, a body cut off or no connection.
json fetch_failed() { return json{{"ok", false}, {"error", "inline_button_fetch_failed"}}; }
json rule(json selectors, std::string ref, std::string closest, std::string position) {
  return json{{"ok", true},
              {"selectors", std::move(selectors)},
              {"ref", std::move(ref)},
              {"closestSelector", std::move(closest)},
              {"position", std::move(position)},
              {"source", "extension/latest"}};
}

TEST_F(InlineButtonTest, AnswersTheCloudRuleByTheParseRules) {
  // Only the boolean true counts as success; a missing member, false and the text "true" all end
  // in the parse error. So does a selector list left with no usable text, such as {1, 2}.
  struct Case {
    const char* name;
    // The status is judged before the body, so a 500 with a perfect rule is still a fetch error. A
    // body cut off is one too, although its status is 200.
    Reply reply;
    // Members that are missing or blank get defaults: "parent" for ref, "afterend" for position
    // and empty text for closestSelector, which also replaces a number there.
    json want;
  };
  // In the first case " #a " is trimmed, while 7 and the empty text are dropped, leaving #a and
  // #b. "  Closest " and " BeforeBegin" are trimmed and lowercased, but " footer > div " keeps its
  // blanks. The second case gives the list as JSON text, which is parsed once more and then
  // filtered in the same way.
  const std::vector<Case> cases = {
      {"list with other members",
       Reply::json(200, {{"success", true},
                         {"inline_button_anchor_selectors", {" #a ", 7, "", "#b"}},
                         {"inline_button_ref", "  Closest "},
                         {"inline_button_closest_selector", " footer > div "},
                         {"inline_button_position", " BeforeBegin"},
                         {"other", 1}}),
       rule({"#a", "#b"}, "closest", " footer > div ", "beforebegin")},
      {"text holding a list, nothing else",
       Reply::json(200, {{"success", true}, {"inline_button_anchor_selectors", R"(["#a", "  ", "#b"])"}}),
       rule({"#a", "#b"}, "parent", "", "afterend")},
      {"empty position and ref, non-text closest",
       Reply::json(200, {{"success", true},
                         {"inline_button_anchor_selectors", {"#a"}},
                         {"inline_button_ref", ""},
                         {"inline_button_closest_selector", 5},
                         {"inline_button_position", "  "}}),
       rule({"#a"}, "parent", "", "afterend")},
      {"unchecked position passes", Reply::json(200, {{"success", true},
                                                      {"inline_button_anchor_selectors", {"#a"}},
                                                      {"inline_button_position", "middle"}}),
       rule({"#a"}, "parent", "", "middle")},
      // A rule the pages no longer use passes here: each page judges staleness.
      {"stale rule", Reply::json(200, {{"success", true},
                                       {"inline_button_anchor_selectors", {".lexical-rich-text-input [contenteditable]"}}}),
       rule({".lexical-rich-text-input [contenteditable]"}, "parent", "", "afterend")},
      {"empty list", Reply::json(200, {{"success", true}, {"inline_button_anchor_selectors", json::array()}}),
       parse_failed()},
      {"list of numbers", Reply::json(200, {{"success", true}, {"inline_button_anchor_selectors", {1, 2}}}),
       parse_failed()},
      {"text that is no list", Reply::json(200, {{"success", true}, {"inline_button_anchor_selectors", "#a"}}),
       parse_failed()},
      {"text holding an object",
       Reply::json(200, {{"success", true}, {"inline_button_anchor_selectors", R"({"a":"#a"})"}}), parse_failed()},
      {"no selectors", Reply::json(200, {{"success", true}}), parse_failed()},
      {"success missing", Reply::json(200, {{"inline_button_anchor_selectors", {"#a"}}}), parse_failed()},
      {"success as text", Reply::json(200, {{"success", "true"}, {"inline_button_anchor_selectors", {"#a"}}}),
       parse_failed()},
      {"success false", Reply::json(200, {{"success", false}, {"inline_button_anchor_selectors", {"#a"}}}),
       parse_failed()},
      {"body a list", Reply::json(200, json::array({"#a"})), parse_failed()},
      {"body not JSON", Reply{200, "<html>oops</html>", "text/html"}, parse_failed()},
      {"empty body", Reply{200, "", "application/json"}, parse_failed()},
      {"status 500 with a good body",
       Reply::json(500, {{"success", true}, {"inline_button_anchor_selectors", {"#a"}}}), fetch_failed()},
      {"status 404", Reply::json(404, {{"message", "no"}}), fetch_failed()},
      {"body cut off", Reply{200, R"({"success":true})", "application/json", {}, true}, fetch_failed()},
  };
  for (const auto& c : cases) {
    // A script answers one request, so each fetch uses up the reply of its own case and leaves
    // none for the next.
    api_.script("GET", kPath, c.reply);
    EXPECT_EQ(fetch(), c.want) << c.name;
  }
}

TEST_F(InlineButtonTest, SendsAPlainGetToTheSessionsApiBase) {
  // The built-in rule of the fake service; no session is needed.
  EXPECT_EQ(fetch(), rule({"[data-testid='conversation-compose-box-input']"}, "parent", "", "afterend"));
  auto calls = api_.calls_to(kPath);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "GET");
  EXPECT_EQ(calls[0].target, "/api/extension/latest?device=chrome");
  for (const char* header : {"Authorization", "X-Device-Id", "Content-Type"})
    EXPECT_FALSE(calls[0].has_header(header)) << header;
  // No Accept of our own (the transport's catch-all default may go out).
  EXPECT_NE(calls[0].header("Accept"), "application/json");

  // A signed-in session's API base is used, and its token stays home.
  auto auth = live_session();
  // The added "/" must not double the one that starts the path; otherwise the call would not be
  // found under kPath below.
  auth.api_base = api_.base_url() + "/";
  set_session(auth);
  // Drops the first fetch from the log, so that the count of one belongs to the signed-in request
  // alone.
  api_.clear_calls();
  EXPECT_EQ(fetch()["ok"], true);
  calls = api_.calls_to(kPath);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].has_header("Authorization"));
}

TEST_F(InlineButtonTest, RefusesCallersOtherThanAccountWindowsAndReportsAnUnreachableService) {
  // "wa-content" and "wa-call-1" share the "wa-" prefix with account windows and are still
  // refused, so the prefix alone does not admit a caller. The refusal comes before any request is
  // sent.
  for (const char* label : {"settings", "shell", "tabs", "wa-content", "wa-call-1", "login"})
    EXPECT_EQ(fetch(label), (json{{"call_error", "forbidden"}})) << label;
  EXPECT_TRUE(api_.calls_to(kPath).empty());

  auto auth = session();
  auth.api_base = "http://127.0.0.1:1";  // nothing listens there
  set_session(auth);
  // A failed connection is reported as a result with ok false, not as a call error.
  EXPECT_EQ(fetch(), fetch_failed());
}

}  // namespace
}  // namespace vb::membership
