// Every character the program's pages can show has a font on this machine:
// the local pages, the scripts added to the messaging page and the page API,
// checked against what fontconfig (the engine's font source) finds, in both
// interface languages. A missing font shows as a row of replacement boxes.

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "context/assets.h"
#include "core/embedded_text.h"

namespace vb {
namespace {

// Characters that are never drawn as glyphs of their own (joiners,
// direction marks, variation selectors, the byte order mark).
bool drawn(char32_t c) {
  return !((c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) ||
           (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF);
}

// The non-ASCII characters of a UTF-8 text, each with where it was first
// seen. Malformed bytes fail the test (the pages are UTF-8).
void collect(std::string_view name, std::string_view text, std::map<char32_t, std::string>& into) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    const int len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    ASSERT_TRUE(len && i + static_cast<std::size_t>(len) <= text.size()) << name << ": malformed UTF-8 at " << i;
    auto c = static_cast<char32_t>(b & (0x7Fu >> len));
    for (int k = 1; k < len; ++k)
      c = (c << 6) | static_cast<char32_t>(static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0x3Fu);
    if (drawn(c)) into.emplace(c, std::string(name));
    i += static_cast<std::size_t>(len);
  }
}

struct FcCharSetFree {
  void operator()(FcCharSet* c) const { FcCharSetDestroy(c); }
};

// The union of the character sets of every installed font.
std::unique_ptr<FcCharSet, FcCharSetFree> installed_coverage() {
  std::unique_ptr<FcCharSet, FcCharSetFree> all(FcCharSetCreate());
  FcPattern* any = FcPatternCreate();
  FcObjectSet* wanted = FcObjectSetBuild(FC_CHARSET, nullptr);
  FcFontSet* fonts = FcFontList(nullptr, any, wanted);
  for (int i = 0; fonts && i < fonts->nfont; ++i) {
    FcCharSet* set = nullptr;
    if (FcPatternGetCharSet(fonts->fonts[i], FC_CHARSET, 0, &set) == FcResultMatch) FcCharSetMerge(all.get(), set, nullptr);
  }
  if (fonts) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(wanted);
  FcPatternDestroy(any);
  return all;
}

bool is_text(std::string_view key) {
  for (std::string_view ext : {".html", ".js", ".css", ".json", ".svg"})
    if (key.ends_with(ext)) return true;
  return false;
}

TEST(PageFonts, EveryCharacterThePagesCanShowHasAnInstalledFont) {
  std::map<char32_t, std::string> chars;
  for (const auto& key : context::asset_keys()) {
    // Third-party libraries carry code tables, not texts of the program.
    if (key.starts_with("/vendor/") || !is_text(key)) continue;
    const auto body = context::get_asset(key);
    ASSERT_TRUE(body) << key;
    collect(key, *body, chars);
  }
  for (const auto& script : embedded::page_scripts()) collect(script.name, script.text, chars);
  for (const auto& script : embedded::page_api()) collect(script.name, script.text, chars);
  // Both interface languages are in there: the Chinese texts and the
  // typography of the English ones.
  ASSERT_TRUE(chars.contains(U'登')) << "the sign-in page's Chinese texts were not found";
  ASSERT_TRUE(chars.contains(U'…'));

  ASSERT_TRUE(FcInit());
  const auto coverage = installed_coverage();
  std::string missing;
  for (const auto& [c, where] : chars) {
    if (FcCharSetHasChar(coverage.get(), static_cast<FcChar32>(c))) continue;
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
    missing += std::string(code) + " (" + where + ") ";
  }
  EXPECT_EQ(missing, "") << "no installed font has these characters: scripts/install-deps.sh installs the "
                            "fonts the pages need";
}

}  // namespace
}  // namespace vb
