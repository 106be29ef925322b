#include "settings/page_scripts.h"

#include <gtest/gtest.h>

#include "core/embedded_text.h"
#include "fakes/test_app.h"

namespace vb::settings {
namespace {

std::string golden(const std::string& name) { return testing::source_file("tests/settings/golden/" + name); }

// The settings behind golden/translate_config_custom.js.
Settings custom_settings() {
  Settings s;
  s.translate_target_lang = "JA_jp";
  s.translate_engine = " bing ";
  s.chat_history_engine = "";
  s.translate_source_lang = "en";
  s.default_customer_lang = "fr";
  s.translate_font_size = 99;
  s.chatgpt_api_key = "sk-live-secret";
  s.deepl_api_key = "   ";
  s.openai_custom_api_url = "https://x/\"q\"\\n\nline";
  s.ui_lang = "EN-us";
  s.show_fx = false;
  s.quick_phrases_json = R"([{"id":"cp_0","order":0,"text":"hi","updatedAt":0}])";
  return s;
}

TEST(TranslateConfigScript, IsExactAndNeverCarriesAKey) {
  EXPECT_EQ(translate_config_script(default_settings()), golden("translate_config_default.js"));
  const std::string custom = translate_config_script(custom_settings());
  EXPECT_EQ(custom, golden("translate_config_custom.js"));
  EXPECT_EQ(custom.find("sk-live-secret"), std::string::npos);
}

TEST(TranslateConfigScript, EdgeValues) {
  struct Case {
    std::function<void(Settings&)> change;
    std::string member;
  };
  const Case cases[] = {
      {[](Settings& s) { s.translate_engine = " \t "; }, "engine:\"google_web\""},
      {[](Settings& s) { s.translate_engine = "deepl"; }, "historyEngine:\"google_web\""},
      {[](Settings& s) { s.translate_font_size = 0; }, "fontSize:10"},
      {[](Settings& s) { s.translate_font_size = 40; }, "fontSize:28"},
      {[](Settings& s) { s.translate_font_size = 17; }, "fontSize:17"},
      {[](Settings& s) { s.ui_lang = "en-US"; }, "uiLang:\"en\""},
      {[](Settings& s) { s.ui_lang = "fr"; }, "uiLang:\"zh\""},
      {[](Settings& s) { s.translate_target_lang = ""; }, "window.userSourceLang=\"zh-CN\""},
      {[](Settings& s) { s.ui_lang = "en", s.translate_target_lang = " "; }, "targetLang:\"en\""},
      {[](Settings& s) { s.chatgpt_api_key = " \n"; }, "chatgptApiKey:\"\""},
      {[](Settings& s) { s.deepseek_custom_api_key = "k"; }, "deepseekCustomApiKey:\"1\""},
      {[](Settings& s) { s.openai_custom_model = "m\u2028\t"; }, "openaiCustomModel:\"m\u2028\\t\""},
  };
  for (const auto& c : cases) {
    Settings s;
    c.change(s);
    EXPECT_NE(translate_config_script(s).find(c.member), std::string::npos) << c.member;
  }
}

// A page's save hands the account pages what changed of their
// configuration, and nothing when their part did not change.
TEST(TranslateConfigChangeScript, CarriesOnlyTheMembersThatDiffer) {
  const Settings before = default_settings();
  EXPECT_EQ(translate_config_change_script(before, before), std::nullopt);
  Settings other_part = before;
  other_part.theme = Theme::ocean;
  other_part.always_on_top = !before.always_on_top;
  other_part.translate_engine = " ";  // reads as the default it was
  EXPECT_EQ(translate_config_change_script(before, other_part), std::nullopt);

  Settings after = before;
  after.chat_history_engine = "bing";
  after.show_quick_phrases = false;
  after.quick_phrases_json = R"([{"id":"cp_0","order":0,"text":"hi","updatedAt":0}])";
  EXPECT_EQ(translate_config_change_script(before, after), golden("translate_config_change.js"));
  // A key is handed as whether one is set, never as itself.
  after = before;
  after.deepl_api_key = "sk-live-secret";
  const auto key = translate_config_change_script(before, after);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->find("sk-live-secret"), std::string::npos);
  EXPECT_NE(key->find("({deeplApiKey:\"1\"})"), std::string::npos) << *key;
}

TEST(AppearanceScript, CarriesTheThemeAndTheDoodlesRule) {
  EXPECT_EQ(appearance_script(Theme::system),
            "window.__ombrelinApplyTheme&&window.__ombrelinApplyTheme(\"system\");"
            "window.__ombrelinSetDoodlesEnabled&&window.__ombrelinSetDoodlesEnabled(true)");
  const std::pair<Theme, bool> doodles[] = {{Theme::system, true},    {Theme::light, true},  {Theme::dark, true},
                                            {Theme::midnight, false}, {Theme::ocean, false}, {Theme::aurora, false}};
  for (const auto& [theme, on] : doodles) {
    EXPECT_EQ(doodles_enabled(theme), on) << theme_name(theme);
    EXPECT_TRUE(appearance_script(theme).ends_with(on ? "(true)" : "(false)"));
  }
}

TEST(BootstrapScripts, CallTheLocalPageBootstrapsWithTheirValue) {
  const auto theme = embedded::find_text(embedded::page_scripts(), "theme-bootstrap.js");
  const auto version = embedded::find_text(embedded::page_scripts(), "version-bootstrap.js");
  ASSERT_TRUE(theme && version);
  EXPECT_EQ(shell_theme_script(Theme::midnight), std::string(*theme) + "(\"midnight\");");
  EXPECT_EQ(app_version_script("2.6.6"), std::string(*version) + "(\"2.6.6\");");
}

}  // namespace
}  // namespace vb::settings
