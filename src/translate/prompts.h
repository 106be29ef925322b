#pragma once
// The instructions the chat-completion engines send a model: which system
// prompt an engine uses (its own, the general one or the built-in one), how
// the placeholders of a prompt are filled, the short fixed prompts of the
// qwen and hunyuan engines, the user-message prefix, and the display names
// of languages those short prompts name. Pure; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace vb::settings {
struct Settings;
}

namespace vb::translate {

// The built-in system prompt, shown by the settings page as the default.
extern const std::string_view kDefaultTranslationPrompt;
inline std::string_view default_translation_prompt() { return kDefaultTranslationPrompt; }

// The placeholders of a prompt, replaced as literal texts.
inline constexpr std::string_view kSourcePlaceholder = "${fromCode === 'auto' ? '自动检测语言' : fromCode}";
inline constexpr std::string_view kTargetPlaceholder = "${toCode}";

// The user message of every engine with a system prompt: this, then the text.
inline constexpr std::string_view kUserMessagePrefix = "原文：\n";

// The prompt an engine fills: the first of its candidates (its own prompt,
// then for chatgpt, deepseek, volc_deepseek and glm the general one) that is
// not blank, as stored; else the built-in prompt.
std::string translation_system_prompt(const settings::Settings& settings, std::string_view engine);

// |prompt| with the source placeholder replaced by |source| ("auto" written
// as "自动检测语言"), then the target placeholder by |target|.
std::string fill_prompt_template(std::string_view prompt, std::string_view source, std::string_view target);

// "zh", "zh-…" or "yue", letter case ignored.
bool is_chinese_lang(std::string_view code);

// The name of a language code in the table (exact match, letter case
// included), or none.
std::optional<std::string_view> english_language_name(std::string_view code);
std::optional<std::string_view> chinese_language_name(std::string_view code);

// The name of |target| for the short prompts: in Chinese when the source or
// the target is Chinese, else in English; the whole code, else its primary
// subtag, else the code itself.
std::string language_prompt_name(std::string_view source, std::string_view target);

// The system message of qwen: "You are a professional translator. …" or its
// Chinese form, naming |language|.
std::string plain_translation_prompt(std::string_view language, bool chinese);

// The one user message of hunyuan: the instruction naming |language|, two
// line feeds and |text|.
std::string segment_translation_prompt(std::string_view language, std::string_view text, bool chinese);

}  // namespace vb::translate
