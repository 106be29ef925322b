#include "translate/language_id.h"

#include <cstdint>
#include <cstdio>  // the detector's header uses FILE without including it

#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>

#include "core/text.h"

namespace vb::translate {
namespace {

constexpr int kMinLetters = 3;

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A web address or an e-mail address says nothing about the language around it.
bool is_address(std::string_view word) {
  if (word.starts_with("http://") || word.starts_with("https://") || word.starts_with("www.")) return true;
  auto at = word.find('@');
  return at != std::string_view::npos && at > 0 && word.find('.', at) != std::string_view::npos;
}

// |s| cut to at most |max| bytes at a character boundary.
std::string_view cut_bytes(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s;
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

// The words of |text| without addresses, joined by single spaces.
std::string readable_words(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_space(static_cast<unsigned char>(text[i]))) ++i;
    std::string_view word = text.substr(start, i - start);
    if (word.empty() || is_address(word)) continue;
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

struct Letters {
  int total = 0;
  int han = 0;
  int kana = 0;
  int hangul = 0;
};

char32_t next_code_point(std::string_view s, std::size_t& i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
  char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
  ++i;
  for (int k = 0; k < extra && i < s.size(); ++k, ++i) cp = (cp << 6) | (b(i) & 0x3F);
  return cp;
}

// Punctuation, symbols, emoji and marks: not letters of any language.
bool is_non_letter(char32_t c) {
  if (c < 0x80) return !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
  return c < 0xC0 || (c >= 0x2000 && c <= 0x2BFF) || (c >= 0x3000 && c <= 0x303F) ||
         (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFF00 && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF40) ||
         (c >= 0xFF5B && c <= 0xFF65) || c == 0xFFFD || c >= 0x1F000;
}

Letters count_letters(std::string_view s) {
  Letters n;
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = next_code_point(s, i);
    if (is_non_letter(c)) continue;
    ++n.total;
    if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF)) ++n.han;
    else if (c >= 0x3040 && c <= 0x30FF) ++n.kana;
    else if ((c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F)) ++n.hangul;
  }
  return n;
}

std::string code_of(CLD2::Language lang) {
  if (lang == CLD2::UNKNOWN_LANGUAGE) return "";
  std::string code = CLD2::LanguageCode(lang);
  if (code == "un" || code.starts_with("xx")) return "";
  // The detector keeps a few retired codes.
  if (code == "iw") return "he";
  if (code == "jw") return "jv";
  if (code == "in") return "id";
  return code;
}

CLD2::Language detect(const std::string& s, int flags, bool& reliable) {
  CLD2::CLDHints hints{nullptr, nullptr, CLD2::UNKNOWN_ENCODING, CLD2::UNKNOWN_LANGUAGE};
  CLD2::Language top3[3];
  int percent3[3];
  double score3[3];
  int text_bytes = 0;
  int valid_prefix = 0;
  reliable = false;
  return CLD2::ExtDetectLanguageSummaryCheckUTF8(s.data(), static_cast<int>(s.size()), true, &hints, flags, top3,
                                                 percent3, score3, nullptr, &text_bytes, &reliable, &valid_prefix);
}

// The detector scores Han text one character at a time and rarely calls a
// chat line of a few characters reliable. Text in the scripts of one language
// only is that language for every purpose here: its best-effort answer is
// taken as sure when the script agrees.
bool script_confirms(const std::string& code, const Letters& n) {
  if (code == "zh" || code == "zh-Hant") return n.han == n.total;
  if (code == "ja") return n.kana > 0 && n.han + n.kana == n.total;
  if (code == "ko") return n.hangul > 0 && n.hangul + n.han == n.total;
  return false;
}

}  // namespace

LanguageGuess identify_language(std::string_view text) {
  const std::string words = readable_words(text::utf8_lossy(cut_bytes(text, kLanguageIdMaxBytes)));
  const Letters letters = count_letters(words);
  if (letters.total < kMinLetters) return {};
  bool reliable = false;
  std::string code = code_of(detect(words, 0, reliable));
  if (!code.empty() && reliable) return {code, true};
  code = code_of(detect(words, CLD2::kCLDFlagBestEffort, reliable));
  return {code, !code.empty() && script_confirms(code, letters)};
}

}  // namespace vb::translate
