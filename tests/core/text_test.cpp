/*
 * Runs the UTF-8 repair, the validity check and the markup escaping over small literal inputs,
 * with the expected bytes written out.
 */
#include "core/text.h"

#include <gtest/gtest.h>

namespace vb::text {
namespace {

TEST(Utf8Lossy, ReplacesEachIllFormedPartOnce) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"日本 é", "日本 é"},
      {"a\xff" "b", "a\xef\xbf\xbd" "b"},
      {"\xe6\x97", "\xef\xbf\xbd"},                         // a cut sequence is one part
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},             // overlong
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // above U+10FFFF
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(utf8_lossy(in), out);
    // Text is valid exactly when the repair leaves it unchanged, so each row tests both functions
    // and they cannot drift apart.
    EXPECT_EQ(is_valid_utf8(in), in == out);
  }
}

}  // namespace
}  // namespace vb::text

namespace vb::text {
namespace {

TEST(EscapeMarkup, WritesTheThreeMarkupCharactersAsEntities) {
  EXPECT_EQ(escape_markup("<b>x</b> & y"), "&lt;b&gt;x&lt;/b&gt; &amp; y");
  EXPECT_EQ(escape_markup("plain \"text\" 'é'"), "plain \"text\" 'é'");
  // The ampersand of an existing entity is escaped again: escaping is not idempotent, so a text
  // must pass through it once.
  EXPECT_EQ(escape_markup("&amp;"), "&amp;amp;");
}

}  // namespace
}  // namespace vb::text
