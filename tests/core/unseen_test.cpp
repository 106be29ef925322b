#include "core/unseen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>


namespace vb::text {
namespace {

// A shared list of code points, one range a line ("00AD", "115F..1160").
std::vector<std::pair<char32_t, char32_t>> listed(const std::string& fixture) {
  std::ifstream in(std::filesystem::path(VB_SOURCE_DIR) / "tests/fixtures" / fixture);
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

bool in(const std::vector<std::pair<char32_t, char32_t>>& list, char32_t c) {
  return std::any_of(list.begin(), list.end(), [c](const auto& r) { return c >= r.first && c <= r.second; });
}

// Every code point is default-ignorable exactly when the shared list holds
// it, a blank letter exactly when the other list does (the local pages are
// held to the same lists), and draws nothing when it is either.
TEST(DrawsNothing, IsTheSharedListsOverEveryCodePoint) {
  const auto ignorable = listed("default-ignorable.txt");
  const auto blank = listed("blank-letters.txt");
  ASSERT_EQ(ignorable.size(), 17u);
  ASSERT_EQ(blank.size(), 6u);
  std::size_t count = 0;
  for (char32_t c = 0; c <= 0x10ffff; ++c) {
    count += in(ignorable, c) ? 1u : 0u;
    ASSERT_EQ(is_default_ignorable(c), in(ignorable, c)) << std::hex << static_cast<unsigned long>(c);
    ASSERT_EQ(is_blank_letter(c), in(blank, c)) << std::hex << static_cast<unsigned long>(c);
    ASSERT_EQ(draws_nothing(c), in(ignorable, c) || in(blank, c)) << std::hex << static_cast<unsigned long>(c);
  }
  EXPECT_EQ(count, 4174u);
  for (const char32_t c : {U'\u2800', U'\U00016FE4', U'\U0001D159', U'\u3164'})
    EXPECT_TRUE(draws_nothing(c)) << std::hex << static_cast<unsigned long>(c);
  EXPECT_FALSE(draws_nothing(0x2801));
  EXPECT_FALSE(draws_nothing(0x1d158));
  EXPECT_FALSE(draws_nothing(' '));
}

}  // namespace
}  // namespace vb::text
