#pragma once
// The one normaliser of target-language codes. Pure; any thread.

#include <string>
#include <string_view>

namespace vb::translate {

// Trimmed, lower-cased, "_" read as "-", then regional variants folded to the
// codes of the translation language list ("zh-cn" → "zh-CN", "ja-jp" → "ja",
// "pt" → "pt-BR"); a code outside the table stays in its normalised form
// ("EN-AU" → "en-au"); a blank code gives |user_lang|, the user's own
// language (settings::translate_lang_for_ui of the interface language).
std::string normalize_lang_code(std::string_view code, std::string_view user_lang);

}  // namespace vb::translate
