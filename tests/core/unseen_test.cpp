#include "core/unseen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/text.h"

namespace vb::text {
namespace {

// The default-ignorable code points as the shared list writes them, one
// range a line ("00AD", "115F..1160").
std::vector<std::pair<char32_t, char32_t>> listed_default_ignorables() {
  std::ifstream in(std::filesystem::path(VB_SOURCE_DIR) / "tests/fixtures/default-ignorable.txt");
  std::vector<std::pair<char32_t, char32_t>> out;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const auto dots = line.find("..");
    const auto first = static_cast<char32_t>(std::stoul(line.substr(0, dots), nullptr, 16));
    const auto last =
        dots == std::string::npos ? first : static_cast<char32_t>(std::stoul(line.substr(dots + 2), nullptr, 16));
    out.emplace_back(first, last);
  }
  return out;
}

// Every code point is default-ignorable exactly when the shared list holds
// it (the page scripts are held to the same list), and draws nothing when it
// is that or a blank letter.
TEST(DefaultIgnorable, IsTheSharedListOverEveryCodePoint) {
  const auto listed = listed_default_ignorables();
  ASSERT_EQ(listed.size(), 17u);
  std::size_t count = 0;
  for (char32_t c = 0; c <= 0x10ffff; ++c) {
    const bool in_list =
        std::any_of(listed.begin(), listed.end(), [c](const auto& r) { return c >= r.first && c <= r.second; });
    count += in_list ? 1 : 0;
    ASSERT_EQ(is_default_ignorable(c), in_list) << std::hex << static_cast<unsigned long>(c);
    ASSERT_EQ(draws_nothing(c), in_list || is_blank_letter(c)) << std::hex << static_cast<unsigned long>(c);
  }
  EXPECT_EQ(count, 4174u);
  EXPECT_TRUE(draws_nothing(0x2800));
  EXPECT_FALSE(draws_nothing(0x2801));
  EXPECT_FALSE(draws_nothing(' '));
}

}  // namespace
}  // namespace vb::text
