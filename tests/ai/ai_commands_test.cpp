/*
 * Runs the AI commands the way a page does, by command name, JSON arguments and the label of the
 * calling page, against a fake cloud API that records the requests. The fixture signs in with a
 * token from that API and saves direct mode, so a request takes a proxy only where a test gives
 * the account one. The checks compare the command's answer with the recorded requests, which is
 * why several tests clear the record before they count or index it.
 */
#include "ai/commands.h"

#include <gtest/gtest.h>

#include "accounts/accounts_file.h"
#include "ai/ai_proxy.h"
#include "fakes/command_call.h"
#include "fakes/fake_cloud_api.h"
#include "fakes/net_servers.h"
#include "fakes/test_app.h"
#include "membership/session.h"
#include "settings/settings_file.h"

namespace vb::ai {
namespace {

using json = nlohmann::json;
using vb::testing::call_command;
using vb::testing::FakeCloudApi;
using Reply = FakeCloudApi::Reply;

// A path needs the exact lower-case prefix and at least one character after it. Dots may appear
// inside a segment, but "." and ".." as whole segments and empty segments are refused. "%" is
// refused outright, so "%2e%2e" cannot turn into ".." after the check, and so are queries,
// fragments, backslashes, spaces and non-ASCII bytes.
TEST(RelayPath, OnlyTheProxyPathsOfTheCloudApi) {
  for (const char* ok : {"api/proxy/audio/transcribe", "api/proxy/volc/v3/chat/completions", "api/proxy/a_b-c.d/",
                         "api/proxy/x"})
    EXPECT_TRUE(is_relay_path_allowed(ok)) << ok;
  for (const char* bad :
       {"api/proxy/", "api/proxy", "api/user/status", "api/auth/login", "api/proxy/../user/status",
        "api/proxy/a/../../user", "api/proxy/./x", "api/proxy//x", "api/proxy/x?to=y", "api/proxy/x#f",
        "api/proxy/%2e%2e/user", "https://evil.example/api/proxy/x", "api/proxy/x\\..\\y", "API/proxy/x",
        "api/proxy/x y", "api/proxy/\xe5\xad\x97", "api/proxy/..", "//evil.example/api/proxy/x", ""})
    EXPECT_FALSE(is_relay_path_allowed(bad)) << bad;
}

class AiCommandsTest : public ::testing::Test {
 protected:
  AiCommandsTest() {
    token_ = api_.issue_token("u@x.io");
    // The base is stored with a trailing slash, yet the error text expected further down has a
    // single slash before "api/proxy".
    app_.app().states().manage<membership::MembershipState>(std::make_shared<membership::MembershipState>(
        membership::MembershipAuth{api_.base_url() + "/", "u@x.io", "", token_, "", false}));
    settings::Settings s;
    s.proxy_mode = settings::ProxyMode::direct;
    // EXPECT and not ASSERT, because ASSERT returns from the function, which a constructor does
    // not allow.
    EXPECT_TRUE(settings::save_settings(app_.app(), s));
  }
  // The default label "wa-a" is the page of the account with id "a", which the proxy test relies
  // on.
  Result<json> call(const std::string& name, json args, const std::string& label = "wa-a") {
    auto r = call_command(app_.app(), name, std::move(args), label);
    if (!r) return fail(std::move(r.error()));
    return json(*r);
  }
  // A success becomes text that matches none of the expected messages, so a wrong success shows
  // its answer in the failure output.
  static std::string error_of(const Result<json>& r) { return r ? "(no error) " + r->dump() : r.error().message; }

  FakeCloudApi api_;
  std::string token_;
  vb::testing::TestApp app_;
};

TEST_F(AiCommandsTest, OnlyAccountPagesMayCallAndArgumentsAreChecked) {
  const json chat = {{"messages", json::array({{{"role", "them"}, {"text", "hi"}}})}};
  // Starting with "wa-" is not enough to be an account page: "wa-content" and "wa-call-1" are
  // refused too. The arguments are valid here, so the label alone causes the refusal.
  for (const char* label : {"wa-content", "wa-call-1", "settings", "shell"}) {
    EXPECT_EQ(error_of(call("ai_suggest_reply", chat, label)), "forbidden") << label;
    EXPECT_EQ(error_of(call("ai_explain_meaning", chat, label)), "forbidden") << label;
    EXPECT_EQ(error_of(call("ai_proxy", {{"path", "api/proxy/x"}, {"body", nullptr}}, label)), "forbidden") << label;
  }
  EXPECT_TRUE(api_.calls().empty());

  EXPECT_EQ(error_of(call("ai_suggest_reply", json::object())),
            "command ai_suggest_reply missing required key messages");
  EXPECT_EQ(error_of(call("ai_explain_meaning", {{"messages", {{"role", "me"}}}})),
            "invalid args `messages` for command `ai_explain_meaning`: invalid type: map, expected a sequence");
  EXPECT_EQ(error_of(call("ai_suggest_reply", {{"messages", json::array()}, {"engine", 3}})),
            "invalid args `engine` for command `ai_suggest_reply`: invalid type: integer `3`, expected a string");
  // The body has to be present, though it may be null: the relay test sends a null one and gets an
  // answer.
  EXPECT_EQ(error_of(call("ai_proxy", {{"path", "api/proxy/x"}})), "command ai_proxy missing required key body");
}

TEST_F(AiCommandsTest, SuggestionsAndExplanationsAnswerObjects) {
  api_.set_model_reply(R"(["Sure"])");
  const json chat = {{"messages", json::array({{{"role", "them"}, {"text", "hi"}}})}, {"engine", nullptr}};
  auto suggested = call("ai_suggest_reply", chat);
  ASSERT_TRUE(suggested) << suggested.error().message;
  EXPECT_EQ(*suggested, json::parse(R"({"engine":"volc_deepseek","ok":true,"replies":["Sure"],"reply":"Sure"})"));
  EXPECT_EQ(api_.calls().back().header("Authorization"), "Bearer " + token_);

  // An empty chat is no command error. The call succeeds, and the object it returns carries ok
  // false with the reason.
  auto explained = call("ai_explain_meaning", {{"messages", json::array()}, {"outputLang", nullptr}});
  ASSERT_TRUE(explained);
  EXPECT_EQ(*explained, (json{{"ok", false}, {"error", "没有可用的聊天上下文"}}));
}

// Without a language from the page, replies and explanations are written in
// the user's own language, which is the interface language's.
TEST_F(AiCommandsTest, WithoutALanguageTheUserGetsTheInterfaceLanguage) {
  api_.set_model_reply(R"(["Sure"])");
  const json messages = json::array({{{"role", "them"}, {"text", "hi"}}});
  struct Case {
    const char* ui_lang;
    json lang;  // replyLang and outputLang as the page sends them
    const char* want;
  };
  // A blank language counts as none sent, and interface language "zh" is widened to "zh-CN". In
  // the last row the page's "de" wins over the interface's "en".
  const Case cases[] = {{"en", nullptr, "en"}, {"en", " ", "en"}, {"zh", nullptr, "zh-CN"}, {"en", "de", "de"}};
  for (const auto& c : cases) {
    auto s = settings::load_settings(app_.app());
    s.ui_lang = c.ui_lang;
    ASSERT_TRUE(settings::save_settings(app_.app(), s));
    // Cleared before each command so that at(0) is the request that command made.
    api_.clear_calls();
    ASSERT_TRUE(call("ai_suggest_reply", {{"messages", messages}, {"replyLang", c.lang}}));
    // The reply language is quoted inside the system prompt, which is message 0; for an
    // explanation it opens the user message, which is message 1.
    const auto prompt = api_.calls().at(0).json()["messages"][0]["content"].get<std::string>();
    EXPECT_NE(prompt.find(std::string("「") + c.want + "」"), std::string::npos) << c.ui_lang << " " << c.lang;
    api_.clear_calls();
    ASSERT_TRUE(call("ai_explain_meaning", {{"messages", messages}, {"outputLang", c.lang}}));
    const auto user = api_.calls().at(0).json()["messages"][1]["content"].get<std::string>();
    EXPECT_TRUE(user.starts_with(std::string("【输出语言】") + c.want + "\n")) << c.ui_lang << " " << c.lang << user;
  }
}

// A key saved for another host than the endpoint now names (a restored
// backup moved it) never reaches that endpoint.
TEST_F(AiCommandsTest, AKeyIsNotSentToAHostItWasNotSavedFor) {
  auto s = settings::load_settings(app_.app());
  s.openai_custom_api_key = "sk-mine";
  // The endpoint is the fake API itself, so a key sent there would show up in its record.
  s.openai_custom_api_url = api_.base_url() + "/v1";
  ASSERT_TRUE(settings::save_settings(app_.app(), s));
  // Written after save_settings, so that this host is the one on record for the key and it differs
  // from the endpoint's.
  ASSERT_TRUE(app_.store().set(settings::secret_key("openai_custom_api_key.host"), "https://api.openai.com:443"));
  const json chat = {{"messages", json::array({{{"role", "them"}, {"text", "hi"}}})}, {"engine", "openai_custom"}};
  auto suggested = call("ai_suggest_reply", chat);
  ASSERT_TRUE(suggested) << suggested.error().message;
  // The key is treated as missing, so the user is asked to enter it again.
  EXPECT_EQ((*suggested)["error"], "need_openai_custom_key") << suggested->dump();
  for (const auto& c : api_.calls()) EXPECT_EQ(c.header("Authorization").find("sk-mine"), std::string::npos);
}

TEST_F(AiCommandsTest, TheRelayReachesProxyPathsOnly) {
  // Blanks and the leading slash are removed before the path is checked, and the unknown argument
  // "x" is ignored.
  auto answer = call("ai_proxy", {{"path", " /api/proxy/audio/transcribe "}, {"body", {{"audio", "b64"}}}, {"x", 1}});
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(*answer, (json{{"success", true}, {"text", "transcribed b64"}}));
  ASSERT_EQ(api_.calls().size(), 1u);
  EXPECT_EQ(api_.calls()[0].target, "/api/proxy/audio/transcribe");

  // An answer that is not JSON is wrapped as an object with the text under "raw".
  Reply text;
  text.body = "plain";
  text.content_type = "text/plain";
  api_.script("POST", "/api/proxy/echo", text);
  EXPECT_EQ(call("ai_proxy", {{"path", "api/proxy/echo"}, {"body", nullptr}}), Result<json>(json{{"raw", "plain"}}));
  // A null body is still sent, as the JSON text "null".
  EXPECT_EQ(api_.calls().back().body, "null");

  EXPECT_EQ(error_of(call("ai_proxy", {{"path", "api/proxy/unknown"}, {"body", json::object()}})),
            "vendor_proxy failed: " + api_.base_url() + "/api/proxy/unknown: status code 404");

  api_.clear_calls();
  for (const char* path : {"api/user/status", "api/proxy/../user/status", "api/session/logout",
                           "api/proxy/x?redirect=1", "https://evil.example/api/proxy/x"})
    EXPECT_EQ(error_of(call("ai_proxy", {{"path", path}, {"body", json::object()}})), "ai_proxy path not allowed")
        << path;
  // Refused paths stop before any request leaves.
  EXPECT_TRUE(api_.calls().empty());
}

// Suggestions and explanations leave through the proxy of the account whose
// page asked, not through the program-wide one (here: direct); the relay
// follows the program-wide choice.
TEST_F(AiCommandsTest, ChatRequestsUseTheCallingAccountsProxy) {
  testing::Socks5Server socks("u", "pw");
  ASSERT_TRUE(socks.running());
  accounts::AccountsFile file;
  accounts::Account a;
  // Matches the default label "wa-a" of call().
  a.id = "a";
  a.name = "A";
  a.proxy = accounts::ProxyEndpoint{accounts::ProxyScheme::socks5, "127.0.0.1",
                                    static_cast<std::uint16_t>(socks.port()), "u", "pw"};
  file.accounts.push_back(a);
  ASSERT_TRUE(accounts::save_accounts(app_.app(), file));

  const json chat = {{"messages", json::array({{{"role", "them"}, {"text", "hi"}}})}};
  // Both go through one tunnel, kept alive for the account.
  ASSERT_TRUE(call("ai_suggest_reply", chat));
  ASSERT_TRUE(call("ai_explain_meaning", chat));
  // One SOCKS request for two API calls means the second call reused the connection of the first.
  EXPECT_EQ(socks.requests().size(), 1u);
  EXPECT_EQ(api_.calls().size(), 2u);
  // The relay call reaches the API without a new SOCKS request.
  ASSERT_TRUE(call("ai_proxy", {{"path", "api/proxy/audio/transcribe"}, {"body", json::object()}}));
  EXPECT_EQ(socks.requests().size(), 1u);

  ASSERT_TRUE(call("ai_explain_meaning", chat, "wa-b"));  // no own proxy: direct
  EXPECT_EQ(socks.requests().size(), 1u);
  // Two chat calls through the tunnel, the relay call and the direct one for "wa-b" make four.
  EXPECT_EQ(api_.calls().size(), 4u);
}

}  // namespace
}  // namespace vb::ai
