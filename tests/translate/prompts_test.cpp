/*
 * Pins down the texts that translation engines are prompted with: the long built-in prompt, the
 * short one-line prompts and the language names put into them. Exact strings are compared, so a
 * change of wording or blanks shows up here. The prompt for an engine is picked from the settings
 * first, and its placeholders are filled separately, which is why the two steps are tested apart.
 */
#include "translate/prompts.h"

#include <gtest/gtest.h>

#include "settings/settings.h"

namespace vb::translate {
namespace {

TEST(Prompts, TheBuiltInPromptIsExactAndFillsBothPlaceholders) {
  const auto prompt = default_translation_prompt();
  // size() counts bytes. Together with the newline count and the opening words it notices most
  // edits to the text without repeating it here.
  EXPECT_EQ(prompt.size(), 536u);
  EXPECT_FALSE(prompt.ends_with('\n'));
  EXPECT_EQ(std::count(prompt.begin(), prompt.end(), '\n'), 8);
  EXPECT_TRUE(prompt.starts_with("You are a professional ${toCode} native translator"));

  const auto filled = fill_prompt_template(prompt, "auto", "zh-CN");
  EXPECT_TRUE(filled.starts_with(
      "You are a professional zh-CN native translator who needs to fluently translate text into zh-CN.\n\n"));
  // The opening line holds only the target placeholder, so this search is what shows that the
  // source one was filled too.
  EXPECT_EQ(filled.find("${"), std::string::npos);
}

TEST(Prompts, TheSourcePlaceholderNamesAutoInChineseOnlyForLowerCaseAuto) {
  // The whole conditional expression is one placeholder for the source code; both uses of
  // ${toCode} must be filled.
  const std::string p = "from ${fromCode === 'auto' ? '自动检测语言' : fromCode} to ${toCode}, ${toCode}";
  EXPECT_EQ(fill_prompt_template(p, "auto", "en"), "from 自动检测语言 to en, en");
  EXPECT_EQ(fill_prompt_template(p, "AUTO", "en"), "from AUTO to en, en");
  EXPECT_EQ(fill_prompt_template(p, "ja", "pt-BR"), "from ja to pt-BR, pt-BR");
  // A code that looks like a placeholder is written as it is, not filled again.
  EXPECT_EQ(fill_prompt_template("${toCode}", "auto", "${toCode}"), "${toCode}");
  EXPECT_EQ(fill_prompt_template("no placeholders", "auto", "en"), "no placeholders");
}

TEST(Prompts, EachEngineTakesItsOwnThenTheGeneralPromptAndBlankCountsAsUnset) {
  settings::Settings s;
  const std::string builtin(default_translation_prompt());
  EXPECT_EQ(translation_system_prompt(s, "glm"), builtin);

  s.ai_system_prompt = "  general\n";
  s.ai_system_prompt_openai_custom = " \n\t ";
  // U+3000, the ideographic space, counts as blank too, so a test for ASCII blanks alone would
  // fail the deepseek_custom case.
  s.ai_system_prompt_deepseek_custom = " \u3000";
  s.ai_system_prompt_chatgpt = "\n own chatgpt ";
  s.ai_system_prompt_deepseek = "";
  s.ai_system_prompt_volc_deepseek = "volc";
  struct Case {
    const char* engine;
    std::string expected;
  };
  // An engine with a blank prompt of its own, such as deepseek, gets the general one, blanks and
  // newline included. The last four skip that step and go straight to the built-in text.
  const Case cases[] = {
      {"chatgpt", "\n own chatgpt "},  // kept untrimmed
      {"deepseek", "  general\n"},
      {"volc_deepseek", "volc"},
      {"glm", "  general\n"},
      {"openai_custom", builtin},  // never the general prompt
      {"deepseek_custom", builtin},
      {"qwen", builtin},
      {"google", builtin},
  };
  for (const auto& c : cases) EXPECT_EQ(translation_system_prompt(s, c.engine), c.expected) << c.engine;
}

TEST(Prompts, LanguageNamesFollowTheChineseTestOfEitherSide) {
  struct Case {
    const char* source;
    const char* target;
    const char* name;
  };
  const Case cases[] = {
      {"en", "zh-TW", "繁体中文"},  // the target is Chinese
      {"en", "en-GB", "English"},
      {"zh-CN", "ja", "日语"},
      {"yue", "en", "英语"},       // yue is Chinese
      {"yue-HK", "en", "English"},  // yue-HK is not
      {"auto", "pt-AO", "Portuguese"},  // by its primary subtag
      {"auto", "es-419", "Spanish"},
      {"auto", "sw", "sw"},  // no name known
      {"ZH", "fr-CA", "法语"},
      {"auto", "zh-hant", "中文"},  // exact lookup fails, the subtag zh does not
      {"auto", "iw", "Hebrew"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(language_prompt_name(c.source, c.target), c.name) << c.source << " -> " << c.target;

  // Case is ignored, and zh matches alone or before a hyphen, so "zhx" fails; yue matches only as
  // the whole code.
  for (const char* code : {"zh", "ZH", "zh-tw", "Zh-Hant", "yue", "YUE"}) EXPECT_TRUE(is_chinese_lang(code)) << code;
  for (const char* code : {"", "zhx", "yue-hk", "z", "en", "auto"}) EXPECT_FALSE(is_chinese_lang(code)) << code;
  EXPECT_EQ(english_language_name("tl"), "Filipino");
  EXPECT_EQ(chinese_language_name("ug"), "维吾尔语");
  // The table lookup itself is case-sensitive: "en" has a name, "EN" gives nullopt rather than a
  // guess.
  EXPECT_EQ(english_language_name("EN"), std::nullopt);
}

TEST(Prompts, TheShortPromptsOfQwenAndHunyuan) {
  EXPECT_EQ(plain_translation_prompt("French", false),
            "You are a professional translator. Translate the user's text into French. ");
  EXPECT_EQ(plain_translation_prompt("法语", true), "你是专业翻译。把用户原文翻译成法语。");
  EXPECT_EQ(segment_translation_prompt("German", "Hallo", false),
            "Translate the following segment into German, without additional explanation.\n\nHallo");
  EXPECT_EQ(segment_translation_prompt("德语", "你好", true), "把下面的文本翻译成德语，不要额外解释。\n\n你好");
}

}  // namespace
}  // namespace vb::translate
