#include "translate/lang_code.h"

#include <gtest/gtest.h>

namespace vb::translate {
namespace {

TEST(NormalizeLangCode, FoldsToTheLanguageList) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "zh-CN"},        {" \t ", "zh-CN"},    {"zh", "zh-CN"},      {"zh-cn", "zh-CN"}, {"ZH_Hans", "zh-CN"},
      {"ZH_tw", "zh-TW"},   {"zh-Hant", "zh-TW"}, {" en-US ", "en"},    {"en-gb", "en"},    {"ja-jp", "ja"},
      {"ko_KR", "ko"},      {"es-MX", "es"},      {"fr-ca", "fr-CA"},   {"FR", "fr"},       {"de_DE", "de"},
      {"pt", "pt-BR"},      {"pt-pt", "pt-PT"},   {"ru-RU", "ru"},      {"ar-sa", "ar"},    {"th-TH", "th"},
      {"vi_vn", "vi"},      {"id-ID", "id"},      {"zh_HK", "zh-hk"},   {"EN-AU", "en-au"}, {"Auto", "auto"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_lang_code(in, "zh-CN"), out) << in;
  // A blank code is the user's own language, whatever it is.
  EXPECT_EQ(normalize_lang_code(" ", "en"), "en");
  EXPECT_EQ(normalize_lang_code("DE", "en"), "de");
}

}  // namespace
}  // namespace vb::translate
