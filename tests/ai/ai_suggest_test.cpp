/*
 * Checks reply suggestions from the raw model answer to the finished result object. Small
 * functions parse answers, build the context, complete URLs and fill prompts; the job tests then
 * run them together against two local servers. Cloud engines go through the fake cloud API and
 * fall back to each other, while the engines with the user's own key go to the direct server and
 * report a missing key before sending anything.
 */
#include "ai/ai_suggest.h"

#include <gtest/gtest.h>

#include "config/services.h"
#include "fakes/fake_cloud_api.h"
#include "fakes/scripted_server.h"
#include "settings/settings.h"

namespace vb::ai {
namespace {

using vb::testing::chat_completion_reply;
using vb::testing::FakeCloudApi;
using vb::testing::ScriptedServer;
using Reply = FakeCloudApi::Reply;
using Replies = std::vector<std::string>;

ChatMessages chat(const char* json_text) { return ChatMessages{json::parse(json_text)}; }

TEST(ParseReplySuggestions, JsonListsObjectsAndPlainLines) {
  struct Case {
    std::string answer;
    Replies expected;
  };
  // At most three replies are kept, and repeats differing only in letter case are dropped: "A",
  // "a", "B", "C", "D" gives A, B, C. In an object "replies" is read before "items", a value that
  // is not a list is passed over, and list entries that are not strings are skipped. Text that is
  // valid JSON but neither list nor object gives nothing. Other text is split into lines, which
  // lose list marks and any number of labels in a row.
  const Case cases[] = {
      {"```json\n[\"A\", \"a\", \"B\", \"C\", \"D\"]\n```", {"A", "B", "C"}},
      {R"({"items": ["x"], "replies": ["y"]})", {"y", "x"}},
      {R"({"suggestions": [1, " s ", null, "Reply: t"], "replies": "no"})", {"s", "t"}},
      {"1. one\n2) two\n- three\n4. four", {"one", "two", "three"}},
      {"12. twelve", {"2. twelve"}},  // one digit only
      {"3、好的\n• bullet\n* star", {"好的", "bullet", "star"}},
      {"Reply: hi\nREPLY: hi there\n回复：好\nREPLY：kept", {"hi", "hi there", "好"}},
      {"推荐回复：回复：Reply:  nested ", {"nested"}},
      {"REPLY：kept", {"REPLY：kept"}},
      {"\"a single JSON text\"", {}},
      {"42", {}},
      {"```\n```", {}},
      {"", {}},
      {"jsonjson\n\n[\"z\"]", {"z"}},
      {"first\n\n  \nFIRST\nsecond", {"first", "second"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_reply_suggestions(c.answer), c.expected) << c.answer;
}

TEST(ChatContext, TheLastMessagesAreTakenBeforeBlankOnesAreDropped) {
  // Of seven messages a limit of 6 drops m0 first and the blank one after that, so five lines
  // remain and nothing older fills the gap. Only the exact role "me" is shown as 我; "Me" and a
  // missing role count as the other side.
  const auto seven = chat(R"([{"role":"me","text":"m0"},{"role":"them","text":"t1"},{"role":"me","text":"  "},
    {"text":"t3"},{"role":"Me","text":" t4 "},{"role":"me","text":"m5"},{"role":"them","text":"t6"}])");
  EXPECT_EQ(context_block(seven, 6), "[对方]: t1\n[对方]: t3\n[对方]: t4\n[我]: m5\n[对方]: t6");
  EXPECT_EQ(context_block(seven, 8), "[我]: m0\n[对方]: t1\n[对方]: t3\n[对方]: t4\n[我]: m5\n[对方]: t6");
  // Entries that are not objects, or whose text is not a string, add no line.
  EXPECT_EQ(context_block(chat(R"([1, "x", {"text": 5}, null])"), 6), "");
  EXPECT_EQ(last_messages(seven, 2).front()["text"], "m5");
}

TEST(SuggestUrl, CompletesTheConfiguredBase) {
  config::ServiceConfig services;
  services.openai_api_origin = "https://openai.test";
  // Trailing slashes are dropped, and an existing chat/completions ending is recognised in any
  // letter case and kept as written. A base with nothing left after trimming uses the configured
  // origin plus /v1.
  const std::pair<const char*, const char*> cases[] = {
      {"https://h/v1/", "https://h/v1/chat/completions"},
      {"https://h/v1/CHAT/completions/", "https://h/v1/CHAT/completions"},
      {" // ", "https://openai.test/v1/chat/completions"},
      {"/chat/completions", "/chat/completions"},  // 17 bytes: already complete here
  };
  for (const auto& [base, url] : cases) EXPECT_EQ(suggest_chat_completions_url(base, services), url) << base;
}

TEST(SuggestPrompts, TheLanguageAndTheContextGoIntoTheirPlaceholders) {
  const auto system = reply_suggestion_prompt("en");
  EXPECT_EQ(std::count(system.begin(), system.end(), '\n'), 7);
  EXPECT_NE(system.find("4. 使用语言代码「en」对应的语言撰写"), std::string::npos);
  EXPECT_TRUE(system.ends_with("6. 只输出 JSON 数组，格式：[\"回复1\",\"回复2\",\"回复3\"]"));
  // An empty context leaves its line blank, hence three line feeds in a row.
  EXPECT_EQ(reply_suggestion_user_prompt(""), "以下是双方最近聊天记录（从早到晚，最多6条）：\n\n\n请为「我」生成 3 条推荐回复：");
}

class SuggestJobTest : public ::testing::Test {
 protected:
  SuggestJobTest() {
    cloud_.api_base = api_.base_url();
    cloud_.token = api_.issue_token("u@x.io");
    services_.openai_api_origin = direct_.base_url();
    // Both direct engines share one server; the "/ds" prefix tells their requests apart.
    services_.deepseek_api_origin = direct_.base_url() + "/ds";
  }
  json run(std::string_view engine, const ChatMessages& messages = chat(R"([{"role":"them","text":"price?"}])"),
           std::string_view lang = "en") {
    return ai_suggest_job(settings_, services_, cloud_, engine, messages, lang);
  }
  FakeCloudApi api_;
  ScriptedServer direct_;
  translate::CloudTarget cloud_;
  config::ServiceConfig services_;
  settings::Settings settings_;
  const std::string volc_ = "/api/proxy/volc/v3/chat/completions";
  const std::string deepseek_ = "/api/proxy/deepseek/v1/chat/completions";
};

TEST_F(SuggestJobTest, CloudEnginesFallBackToTheOtherPathAndNameTheEngineThatAnswered) {
  api_.set_model_reply(R"(["Sure", "OK"])");
  EXPECT_EQ(run("volc_deepseek"),
            json::parse(R"({"engine":"volc_deepseek","ok":true,"replies":["Sure","OK"],"reply":"Sure"})"));
  const auto call = api_.calls_to(volc_).at(0);
  EXPECT_EQ(call.header("Authorization"), "Bearer " + cloud_.token);
  const auto body = call.json();
  EXPECT_EQ(call.body.substr(0, 13), R"({"messages":[)");
  EXPECT_EQ(body["messages"][0]["role"], "system");
  EXPECT_EQ(body["messages"][1]["content"],
            "以下是双方最近聊天记录（从早到晚，最多6条）：\n[对方]: price?\n\n请为「我」生成 3 条推荐回复：");
  // The cloud path gets no model name; the direct request in a later test does carry one.
  EXPECT_FALSE(body.contains("model"));
  EXPECT_TRUE(call.body.ends_with(R"(],"stream":false,"temperature":0.7})")) << call.body;

  // One scripted failure moves the request to the other path, and the answer names the engine that
  // replied, not the one asked for.
  api_.script("POST", volc_, Reply::json(500, {{"message", "down"}}));
  EXPECT_EQ(run("volc_deepseek")["engine"], "deepseek");
  api_.script("POST", deepseek_, chat_completion_reply("  "));
  EXPECT_EQ(run("deepseek")["engine"], "volc_deepseek") << "no reply counts as a failure";

  // When both paths fail, the error of the second is returned: deepseek was asked first, so volc's
  // 503 is shown and not the 502.
  api_.script("POST", deepseek_, Reply::json(502, {}));
  api_.script("POST", volc_, Reply::json(503, {}));
  EXPECT_EQ(run("deepseek"), (json{{"ok", false},
                                   {"error", "vendor_proxy failed: " + api_.base_url() + volc_ + ": status code 503"}}));

  api_.set_model_reply("```json\n[\"A\", \"a\"]\n```");
  // A bare JSON string holds no suggestions, so volc counts as failed and deepseek's fenced list
  // answers. Its "a" repeats "A" and is dropped.
  api_.script("POST", volc_, chat_completion_reply("\"just text\""));
  EXPECT_EQ(run("volc_deepseek")["replies"], json::array({"A"}));
  api_.set_model_reply("[]");
  EXPECT_EQ(run("volc_deepseek"), (json{{"ok", false}, {"error", "AI推荐回复结果为空"}}));
}

TEST_F(SuggestJobTest, UnknownEnginesAreVolcAndEmptyChatsMakeNoRequest) {
  // "DeepSeek" is not taken for "deepseek": engine names are compared with their letter case.
  for (const char* engine : {"DeepSeek", "google_web", "", " volc_deepseek "}) {
    api_.clear_calls();
    EXPECT_EQ(run(engine)["engine"], "volc_deepseek") << engine;
    EXPECT_EQ(api_.calls().at(0).path, volc_) << engine;
  }
  api_.clear_calls();
  EXPECT_EQ(run("deepseek", chat("[]")), (json{{"ok", false}, {"error", "没有可用的聊天上下文"}}));
  EXPECT_TRUE(api_.calls().empty());

  // Blank items still make a request, with an empty context block; a blank
  // reply language is zh-CN.
  ASSERT_TRUE(run("deepseek", chat(R"([{"role":"me","text":" "}])"), " ")["ok"]);
  const auto body = api_.calls().at(0).json();
  EXPECT_EQ(body["messages"][1]["content"], "以下是双方最近聊天记录（从早到晚，最多6条）：\n\n\n请为「我」生成 3 条推荐回复：");
  EXPECT_NE(body["messages"][0]["content"].get<std::string>().find("「zh-CN」"), std::string::npos);
}

TEST_F(SuggestJobTest, DirectEnginesNeedTheirKeysAndSendTheExactRequest) {
  struct Case {
    const char* engine;
    const char* error;
  };
  // With a key but no URL, openai_custom reports the URL as missing.
  settings_.openai_custom_api_key = "k";
  const Case missing[] = {{"chatgpt", "need_chatgpt_key"},
                          {"openai_custom", "need_openai_custom_url"},
                          {"deepseek_custom", "need_deepseek_custom_key"}};
  for (const auto& c : missing)
    EXPECT_EQ(run(c.engine), (json{{"ok", false}, {"error", c.error}, {"code", "need_key"}})) << c.engine;
  // Now both are missing and the key is reported, so the key is checked before the URL.
  settings_.openai_custom_api_key = " ";
  EXPECT_EQ(run("openai_custom")["error"], "need_openai_custom_key");
  EXPECT_TRUE(direct_.calls().empty());

  direct_.set("POST", "/v1/chat/completions", chat_completion_reply("1. Yes\n2. No"));
  // The key is trimmed before it goes into the header, and the blank model below gives way to
  // gpt-4o-mini.
  settings_.chatgpt_api_key = " sk-x ";
  settings_.chatgpt_model = " ";
  EXPECT_EQ(run(" chatgpt "), json::parse(R"({"engine":"chatgpt","ok":true,"replies":["Yes","No"],"reply":"Yes"})"));
  const auto call = direct_.calls().at(0);
  EXPECT_EQ(call.header("Authorization"), "Bearer sk-x");
  EXPECT_EQ(call.header("Content-Type"), "application/json");
  const auto body = call.json();
  EXPECT_EQ(call.body.substr(0, 13), R"({"messages":[)");
  EXPECT_TRUE(call.body.ends_with(R"(],"model":"gpt-4o-mini","stream":false,"temperature":0.7})")) << call.body;
  EXPECT_EQ(body["messages"].size(), 2u);

  // The path after the deepseek origin has no /v1, unlike the OpenAI one.
  direct_.set("POST", "/ds/chat/completions", chat_completion_reply("[\"ds\"]"));
  settings_.deepseek_custom_api_key = "k2";
  EXPECT_EQ(run("deepseek_custom")["replies"], json::array({"ds"}));
  EXPECT_EQ(direct_.calls().back().json()["model"], "deepseek-chat");
}

TEST_F(SuggestJobTest, DirectFailureTexts) {
  settings_.chatgpt_api_key = "k";
  const auto url = direct_.base_url() + "/v1/chat/completions";
  const std::string long_body(400, 'x');
  // Status 300 is not treated as a request failure like 401, but it is no success either. It gets
  // its own text, with the body cut from 400 to 300 characters.
  Reply odd;
  odd.status = 300;
  odd.body = long_body;
  odd.content_type = "text/plain";
  Reply not_json;
  not_json.body = "nope";
  struct Case {
    Reply reply;
    std::string error;
  };
  const Case cases[] = {
      {Reply::json(401, {{"error", "bad key"}}), "OpenAI request failed: " + url + ": status code 401"},
      {odd, "OpenAI HTTP 300: " + std::string(300, 'x')},
      {not_json, "AI推荐回复结果为空"},
      {chat_completion_reply("[\"\", \" \"]"), "AI推荐回复结果为空"},
  };
  for (const auto& c : cases) {
    // Scripted anew for each row, since a scripted reply answers a single request.
    direct_.script("POST", "/v1/chat/completions", c.reply);
    EXPECT_EQ(run("chatgpt"), (json{{"ok", false}, {"error", c.error}})) << c.error;
  }
  // The function itself also refuses a blank key, with the plain "need_key" and no engine name in
  // it.
  EXPECT_EQ(post_chat_completions(http::build_http_agent(accounts::EffectiveProxy::direct(), 1, 1), url, " ", "m",
                                  "s", "u"),
            std::unexpected("need_key"));
}

}  // namespace
}  // namespace vb::ai
