#include "translate/lang_code.h"

#include <utility>

#include "core/text.h"

namespace vb::translate {
namespace {

constexpr std::pair<std::string_view, std::string_view> kCodes[] = {
    {"zh", "zh-CN"}, {"zh-cn", "zh-CN"}, {"zh-hans", "zh-CN"}, {"zh-tw", "zh-TW"}, {"zh-hant", "zh-TW"},
    {"en", "en"},    {"en-us", "en"},    {"en-gb", "en"},      {"ja", "ja"},       {"ja-jp", "ja"},
    {"ko", "ko"},    {"ko-kr", "ko"},    {"es", "es"},         {"es-es", "es"},    {"es-mx", "es"},
    {"fr", "fr"},    {"fr-fr", "fr"},    {"fr-ca", "fr-CA"},   {"de", "de"},       {"de-de", "de"},
    {"pt", "pt-BR"}, {"pt-br", "pt-BR"}, {"pt-pt", "pt-PT"},   {"ru", "ru"},       {"ru-ru", "ru"},
    {"ar", "ar"},    {"ar-sa", "ar"},    {"th", "th"},         {"th-th", "th"},    {"vi", "vi"},
    {"vi-vn", "vi"}, {"id", "id"},       {"id-id", "id"},
};

}  // namespace

std::string normalize_lang_code(std::string_view code, std::string_view user_lang) {
  const auto trimmed = text::trim(code);
  if (trimmed.empty()) return std::string(user_lang);
  std::string key = text::ascii_lower(trimmed);
  for (auto& c : key)
    if (c == '_') c = '-';
  for (const auto& [from, to] : kCodes)
    if (key == from) return std::string(to);
  return key;
}

}  // namespace vb::translate
