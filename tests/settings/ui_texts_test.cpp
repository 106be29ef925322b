#include "settings/ui_texts.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "fakes/test_app.h"

namespace vb::settings {
namespace {

// Whether |text| holds a CJK unified ideograph (U+4E00 to U+9FFF: three
// UTF-8 bytes led by 0xE4 to 0xE9).
bool has_han(std::string_view text) {
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead >= 0xE4 && lead <= 0xE9 && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) return true;
  }
  return false;
}

std::size_t holes(std::string_view text) {
  std::size_t n = 0;
  for (auto at = text.find("{}"); at != std::string_view::npos; at = text.find("{}", at + 2)) ++n;
  return n;
}

// Every text the program shows outside its pages has both forms: an
// English one and a Chinese one, with the same values to fill; and the
// list the test walks holds every text the header declares.
TEST(UiTexts, EveryTextHasItsEnglishAndItsChineseForm) {
  const std::string header = vb::testing::source_file("src/settings/ui_texts.h");
  const std::regex declared(R"(inline constexpr UiText k\w+\{)");
  const auto count = static_cast<std::size_t>(
      std::distance(std::sregex_iterator(header.begin(), header.end(), declared), std::sregex_iterator()));
  EXPECT_EQ(count, std::size(ui_texts::kAll)) << "a text declared in ui_texts.h is missing from kAll";
  for (const UiText* text : ui_texts::kAll) {
    SCOPED_TRACE(std::string(text->en));
    EXPECT_FALSE(text->en.empty());
    EXPECT_FALSE(has_han(text->en));
    EXPECT_TRUE(has_han(text->zh)) << "no Chinese form: " << text->zh;
    EXPECT_EQ(holes(text->en), holes(text->zh));
  }
}

TEST(UiTexts, FollowTheInterfaceLanguage) {
  const UiText& t = ui_texts::kDownloadComplete;
  for (const char* lang : {"en", "EN-us", " en_GB "}) EXPECT_EQ(t.in(lang), t.en) << lang;
  for (const char* lang : {"zh", "zh-CN", "", "auto", "english", "fr"}) EXPECT_EQ(t.in(lang), t.zh) << lang;
}

}  // namespace
}  // namespace vb::settings
