#pragma once
// The translation language list, the one reading of "no language chosen",
// and the one normaliser of target-language codes. Pure; any thread.

#include <span>
#include <string>
#include <string_view>

namespace vb::translate {

// Trimmed, lower-cased, "_" read as "-", then regional variants folded to the
// codes of the translation language list ("zh-cn" → "zh-CN", "ja-jp" → "ja",
// "pt" → "pt-BR"); a code outside the table stays in its normalised form
// ("EN-AU" → "en-au"); a blank code gives |user_lang|, the user's own
// language (settings::translate_lang_for_ui of the interface language).
std::string normalize_lang_code(std::string_view code, std::string_view user_lang);

// The codes of the translation language list, in its order: the languages
// the settings window and the account pages offer. The pages' list module
// (page-scripts/vellum-lang-list.js) holds the same codes; a test keeps the
// two equal.
std::span<const std::string_view> listed_lang_codes();

// True when |code| is exactly a code of the list (letter case included).
bool is_listed_lang(std::string_view code);

// True when normalize_lang_code reads |code| as a language of the list: its
// result is a code of the list in any letter case ("ZH_tw", "ber-latn"), or
// a regional form the normaliser writes for one ("pt-BR" for "pt"). A blank
// code is not a language.
bool normalizes_to_listed_lang(std::string_view code);

// The one reading of "no language chosen": |code| trimmed and in ASCII lower
// case is "", "auto" or "unknown". Every reader of a language value asks
// this before it takes the value for a language (the account pages and the
// settings window through the list module's isAutoLang, which reads the
// same way).
bool is_auto_lang(std::string_view code);

}  // namespace vb::translate
