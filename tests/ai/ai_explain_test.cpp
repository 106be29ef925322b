/*
 * Checks how a model's answer is cleaned into an explanation, and the job that requests one from
 * the cloud API. The job builds a system prompt and a user message from the recent chat, asks the
 * volc path first and deepseek second, and cleans what comes back. An answer that cleans to
 * nothing counts as a failure of that path, just as an HTTP error does.
 */
#include "ai/ai_explain.h"

#include <gtest/gtest.h>

#include "fakes/fake_cloud_api.h"
#include "fakes/scripted_server.h"

namespace vb::ai {
namespace {

using vb::testing::chat_completion_reply;
using vb::testing::FakeCloudApi;
using Reply = FakeCloudApi::Reply;
using Cleaned = std::expected<std::string, std::string>;

TEST(ExplanationCleanUp, FenceThenBracketsThenOneLabelThenTwoLines) {
  struct Case {
    std::string content;
    Cleaned expected;
  };
  // The first row passes through the steps in order: the fence goes, then the outer 「」, then the
  // label "释义：", which leaves the sentence. In the second row the label hides the opening bracket
  // from the bracket step, so only the closing one is removed. Blank lines do not count towards
  // the two lines kept.
  const Case cases[] = {
      {"```text\n「释义：他明天发货」\n```", "他明天发货"},
      {"释义：「他明天发货」", "「他明天发货"},  // brackets go before the label
      {"THEY MEAN: meaning: ship it", "meaning: ship it"},  // one label only
      {"They Mean：soon", "soon"},
      {"line one\n\n  \nline two\nline three", "line one\nline two"},
      {"``` text\nHello\n```", "text\nHello"},  // a blank before the tag keeps it
      {"```json {\"a\":1}```", "json {\"a\":1}"},  // no line feed: no tag removed
      {"“quoted”", "“quoted”"},  // curly quotes are not stripped
      {"\"『 」", std::unexpected("empty")},
      {"  ", std::unexpected("empty")},
      {"```\n```", std::unexpected("empty")},
      {"翻译:  \n  准确表达：x", "准确表达：x"},
      {"text ``` not a fence", "text ``` not a fence"},  // no opening fence: not cut
  };
  for (const auto& c : cases) EXPECT_EQ(clean_explanation(c.content), c.expected) << c.content;
  // The size is in UTF-8 bytes, not characters; it catches an edit that changes the prompt's
  // length.
  EXPECT_EQ(kMeaningExplanationPrompt.size(), 820u);
  EXPECT_EQ(std::count(kMeaningExplanationPrompt.begin(), kMeaningExplanationPrompt.end(), '\n'), 9);
}

class ExplainJobTest : public ::testing::Test {
 protected:
  ExplainJobTest() {
    cloud_.api_base = api_.base_url();
    cloud_.token = api_.issue_token("u@x.io");
  }
  json run(const char* messages = R"([{"role":"them","text":"ship tmr?"}])", std::string_view lang = "en") {
    return ai_explain_job(cloud_, ChatMessages{json::parse(messages)}, lang);
  }
  FakeCloudApi api_;
  translate::CloudTarget cloud_;
  const std::string volc_ = "/api/proxy/volc/v3/chat/completions";
  const std::string deepseek_ = "/api/proxy/deepseek/v1/chat/completions";
};

TEST_F(ExplainJobTest, VolcFirstThenDeepseek) {
  api_.set_model_reply("「释义：明天发货吗？」");
  EXPECT_EQ(run(), (json{{"ok", true}, {"explanation", "明天发货吗？"}, {"text", "明天发货吗？"}}));
  const auto calls = api_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, volc_);
  const auto body = calls[0].json();
  EXPECT_EQ(body["messages"][0], (json{{"content", std::string(kMeaningExplanationPrompt)}, {"role", "system"}}));
  EXPECT_EQ(body["messages"][1]["content"],
            "【输出语言】en\n\n【最近对话（从早到晚；对方可能连发多条）】\n[对方]: ship tmr?\n\n"
            "请合并理解对方连发内容，直接输出适合显示在最后一条对方气泡下的准确译文/释义正文，不要其它说明。");
  // The keys come out in alphabetical order, so "stream" right after the messages also shows that
  // no "model" is sent.
  EXPECT_TRUE(calls[0].body.ends_with(R"(],"stream":false,"temperature":0.3})")) << calls[0].body;

  // Only brackets from volc, an HTTP error from deepseek: the error wins.
  api_.script("POST", volc_, chat_completion_reply("「」"));
  api_.script("POST", deepseek_, Reply::json(500, {}));
  EXPECT_EQ(run(), (json{{"ok", false},
                         {"error", "vendor_proxy failed: " + api_.base_url() + deepseek_ + ": status code 500"}}));

  // The failures are swapped: volc has the HTTP error and deepseek the blank answer. The path
  // tried last decides the message, so volc's status 500 is not reported.
  api_.script("POST", volc_, Reply::json(500, {}));
  api_.script("POST", deepseek_, chat_completion_reply(" "));
  EXPECT_EQ(run(), (json{{"ok", false}, {"error", "AI分析结果为空"}}));

  // A scripted reply serves one request, so deepseek is back to the model reply set at the top.
  api_.script("POST", volc_, Reply::json(500, {}));
  EXPECT_EQ(run()["explanation"], "明天发货吗？");
}

TEST_F(ExplainJobTest, ContextOfEightAndDefaults) {
  EXPECT_EQ(run("[]"), (json{{"ok", false}, {"error", "没有可用的聊天上下文"}}));
  EXPECT_TRUE(api_.calls().empty());

  // Builds messages m0 to m8. The context takes the last eight, so m0 is the one left out.
  std::string nine = "[";
  for (int i = 0; i < 9; ++i) nine += (i ? "," : "") + std::string(R"({"role":"them","text":"m)") + std::to_string(i) + "\"}";
  nine += "]";
  // A blank output language falls back to zh-CN.
  ASSERT_TRUE(run(nine.c_str(), "  ")["ok"]);
  const auto user = api_.calls().at(0).json()["messages"][1]["content"].get<std::string>();
  EXPECT_TRUE(user.starts_with("【输出语言】zh-CN\n")) << user;
  EXPECT_EQ(user.find("m0"), std::string::npos);
  EXPECT_NE(user.find("[对方]: m1\n"), std::string::npos);
  // The blank line after m8 shows that the chat block ends there.
  EXPECT_NE(user.find("[对方]: m8\n\n"), std::string::npos);
}

}  // namespace
}  // namespace vb::ai
