/*
 * Exercises the chat-completion engines from their text helpers up to the routing by engine id.
 * The helpers come first: cleaning answers, sizing the token budget, converting context messages
 * and joining URLs. Direct engines are then run against a loopback server and cloud engines
 * against a fake cloud API, comparing request bodies and error texts exactly. The last fixture
 * goes through the router, which picks endpoint, key, model and prompt from the settings before it
 * sends anything.
 */
#include "translate/llm_engines.h"

#include <gtest/gtest.h>

#include "config/services.h"
#include "fakes/fake_cloud_api.h"
#include "fakes/scripted_server.h"
#include "settings/settings.h"
#include "translate/prompts.h"

namespace vb::translate {
namespace {

using vb::testing::chat_completion_reply;
using vb::testing::FakeCloudApi;
using vb::testing::ScriptedServer;
using CloudReply = FakeCloudApi::Reply;

TEST(CleanLlmTranslation, FencesTagsAndJsonMembers) {
  struct Case {
    std::string answer;
    EngineResult expected;
  };
  // An outer code fence goes first, then a JSON object is searched for a known member holding
  // non-blank text: a blank "text" gives way to "translatedText", and a number under "translation"
  // is passed over. JSON without such a member, arrays included, is returned as it stands. An
  // answer with nothing left is the error "empty", not an empty translation.
  const Case cases[] = {
      {"```json\n{\"translation\": \"  Hallo  \"}\n```", "Hallo"},
      {"```\nword```", "word"},
      {"```", std::unexpected("empty")},
      {"  \n ", std::unexpected("empty")},
      {"```json\r\n{\"text\":\"a\"}\r\n```", "a"},
      {R"({"text": "  ", "translatedText": "Wort"})", "Wort"},
      {R"({"translated": "", "translation": 5, "text": "t"})", "t"},
      {R"(["a", "b"])", R"(["a", "b"])"},
      {R"({"other": "x"})", R"({"other": "x"})"},
      {"  plain answer \n", "plain answer"},
      {"``` python\ncode\n```", " python\ncode"},  // the tag is letters only
      {"Bonjour ```", "Bonjour"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_llm_translation(c.answer), c.expected) << c.answer;
}

TEST(QwenMaxTokens, GrowsWithTheTextBetween64And512) {
  // The rows fit 3 × characters + 32, held between 64 and 512: 10 gives 62 and is raised to 64, 11
  // gives 65, 159 gives 509, 160 gives exactly 512, and 5000 is cut to 512.
  const std::pair<std::size_t, std::uint64_t> cases[] = {{0, 64}, {1, 64}, {10, 64}, {11, 65},
                                                         {159, 509}, {160, 512}, {5000, 512}};
  for (const auto& [chars, tokens] : cases) EXPECT_EQ(qwen_max_tokens(chars), tokens) << chars;
}

TEST(ContextMessages, RolesAndSkippedItems) {
  const json context = json::parse(R"([
    {"role": "me", "text": "mine"},
    {"role": "them", "text": " theirs "},
    {"role": "me", "text": "  "},
    {"role": "Me", "text": "case differs"},
    {"text": "no role"},
    {"role": 5, "text": "odd role"},
    {"role": "me", "text": 7},
    "not an object",
    null
  ])");
  // Only the exact role "me" becomes "assistant"; a differing case, a missing role or a role that
  // is not a string falls back to "user". Items whose text is blank or not a string are dropped,
  // as are items that are not objects. Kept text is not trimmed, so " theirs " retains its blanks.
  const json expected = json::parse(R"([
    {"content": "mine", "role": "assistant"},
    {"content": " theirs ", "role": "user"},
    {"content": "case differs", "role": "user"},
    {"content": "no role", "role": "user"},
    {"content": "odd role", "role": "user"}
  ])");
  EXPECT_EQ(context_chat_messages(context), expected);
  // Anything but an array counts as no context and yields an empty array, so callers need not
  // check first.
  EXPECT_EQ(context_chat_messages(json()), json::array());
  EXPECT_EQ(context_chat_messages(json::object()), json::array());
}

TEST(ChatCompletionsUrl, JoinsTheConfiguredBase) {
  config::ServiceConfig services;
  services.openai_api_origin = "https://openai.test/";
  // Blanks and trailing slashes are dropped before the path is added. A base that already ends in
  // the path, in any letter case, is kept as typed. One with nothing left, such as "///", falls
  // back to the OpenAI origin plus /v1, but a custom base gets no /v1 of its own.
  const std::pair<const char*, const char*> cases[] = {
      {"https://h/v1/", "https://h/v1/chat/completions"},
      {"  https://h/v1  ", "https://h/v1/chat/completions"},
      {"https://h/v1/Chat/Completions/", "https://h/v1/Chat/Completions"},
      {"https://h/chat/completions", "https://h/chat/completions"},
      {"///", "https://openai.test/v1/chat/completions"},
      {"", "https://openai.test/v1/chat/completions"},
      {"/chat/completions", "/chat/completions/chat/completions"},  // not longer than the path
      {"http://192.168.1.5:8080", "http://192.168.1.5:8080/chat/completions"},
  };
  for (const auto& [base, url] : cases) EXPECT_EQ(chat_completions_url(base, services), url) << base;
  // DeepSeek's path has no /v1, unlike OpenAI's.
  services.deepseek_api_origin = " https://deepseek.test// ";
  EXPECT_EQ(deepseek_chat_completions_endpoint(services), "https://deepseek.test/chat/completions");
  EXPECT_EQ(openai_chat_completions_endpoint(services), "https://openai.test/v1/chat/completions");
}

// A direct engine against a loopback chat-completions endpoint.
class DirectEngineTest : public ::testing::Test {
 protected:
  // The blanks around the key and the URL are deliberate: the request must reach the server and
  // carry "Bearer sk-1" without them. The prompt template holds a conditional, so source "auto"
  // must come out as its Chinese label and not as the code.
  EngineResult translate(const json& context = json(), std::string_view key = " sk-1 ") {
    return translate_via_llm_direct(agent_, "Hello", "auto", "zh-CN", "  " + server_.base_url() + "/v1/chat/completions ",
                                    key, "gpt-test", "to ${toCode} from ${fromCode === 'auto' ? '自动检测语言' : fromCode}",
                                    context);
  }
  ScriptedServer server_;
  http::Agent agent_ = http::build_http_agent(accounts::EffectiveProxy::direct(), 5, 5);
};

TEST_F(DirectEngineTest, SendsTheExactRequestAndCleansTheAnswer) {
  server_.set("POST", "/v1/chat/completions", chat_completion_reply("```json\n{\"translation\":\" 你好 \"}\n```"));
  ASSERT_EQ(translate(json::parse(R"([{"role":"me","text":"hi"},{"role":"them","text":"yo"}])")), "你好");
  const auto calls = server_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].header("Authorization"), "Bearer sk-1");
  EXPECT_EQ(calls[0].header("Content-Type"), "application/json");
  EXPECT_EQ(calls[0].header("User-Agent"), http::kUserAgent);
  // Compared as one string, so any change in members, order or number format fails here. The
  // context sits between the system prompt and the text to translate, which keeps that text the
  // last message.
  EXPECT_EQ(calls[0].body,
            R"({"messages":[{"content":"to zh-CN from 自动检测语言","role":"system"},)"
            R"({"content":"hi","role":"assistant"},{"content":"yo","role":"user"},)"
            R"({"content":"原文：\nHello","role":"user"}],"model":"gpt-test","stream":false,"temperature":0.2})");
}

TEST_F(DirectEngineTest, ErrorTexts) {
  const auto url = server_.base_url() + "/v1/chat/completions";
  struct Case {
    CloudReply reply;
    std::string expected;
  };
  CloudReply not_json;
  not_json.body = "<html>";
  // The reply is started but its body never arrives, unlike the refused connection further down.
  CloudReply cut = chat_completion_reply("x");
  cut.drop_body = true;
  // A bad status or an answer without usable text carries the "openai: " prefix, but a body that
  // is not JSON passes on the parser's own message without it. The lone fence is cleaned down to
  // nothing and so counts as empty.
  const Case cases[] = {
      {CloudReply::json(401, {{"error", "bad key"}}), "openai: " + url + ": status code 401"},
      {CloudReply::json(200, {{"id", "x"}}), "openai: empty"},
      {chat_completion_reply("  ``` "), "openai: empty"},
      {not_json, "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: '<'"},
  };
  for (const auto& c : cases) {
    server_.script("POST", "/v1/chat/completions", c.reply);
    EXPECT_EQ(translate(), std::unexpected(c.expected));
  }
  server_.script("POST", "/v1/chat/completions", cut);
  auto lost = translate();
  ASSERT_FALSE(lost);
  // Losing the body after the response has begun is reported without the prefix, as the parse
  // error above is.
  EXPECT_FALSE(lost.error().starts_with("openai: ")) << lost.error();

  std::string closed;
  {
    // The server lives only in this scope, so by the time of the call below nothing listens on the
    // address it left behind.
    ScriptedServer gone;
    closed = gone.base_url();
  }
  auto refused = translate_via_llm_direct(agent_, "Hi", "auto", "en", closed + "/x", "k", "m", "p", json());
  ASSERT_FALSE(refused);
  // A connection that fails outright does carry the prefix; callers that match on it must expect
  // both forms.
  EXPECT_TRUE(refused.error().starts_with("openai: ")) << refused.error();
}

// A plain-http endpoint that the user typed is used as it is; a redirect
// to somewhere else never carries the key or the text there.
TEST_F(DirectEngineTest, ARedirectNeverCarriesTheKeyOrTheText) {
  // Has no route set up, so the followed request ends in the 404 expected below. The error names
  // the final address first and then the one the user configured.
  ScriptedServer elsewhere;
  server_.redirect("POST", "/v1/chat/completions", 302, elsewhere.base_url() + "/v1/chat/completions");
  const auto url = server_.base_url() + "/v1/chat/completions";
  EXPECT_EQ(translate(), std::unexpected("openai: " + elsewhere.base_url() +
                                         "/v1/chat/completions: status code 404 (redirected from " + url + ")"));
  const auto calls = elsewhere.calls();
  ASSERT_EQ(calls.size(), 1u);
  // libcurl turns a POST into a GET when it follows a 302, which is what leaves the body behind.
  EXPECT_EQ(calls[0].method, "GET");
  EXPECT_FALSE(calls[0].has_header("Authorization"));
  EXPECT_EQ(calls[0].body, "");
}

// Runs the cloud engines against a fake cloud API with a token that API issued itself. The base
// address ends in extra slashes, so each path checked here also depends on the join removing them.
class CloudEngineTest : public ::testing::Test {
 protected:
  CloudEngineTest() {
    target_.api_base = cloud_.base_url() + "//";
    target_.token = cloud_.issue_token("u@x.io");
  }
  EngineResult translate(std::string_view engine, std::string_view text = "Hello", std::string_view source = "en",
                         std::string_view target = "zh-CN") {
    return translate_via_cloud_llm(engine, target_, text, source, target, settings_);
  }
  // Gives null when no call reached the path, so a missing request shows up as a failed comparison
  // in the caller.
  json last_body(const std::string& path) {
    auto calls = cloud_.calls_to(path);
    return calls.empty() ? json() : calls.back().json();
  }
  FakeCloudApi cloud_;
  CloudTarget target_;
  settings::Settings settings_;
};

TEST_F(CloudEngineTest, EachEngineSendsItsBodyToItsPath) {
  cloud_.set_model_reply(" 你好 ");
  settings_.ai_system_prompt = "general ${toCode}";
  for (const char* engine : {"glm", "deepseek", "volc_deepseek", "qwen", "hunyuan"})
    EXPECT_EQ(translate(engine), "你好") << engine;

  // The calls are recorded in the order of the loop above, so the indexes below follow its list of
  // engines. qwen and hunyuan share one path and are told apart by "model" in the body.
  const auto calls = cloud_.calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].path, "/api/proxy/zhipu/paas/v4/chat/completions");
  EXPECT_EQ(calls[1].path, "/api/proxy/deepseek/v1/chat/completions");
  EXPECT_EQ(calls[2].path, "/api/proxy/volc/v3/chat/completions");
  EXPECT_EQ(calls[3].path, "/api/proxy/siliconflow/v1/chat/completions");
  EXPECT_EQ(calls[4].path, "/api/proxy/siliconflow/v1/chat/completions");
  for (const auto& c : calls) {
    EXPECT_EQ(c.header("Authorization"), "Bearer " + target_.token);
    EXPECT_EQ(c.header("Content-Type"), "application/json");
  }
  // The general prompt from the settings is used here; qwen and hunyuan below send fixed wording
  // of their own instead.
  EXPECT_EQ(calls[0].body,
            R"({"messages":[{"content":"general zh-CN","role":"system"},{"content":"原文：\nHello","role":"user"}],)"
            R"("stream":false,"temperature":0.2})");
  // "Hello" has 5 characters, and 3 × 5 + 32 = 47 is raised to the minimum of 64.
  EXPECT_EQ(calls[3].body,
            R"({"max_tokens":64,"messages":[{"content":"你是专业翻译。把用户原文翻译成中文。","role":"system"},)"
            R"({"content":"Hello","role":"user"}],"model":"qwen","stream":false,"temperature":0.1})");
  // There is no system message: the instruction and the text travel together in a single user
  // message.
  EXPECT_EQ(calls[4].body,
            R"({"messages":[{"content":"把下面的文本翻译成中文，不要额外解释。\n\nHello","role":"user"}],)"
            R"("model":"hunyuan","stream":false,"temperature":0.7})");
}

TEST_F(CloudEngineTest, QwenBudgetAndEnglishPrompts) {
  for (const auto& [chars, tokens] : {std::pair{10, 64}, {11, 65}, {159, 509}, {160, 512}}) {
    // The target "fr" brings the English prompt with the language spelled out, where "zh-CN"
    // brought the Chinese one.
    ASSERT_TRUE(translate("qwen", std::string(static_cast<std::size_t>(chars), 'a'), "auto", "fr"));
    const auto body = last_body("/api/proxy/siliconflow/v1/chat/completions");
    EXPECT_EQ(body["max_tokens"], tokens) << chars;
    EXPECT_EQ(body["messages"][0]["content"], "You are a professional translator. Translate the user's text into French. ");
  }
  // Characters, not bytes: 11 Chinese characters are 33 bytes.
  std::string wide;
  for (int i = 0; i < 11; ++i) wide += "字";
  // Counting the 33 bytes would give 3 × 33 + 32 = 131 instead of 65.
  ASSERT_TRUE(translate("qwen", wide, "auto", "en"));
  EXPECT_EQ(last_body("/api/proxy/siliconflow/v1/chat/completions")["max_tokens"], 65);
}

TEST_F(CloudEngineTest, FailuresNameTheEngine) {
  const std::string deepseek_path = "/api/proxy/deepseek/v1/chat/completions";
  CloudReply raw;
  // A successful answer that is not JSON is wrapped as {"raw": ...} by the proxy call, so the
  // engine finds no completion in it and reports "empty" instead of showing the words as a
  // translation.
  raw.body = "plain words";
  raw.content_type = "text/plain";
  cloud_.script("POST", deepseek_path, raw);
  EXPECT_EQ(translate("deepseek"), std::unexpected("deepseek: empty"));

  cloud_.script("POST", deepseek_path, CloudReply::json(200, {{"id", 1}}));
  EXPECT_EQ(translate("deepseek"), std::unexpected("deepseek: empty"));

  cloud_.end_sessions();
  // The token issued in the constructor is no longer accepted. The message is built in layers:
  // engine name, proxy step, then the HTTP error with its address.
  EXPECT_EQ(translate("glm"), std::unexpected("glm: vendor_proxy failed: " + cloud_.base_url() +
                                               "/api/proxy/zhipu/paas/v4/chat/completions: status code 401"));

  // A status below 400 that is not followed: the answer's message, else a
  // fixed text.
  cloud_.script("POST", deepseek_path, CloudReply::json(300, {{"message", "choose"}}));
  EXPECT_EQ(translate("deepseek"), std::unexpected("deepseek: HTTP 300: choose"));
  // A message that is not a string cannot be shown, so the fixed text takes its place.
  cloud_.script("POST", deepseek_path, CloudReply::json(300, {{"message", 3}}));
  EXPECT_EQ(translate("deepseek"), std::unexpected("deepseek: HTTP 300: proxy error"));
}

TEST(PostCloudProxy, JoinsWithOneSlashAndKeepsTheTokenOffPlainHttpToOtherHosts) {
  FakeCloudApi cloud;
  CloudTarget target;
  // Three slashes here and two before the path must still give a single one in the request target.
  target.api_base = cloud.base_url() + "///";
  target.token = " raw token";  // sent unchanged
  cloud.script("POST", "/api/proxy/audio/transcribe", CloudReply::json(200, {{"text", "ok"}}));
  auto answer = post_cloud_proxy(target, "//api/proxy/audio/transcribe", nullptr);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, (json{{"text", "ok"}}));
  const auto calls = cloud.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].target, "/api/proxy/audio/transcribe");
  // A null payload is still sent as the JSON text "null", not as an empty body.
  EXPECT_EQ(calls[0].body, "null");
  EXPECT_EQ(calls[0].header("Authorization"), "Bearer  raw token");

  CloudReply text;
  text.body = "done";
  text.content_type = "text/plain";
  cloud.script("POST", "/api/proxy/x", text);
  EXPECT_EQ(post_cloud_proxy(target, "api/proxy/x", json::object()), (json{{"raw", "done"}}));

  // Plain http is accepted for the fake server above but refused for this host, before the token
  // is sent.
  target.api_base = "http://cloud.example";
  EXPECT_EQ(post_cloud_proxy(target, "api/proxy/x", json::object()),
            std::unexpected("vendor_proxy failed: the cloud API must be reached over https"));
}

// The routing of the eight ids, with the origins of both APIs on a
// loopback server.
class LlmRoutingTest : public ::testing::Test {
 protected:
  LlmRoutingTest() {
    services_.openai_api_origin = server_.base_url();
    services_.deepseek_api_origin = server_.base_url() + "/";
  }
  // The two layers mean different things: no value says the id is not one of these engines, while
  // a value holds the translation or the error of an engine that was recognised.
  std::optional<EngineResult> route(std::string_view engine) {
    const LlmEngineInput input{s, services_, context_, cloud_};
    return translate_with_llm_engine(engine, agent_, "t", "auto", "en", input);
  }
  ScriptedServer server_;
  settings::Settings s;
  config::ServiceConfig services_;
  CloudTarget cloud_;
  json context_;
  http::Agent agent_ = http::build_http_agent(accounts::EffectiveProxy::direct(), 5, 5);
};

TEST_F(LlmRoutingTest, KeysAndSessionAreCheckedBeforeAnyRequest) {
  s.chatgpt_api_key = "  ";
  s.openai_custom_api_key = "k";
  // openai_custom needs both key and address, so a blank address is enough to refuse it even with
  // a key set.
  s.openai_custom_api_url = " ";
  EXPECT_EQ(route("chatgpt"), EngineResult(std::unexpected("need_chatgpt_key")));
  EXPECT_EQ(route("openai_custom"), EngineResult(std::unexpected("need_openai_custom")));
  EXPECT_EQ(route("deepseek_custom"), EngineResult(std::unexpected("need_deepseek_custom")));
  // An API address alone is not a session; without a token the cloud engines still ask the user to
  // sign in.
  cloud_.api_base = "https://cloud.test";
  for (const char* engine : {"glm", "qwen", "hunyuan", "deepseek", "volc_deepseek"})
    EXPECT_EQ(route(engine), EngineResult(std::unexpected("需要登录会员以使用专业翻译引擎"))) << engine;
  // Ids are matched exactly, letter case included, so "ChatGPT" is left to the caller like any
  // foreign engine.
  for (const char* engine : {"google_web", "ChatGPT", "bing", ""}) EXPECT_FALSE(route(engine).has_value()) << engine;
  EXPECT_TRUE(server_.calls().empty());
}

TEST_F(LlmRoutingTest, DirectEnginesResolveEndpointKeyAndModel) {
  // Each path answers with its own letter, so the replies alone prove which endpoint an engine
  // chose.
  server_.set("POST", "/v1/chat/completions", chat_completion_reply("A"));
  server_.set("POST", "/chat/completions", chat_completion_reply("B"));
  server_.set("POST", "/custom/v1/chat/completions", chat_completion_reply("C"));
  context_ = json::array({{{"role", "me"}, {"text", "earlier"}}});
  s.chatgpt_api_key = " sk-a ";
  // A blank model counts as unset and takes the engine's default, "gpt-4o-mini".
  s.chatgpt_model = "  ";
  s.ai_system_prompt = "general";
  s.openai_custom_api_key = " sk-b ";
  s.openai_custom_api_url = server_.base_url() + "/custom/v1/";
  s.deepseek_custom_api_key = "sk-c";
  s.deepseek_custom_model = " ds-model ";
  EXPECT_EQ(route("chatgpt"), EngineResult("A"));
  EXPECT_EQ(route("openai_custom"), EngineResult("C"));
  EXPECT_EQ(route("deepseek_custom"), EngineResult("B"));

  const auto calls = server_.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].header("Authorization"), "Bearer sk-a");
  EXPECT_EQ(calls[0].json()["model"], "gpt-4o-mini");
  EXPECT_EQ(calls[0].json()["messages"][0]["content"], "general");
  EXPECT_EQ(calls[0].json()["messages"].size(), 3u) << "system, context, user";
  // No model was set for openai_custom, whose default differs from chatgpt's.
  EXPECT_EQ(calls[1].json()["model"], "gpt-4.1-mini");
  EXPECT_EQ(calls[1].json()["messages"][0]["content"], fill_prompt_template(default_translation_prompt(), "auto", "en"))
      << "openai_custom never takes the general prompt";
  EXPECT_EQ(calls[2].json()["model"], "ds-model");
}

}  // namespace
}  // namespace vb::translate
