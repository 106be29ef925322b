/*
 * Checks how accelerator texts become a set of modifiers plus one key, and how that turns back
 * into text. A table pairs accepted spellings with the expected parts, a list holds texts that
 * must fail with a parse error, and the last test checks that different spellings share one
 * canonical text.
 */
#include "framework/accelerator.h"

#include <gtest/gtest.h>

namespace vb::framework {
namespace {

struct Case {
  const char* text;
  Accelerator expected;
};

TEST(Accelerator, ParsesTheTextsThePagesAndPresetsProduce) {
  // The flags stand for control, alt, shift and super, in that order. "Super" alone is a key,
  // Super_L, with no flag set, and the last plus of "Ctrl++" is the key "plus".
  const Case cases[] = {
      {"Alt+W", {false, true, false, false, "w"}},
      {"CmdOrCtrl+Shift+W", {true, false, true, false, "w"}},
      {"Ctrl+Alt+W", {true, true, false, false, "w"}},
      {"CmdOrCtrl+Alt+Shift+P", {true, true, true, false, "p"}},
      {"Super+K", {false, false, false, true, "k"}},
      {"Shift+1", {false, false, true, false, "1"}},
      {"CmdOrCtrl+Up", {true, false, false, false, "Up"}},
      {"F8", {false, false, false, false, "F8"}},
      {"F24", {false, false, false, false, "F24"}},
      {"Super", {false, false, false, false, "Super_L"}},
      {"commandorcontrol+space", {true, false, false, false, "space"}},
      {"Ctrl++", {true, false, false, false, "plus"}},
      {"Option+Escape", {false, true, false, false, "Escape"}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_accelerator(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message;
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
}

TEST(Accelerator, RefusesWhatNamesNoKey) {
  // Modifiers must come first and not repeat, and function keys end at F24.
  for (const char* bad : {"", "Ctrl+", "Ctrl+Shift", "Ctrl+Nope", "Hyper+W", "Ctrl+Ctrl+W", "W+Ctrl",
                          "F0", "F25", "F01", "Ctrl + W", "Ctrl+W+X"}) {
    auto parsed = parse_accelerator(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error().code, Errc::parse) << bad;
  }
}

TEST(Accelerator, OneCanonicalTextPerCombination) {
  // The key is held as "w" but written as "W".
  EXPECT_EQ(parse_accelerator("CmdOrCtrl+Shift+W")->canonical(), "Ctrl+Shift+W");
  EXPECT_EQ(parse_accelerator("shift+control+w")->canonical(), "Ctrl+Shift+W");
  EXPECT_EQ(parse_accelerator("Meta+F1")->canonical(), "Super+F1");
}

}  // namespace
}  // namespace vb::framework
