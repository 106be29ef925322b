/*
 * Normalises language codes and answers whether a code belongs to the offered list.
 * normalize_lang_code looks the cleaned code up in kCodes, and normalizes_to_listed_lang tests its
 * result against both tables, since the two don't hold the same codes. "auto" passes through the
 * normaliser as an ordinary code, so a caller that may hold it has to ask is_auto_lang first.
 */
#include "translate/lang_code.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/text.h"

namespace vb::translate {
namespace {

// The left side is matched after lower-casing and after "_" became "-", so an entry with a capital
// or an underscore would never match. Each target in lower case is itself a left entry, which
// makes a second normalising harmless: "zh-CN" becomes "zh-cn" and then "zh-CN" again.
constexpr std::pair<std::string_view, std::string_view> kCodes[] = {
    {"zh", "zh-CN"}, {"zh-cn", "zh-CN"}, {"zh-hans", "zh-CN"}, {"zh-tw", "zh-TW"}, {"zh-hant", "zh-TW"},
    {"en", "en"},    {"en-us", "en"},    {"en-gb", "en"},      {"ja", "ja"},       {"ja-jp", "ja"},
    {"ko", "ko"},    {"ko-kr", "ko"},    {"es", "es"},         {"es-es", "es"},    {"es-mx", "es"},
    {"fr", "fr"},    {"fr-fr", "fr"},    {"fr-ca", "fr-CA"},   {"de", "de"},       {"de-de", "de"},
    {"pt", "pt-BR"}, {"pt-br", "pt-BR"}, {"pt-pt", "pt-PT"},   {"ru", "ru"},       {"ru-ru", "ru"},
    {"ar", "ar"},    {"ar-sa", "ar"},    {"th", "th"},         {"th-th", "th"},    {"vi", "vi"},
    {"vi-vn", "vi"}, {"id", "id"},       {"id-id", "id"},
};

// Keep the size in step with the entries: too many don't compile, but too few leave empty views at
// the end, and is_listed_lang would then accept "".
constexpr std::array<std::string_view, 249> kListedCodes = {
    "aa", "ab", "ace", "ach", "af", "ak", "alz", "am", "ar", "as", "av", "awa", "ay", "az", "ba", "bal", "ban",
    "bbc", "bci", "be", "bem", "ber", "ber-Latn", "bew", "bg", "bho", "bik", "bm", "bm-Nkoo", "bn", "bo", "br",
    "bs", "bts", "btx", "bua", "ca", "ce", "ceb", "cgg", "ch", "chk", "chm", "ckb", "cnh", "co", "crh",
    "crh-Latn", "crs", "cs", "cv", "cy", "da", "de", "din", "doi", "dov", "dv", "dyu", "dz", "ee", "el", "en",
    "eo", "es", "et", "eu", "fa", "fa-AF", "ff", "fi", "fj", "fo", "fon", "fr", "fr-CA", "fur", "fy", "ga",
    "gaa", "gd", "gl", "gn", "gom", "gu", "gv", "ha", "haw", "hi", "hil", "hmn", "hr", "hrx", "ht", "hu", "hy",
    "iba", "id", "ig", "ilo", "is", "it", "iu", "iu-Latn", "iw", "ja", "jam", "jw", "ka", "kac", "kek", "kg",
    "kha", "kk", "kl", "km", "kn", "ko", "kr", "kri", "ktu", "ku", "kv", "ky", "la", "lb", "lg", "li", "lij",
    "lmo", "ln", "lo", "lt", "ltg", "lua", "luo", "lus", "lv", "mad", "mai", "mak", "mam", "mfe", "mg", "mh",
    "mi", "min", "mk", "ml", "mn", "mni-Mtei", "mr", "ms", "ms-Arab", "mt", "mwr", "my", "ndc-ZW", "ne", "new",
    "nhe", "nl", "no", "nr", "nso", "nus", "ny", "oc", "om", "or", "os", "pa", "pa-Arab", "pag", "pam", "pap",
    "pl", "ps", "pt", "pt-PT", "qu", "rn", "ro", "rom", "ru", "rw", "sa", "sah", "sat", "sat-Latn", "scn", "sd",
    "se", "sg", "shn", "si", "sk", "sl", "sm", "sn", "so", "sq", "sr", "ss", "st", "su", "sus", "sv", "sw",
    "szl", "ta", "tcy", "te", "tet", "tg", "th", "ti", "tiv", "tk", "tl", "tn", "to", "tpi", "tr", "trp", "ts",
    "tt", "tum", "ty", "tyv", "udm", "ug", "uk", "ur", "uz", "ve", "vec", "vi", "war", "wo", "xh", "yi", "yo",
    "yua", "yue", "zap", "zh-CN", "zh-TW", "zu"
};

}  // namespace

// |user_lang| is returned as given, not normalised. A listed code that kCodes lacks loses its
// capitals: "fa-AF" comes back as "fa-af", which is_listed_lang rejects.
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

// The span views a constant with static storage, so it stays valid for the whole run.
std::span<const std::string_view> listed_lang_codes() { return kListedCodes; }

bool is_listed_lang(std::string_view code) {
  return std::find(kListedCodes.begin(), kListedCodes.end(), code) != kListedCodes.end();
}

bool normalizes_to_listed_lang(std::string_view code) {
  if (text::trim(code).empty()) return false;
  // The empty fallback is never used, because blank input has already returned.
  const std::string normalised = normalize_lang_code(code, "");
  // Needed for "pt": it normalises to "pt-BR", which kListedCodes doesn't hold, as that list has
  // "pt" and "pt-PT".
  for (const auto& [from, to] : kCodes)
    if (normalised == to) return true;
  // Both sides are lowered because the list has mixed case: "FA_af" becomes "fa-af" and matches
  // "fa-AF", while "en-AU" becomes "en-au" and matches nothing.
  const std::string lower = text::ascii_lower(normalised);
  return std::any_of(kListedCodes.begin(), kListedCodes.end(),
                     [&](std::string_view listed) { return text::ascii_lower(listed) == lower; });
}

bool is_auto_lang(std::string_view code) {
  const std::string lower = text::ascii_lower(text::trim(code));
  return lower.empty() || lower == "auto" || lower == "unknown";
}

}  // namespace vb::translate
