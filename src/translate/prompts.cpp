/*
 * Chooses and fills the instructions for a model, and finds the language names that some of them
 * contain. There are two paths. For engines with a configurable prompt, a stored or built-in
 * template is chosen first, and its placeholders are then replaced with the language codes. For
 * the short prompts, language_prompt_name looks the target up in a constant table, and the name is
 * set into a fixed Chinese or English sentence. The functions share no mutable state.
 */
#include "translate/prompts.h"

#include <array>

#include "core/text.h"
#include "settings/settings.h"

namespace vb::translate {
namespace {

// The members view string literals, so names handed out stay valid for the whole run of the
// program.
struct LanguageNames {
  std::string_view code;
  std::string_view english;
  std::string_view chinese;
};

// Searched from top to bottom for an exact code. language_prompt_name can fall back to the primary
// subtag, so for it a regional code needs a row only when its name differs; the two name lookups
// need a row for each code.
constexpr std::array kLanguageNames = {
    LanguageNames{"zh", "Chinese", "中文"},
    LanguageNames{"zh-CN", "Chinese", "中文"},
    LanguageNames{"zh-TW", "Traditional Chinese", "繁体中文"},
    LanguageNames{"zh-Hant", "Traditional Chinese", "繁体中文"},
    LanguageNames{"yue", "Cantonese", "粤语"},
    LanguageNames{"en", "English", "英语"},
    LanguageNames{"en-US", "English", "英语"},
    LanguageNames{"en-GB", "English", "英语"},
    LanguageNames{"fr", "French", "法语"},
    LanguageNames{"fr-CA", "French", "法语"},
    LanguageNames{"fr-FR", "French", "法语"},
    LanguageNames{"pt", "Portuguese", "葡萄牙语"},
    LanguageNames{"pt-BR", "Portuguese", "葡萄牙语"},
    LanguageNames{"pt-PT", "Portuguese", "葡萄牙语"},
    LanguageNames{"es", "Spanish", "西班牙语"},
    LanguageNames{"ja", "Japanese", "日语"},
    LanguageNames{"tr", "Turkish", "土耳其语"},
    LanguageNames{"ru", "Russian", "俄语"},
    LanguageNames{"ar", "Arabic", "阿拉伯语"},
    LanguageNames{"ko", "Korean", "韩语"},
    LanguageNames{"th", "Thai", "泰语"},
    LanguageNames{"it", "Italian", "意大利语"},
    LanguageNames{"de", "German", "德语"},
    LanguageNames{"vi", "Vietnamese", "越南语"},
    LanguageNames{"ms", "Malay", "马来语"},
    LanguageNames{"id", "Indonesian", "印尼语"},
    LanguageNames{"hi", "Hindi", "印地语"},
    LanguageNames{"pl", "Polish", "波兰语"},
    LanguageNames{"cs", "Czech", "捷克语"},
    LanguageNames{"nl", "Dutch", "荷兰语"},
    LanguageNames{"fa", "Persian", "波斯语"},
    LanguageNames{"gu", "Gujarati", "古吉拉特语"},
    LanguageNames{"ur", "Urdu", "乌尔都语"},
    LanguageNames{"te", "Telugu", "泰卢固语"},
    LanguageNames{"mr", "Marathi", "马拉地语"},
    LanguageNames{"he", "Hebrew", "希伯来语"},
    LanguageNames{"iw", "Hebrew", "希伯来语"},
    LanguageNames{"bn", "Bengali", "孟加拉语"},
    LanguageNames{"ta", "Tamil", "泰米尔语"},
    LanguageNames{"uk", "Ukrainian", "乌克兰语"},
    LanguageNames{"tl", "Filipino", "菲律宾语"},
    LanguageNames{"km", "Khmer", "高棉语"},
    LanguageNames{"lo", "Lao", "老挝语"},
    LanguageNames{"my", "Burmese", "缅甸语"},
    LanguageNames{"bo", "Tibetan", "藏语"},
    LanguageNames{"kk", "Kazakh", "哈萨克语"},
    LanguageNames{"mn", "Mongolian", "蒙古语"},
    LanguageNames{"ug", "Uyghur", "维吾尔语"},
};

const LanguageNames* find_language(std::string_view code) {
  for (const auto& row : kLanguageNames)
    if (row.code == code) return &row;
  return nullptr;
}

}  // namespace

// The extern declaration in the header gives this constant external linkage; a namespace-scope
// const would otherwise be local to this file. The text holds the target placeholder twice and no
// source placeholder, so the source language does not reach a model through it.
const std::string_view kDefaultTranslationPrompt =
    "You are a professional ${toCode} native translator who needs to fluently translate text into ${toCode}.\n"
    "\n"
    "## Translation Rules\n"
    "1. Output only the translated content, without explanations or additional content (such as \"Here's the "
    "translation:\" or \"Translation as follows:\")\n"
    "2. The returned translation must maintain exactly the same number of paragraphs and format as the original "
    "text\n"
    "3. For content that should not be translated (such as proper nouns, code, etc.), keep the original text.\n"
    "\n"
    "## OUTPUT FORMAT:\n"
    "Output translation directly";

// The branches only note the candidates; the tests at the end apply them in order. The two custom
// engines leave |general| false, so the general prompt does not affect them. An id without a
// branch gets the built-in prompt.
std::string translation_system_prompt(const settings::Settings& settings, std::string_view engine) {
  const std::string* own = nullptr;
  bool general = false;
  if (engine == "chatgpt") {
    own = &settings.ai_system_prompt_chatgpt;
    general = true;
  } else if (engine == "deepseek") {
    own = &settings.ai_system_prompt_deepseek;
    general = true;
  } else if (engine == "volc_deepseek") {
    own = &settings.ai_system_prompt_volc_deepseek;
    general = true;
  } else if (engine == "glm") {
    general = true;
  } else if (engine == "openai_custom") {
    own = &settings.ai_system_prompt_openai_custom;
  } else if (engine == "deepseek_custom") {
    own = &settings.ai_system_prompt_deepseek_custom;
  }
  if (own && !text::is_blank(*own)) return *own;
  if (general && !text::is_blank(settings.ai_system_prompt)) return settings.ai_system_prompt;
  return std::string(kDefaultTranslationPrompt);
}

// Puts in the codes as given, not names: target "fr" turns the built-in prompt into one for a
// "professional fr native translator".
std::string fill_prompt_template(std::string_view prompt, std::string_view source, std::string_view target) {
  std::string out(prompt);
  text::replace_all(out, kSourcePlaceholder, source == "auto" ? std::string_view("自动检测语言") : source);
  text::replace_all(out, kTargetPlaceholder, target);
  return out;
}

bool is_chinese_lang(std::string_view code) {
  const auto lower = text::ascii_lower(code);
  // The hyphen is part of the test, so "ZH-tw" counts but "zho" does not; "yue" counts only
  // without a region.
  return lower == "zh" || lower.starts_with("zh-") || lower == "yue";
}

// There is no fallback here: "de-AT" has no row and gives none, though language_prompt_name finds
// German for it.
std::optional<std::string_view> english_language_name(std::string_view code) {
  if (const auto* row = find_language(code)) return row->english;
  return std::nullopt;
}

std::optional<std::string_view> chinese_language_name(std::string_view code) {
  if (const auto* row = find_language(code)) return row->chinese;
  return std::nullopt;
}

std::string language_prompt_name(std::string_view source, std::string_view target) {
  const bool chinese = is_chinese_lang(source) || is_chinese_lang(target);
  const auto* row = find_language(target);
  // The whole code is tried first so that "zh-TW" keeps its own name, Traditional Chinese. "de-AT"
  // has no row and is cut to "de". Without a hyphen, find gives npos, substr keeps everything, and
  // the same lookup fails again.
  if (!row) row = find_language(target.substr(0, target.find('-')));
  if (!row) return std::string(target);
  return std::string(chinese ? row->chinese : row->english);
}

// |chinese| has to match the language that |language| is written in, or the sentence mixes the
// two.
std::string plain_translation_prompt(std::string_view language, bool chinese) {
  if (chinese) return "你是专业翻译。把用户原文翻译成" + std::string(language) + "。";
  return "You are a professional translator. Translate the user's text into " + std::string(language) + ". ";
}

std::string segment_translation_prompt(std::string_view language, std::string_view text, bool chinese) {
  // Instruction and text share one message, so the blank line is what keeps them apart.
  if (chinese) return "把下面的文本翻译成" + std::string(language) + "，不要额外解释。\n\n" + std::string(text);
  return "Translate the following segment into " + std::string(language) + ", without additional explanation.\n\n" +
         std::string(text);
}

}  // namespace vb::translate
