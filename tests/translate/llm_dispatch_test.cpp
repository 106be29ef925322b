// The chat-completion engines as the translation command reaches them.
#include <gtest/gtest.h>

#include "fakes/command_call.h"
#include "fakes/fake_cloud_api.h"
#include "fakes/scripted_server.h"
#include "fakes/test_app.h"
#include "membership/session.h"
#include "settings/settings_file.h"

namespace vb::translate {
namespace {

using json = nlohmann::json;
using vb::testing::call_command;
using vb::testing::chat_completion_reply;

// Runs the translate_text command in a test app whose two direct API origins point at a scripted
// server, with a separate fake cloud API beside it. Which of the two recorded a call shows whether
// an engine went direct or through the cloud session.
class LlmDispatchTest : public ::testing::Test {
 protected:
  static config::ServiceConfig services(const std::string& origin) {
    config::ServiceConfig s;
    s.openai_api_origin = origin;
    // The extra path segment tells DeepSeek requests from OpenAI ones, since both share one
    // server.
    s.deepseek_api_origin = origin + "/deepseek";
    return s;
  }
  LlmDispatchTest() {
    settings_.proxy_mode = settings::ProxyMode::direct;
    // The command reads the saved settings, so a test that changes settings_ must call save()
    // before translating.
    save();
  }
  void save() { EXPECT_TRUE(settings::save_settings(app_.app(), settings_)); }
  void sign_in() {
    // Until this state is managed the app has no cloud session, and the cloud engines refuse to
    // run.
    app_.app().states().manage<membership::MembershipState>(std::make_shared<membership::MembershipState>(
        membership::MembershipAuth{cloud_.base_url(), "u@x.io", "", cloud_.issue_token("u@x.io"), "", false}));
  }
  Result<std::string> translate(json args) {
    auto r = call_command(app_.app(), "translate_text", std::move(args), "wa-a");
    if (!r) return fail(std::move(r.error()));
    return r->get<std::string>();
  }

  vb::testing::ScriptedServer direct_;
  vb::testing::FakeCloudApi cloud_;
  // Built from direct_'s address, so direct_ must stay declared above it: members are initialised
  // in declaration order.
  vb::testing::TestApp app_{services(direct_.base_url())};
  settings::Settings settings_;
};

TEST_F(LlmDispatchTest, KeysAndTheCloudSessionAreCheckedFirst) {
  const std::pair<const char*, const char*> cases[] = {
      {"chatgpt", "need_chatgpt_key"},
      {" openai_custom ", "need_openai_custom"},
      {"deepseek_custom", "need_deepseek_custom"},
      {"glm", "需要登录会员以使用专业翻译引擎"},
      {"volc_deepseek", "需要登录会员以使用专业翻译引擎"},
  };
  for (const auto& [engine, error] : cases) {
    auto r = translate({{"text", "Hi"}, {"targetLang", "en"}, {"engine", engine}});
    ASSERT_FALSE(r) << engine;
    EXPECT_EQ(r.error().message, error) << engine;
  }
  // Blank text needs no key.
  EXPECT_EQ(translate({{"text", " \n "}, {"targetLang", "en"}, {"engine", "chatgpt"}}), Result<std::string>(""));
  // The refusals come before any network traffic, so neither server saw a request.
  EXPECT_TRUE(direct_.calls().empty());
  EXPECT_TRUE(cloud_.calls().empty());
}

TEST_F(LlmDispatchTest, DirectEnginesGetTheContextAndCloudEnginesTheSession) {
  settings_.deepseek_custom_api_key = "sk-d";
  settings_.ai_system_prompt_deepseek_custom = "to ${toCode}";
  save();
  direct_.set("POST", "/deepseek/chat/completions", chat_completion_reply("Hallo"));
  auto r = translate({{"text", " Hello "},
                      {"targetLang", "DE"},
                      {"engine", "deepseek_custom"},
                      {"contextMessages", json::array({{{"role", "me"}, {"text", "earlier"}}, {{"text", " "}}})}});
  ASSERT_EQ(r, Result<std::string>("Hallo"));
  // The exact body shows the input after cleaning: "DE" became "de" in the prompt, " Hello " lost
  // its blanks, and the blank context item was dropped. Object keys come out in alphabetical order
  // because nlohmann::json sorts them.
  EXPECT_EQ(direct_.calls().at(0).body,
            R"({"messages":[{"content":"to de","role":"system"},{"content":"earlier","role":"assistant"},)"
            R"({"content":"原文：\nHello","role":"user"}],"model":"deepseek-chat","stream":false,"temperature":0.2})");

  // The direct engine above worked on its own key without a session; hunyuan needs one.
  sign_in();
  cloud_.set_model_reply("Bonjour");
  ASSERT_EQ(translate({{"text", "Hello"}, {"targetLang", "fr"}, {"engine", "hunyuan"}, {"contextMessages", json::array()}}),
            Result<std::string>("Bonjour"));
  const auto call = cloud_.calls().at(0);
  EXPECT_EQ(call.path, "/api/proxy/siliconflow/v1/chat/completions");
  EXPECT_EQ(call.json()["messages"].size(), 1u) << "context messages go to the direct engines only";
}

}  // namespace
}  // namespace vb::translate
