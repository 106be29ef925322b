#pragma once
// Language identification of short chat messages, for the incoming-message
// translator's "already in the user's language" test. Backed by CLD2.
// Any thread.

#include <string>
#include <string_view>

namespace vb::translate {

struct LanguageGuess {
  // BCP 47-style code of the most likely language ("en", "pt", "zh",
  // "zh-Hant", "he"...); "" when the text is too short or not text at all.
  std::string language;
  // True only when the identifier is sure enough that a message in the
  // user's language may be left untranslated.
  bool confident = false;
};

// At most this many bytes of a message are read: a chat line is identified
// long before, and the cost stays bounded for pasted documents.
inline constexpr std::size_t kLanguageIdMaxBytes = 4096;

// Identifies the language of |text| (UTF-8; ill-formed input is read as
// U+FFFD). Web addresses and e-mail addresses are left out. Fewer than three
// letters give no language.
LanguageGuess identify_language(std::string_view text);

}  // namespace vb::translate
