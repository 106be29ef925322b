/*
 * Pins how a language code in any of several spellings folds to one canonical code, and which
 * values count as automatic or as listed. The folding takes a fallback code for blank input, so
 * its table runs with one fallback and then repeats two inputs with another. The automatic and
 * listed checks run over a shared JSON fixture, then over the list itself.
 */
#include "translate/lang_code.h"

#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "fakes/test_app.h"

namespace vb::translate {
namespace {

TEST(NormalizeLangCode, FoldsToTheLanguageList) {
  // Blanks around the code, letter case and "_" for "-" do not matter. A region missing from the
  // list is not cut off: "zh_HK" becomes "zh-hk", while "en-gb" folds to plain "en" and "fr-ca"
  // keeps its region as "fr-CA".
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

// The table the pages' list module is held to as well (tests/js), so that
// what the settings accept and what the pages read are one reading.
TEST(LanguageValues, AutoAndTheListReadAsThePagesReadThem) {
  const auto table = nlohmann::json::parse(testing::source_file("tests/fixtures/lang-values.json"));
  for (const auto& c : table.at("isAuto"))
    EXPECT_EQ(is_auto_lang(c[0].get<std::string>()), c[1].get<bool>()) << c[0].dump();
  for (const auto& c : table.at("isListed"))
    EXPECT_EQ(is_listed_lang(c[0].get<std::string>()), c[1].get<bool>()) << c[0].dump();
  const auto codes = listed_lang_codes();
  // The size is pinned, so adding or removing a code means changing this number too.
  EXPECT_EQ(codes.size(), 249u);
  EXPECT_EQ(std::set<std::string_view>(codes.begin(), codes.end()).size(), codes.size()) << "no code twice";
  for (const auto code : codes) EXPECT_FALSE(is_auto_lang(code)) << code;
}

TEST(LanguageValues, WhatTheNormaliserReadsAsALanguageOfTheList) {
  // Blank input is not listed here, although the normaliser would answer it with its fallback.
  const std::pair<const char*, bool> cases[] = {
      {"en", true},       {"ZH_tw", true},   {"zh", true},      {" en-US ", true}, {"pt", true},
      {"pt-BR", true},    {"ber-Latn", true}, {"BER-LATN", true}, {"iw", true},     {"fr-ca", true},
      {"", false},        {" ", false},      {"auto", false},   {"Unknown", false}, {"klingon", false},
      {"en-AU", false},   {"he", false},     {"zh_HK", false},  {"\u200ben", false}, {"e n", false},
  };
  for (const auto& [code, listed] : cases) EXPECT_EQ(normalizes_to_listed_lang(code), listed) << code;
}

}  // namespace
}  // namespace vb::translate
