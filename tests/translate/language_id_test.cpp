#include "translate/language_id.h"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/test_app.h"

namespace vb::translate {
namespace {

// "zh-Hant" -> "zh", "pt" -> "pt".
std::string family(const std::string& code) { return code.substr(0, code.find('-')); }

// Whether the incoming-message translator leaves |text| alone for a user
// whose language is |user|: only a confident identification as that language.
bool skipped_for(const std::string& text, const std::string& user) {
  const auto guess = identify_language(text);
  return guess.confident && family(guess.language) == user;
}

// The labelled chat messages of tests/fixtures: for users of English,
// Chinese and Spanish, at least 95 % of the foreign messages are translated
// and at least 95 % of their own skipped.
TEST(LanguageId, ChatMessagesOfTheLabelledTable) {
  const auto table = nlohmann::json::parse(testing::source_file("tests/fixtures/chat-languages.json"));
  ASSERT_GE(table.size(), 14U);
  for (const std::string user : {"en", "zh", "es"}) {
    int own = 0;
    int own_skipped = 0;
    int foreign = 0;
    int foreign_translated = 0;
    for (const auto& [lang, messages] : table.items()) {
      ASSERT_GE(messages.size(), 10U) << lang;
      for (const auto& m : messages) {
        const bool skipped = skipped_for(m.get<std::string>(), user);
        if (lang == user) {
          ++own;
          own_skipped += skipped ? 1 : 0;
          EXPECT_TRUE(skipped) << user << ": " << m;
        } else {
          ++foreign;
          foreign_translated += skipped ? 0 : 1;
          EXPECT_FALSE(skipped) << user << ": " << m;
        }
      }
    }
    const double translated = 100.0 * foreign_translated / foreign;
    const double kept = 100.0 * own_skipped / own;
    std::cout << fmt::format("user {}: foreign translated {}/{} ({:.1f} %), own skipped {}/{} ({:.1f} %)\n", user,
                             foreign_translated, foreign, translated, own_skipped, own, kept);
    EXPECT_GE(translated, 95.0) << user;
    EXPECT_GE(kept, 95.0) << user;
  }
}

// Too little text, no text, addresses and broken input are never a
// confident answer; a message that only carries an address reads as the
// words around it.
TEST(LanguageId, UncertainInputIsNeverConfident) {
  const std::string unsure[] = {
      "",
      "   ",
      "ok",
      "👍👍👍",
      "12:30 ?!",
      "https://example.com/a/very/long/path/with/english/words/in/it",
      "someone@example.com",
      std::string("\xff\xfe\xfd\xc0\x80", 5),
      "好的",
  };
  for (const auto& text : unsure) EXPECT_FALSE(identify_language(text).confident) << text;
  // Several words on which the detector itself is unsure: it names a
  // language only when asked for its best effort.
  for (const char* text : {"Het pakket is vandaag aangekomen. Das Paket ist heute angekommen.",
                           "Lena Berger Marco Rossi Kenji Tanaka"}) {
    const auto guess = identify_language(text);
    EXPECT_FALSE(guess.language.empty()) << text;
    EXPECT_FALSE(guess.confident) << text;
  }
  const auto with_link = identify_language("Can you check this page for me please https://example.de/angebot");
  EXPECT_EQ(with_link.language, "en");
  EXPECT_TRUE(with_link.confident);
}

// A pasted document is read only up to the byte limit, cut at a character
// boundary.
TEST(LanguageId, LongTextIsReadUpToTheLimit) {
  std::string text;
  while (text.size() < 3 * kLanguageIdMaxBytes) text += "Das Paket ist heute angekommen, vielen Dank für alles. ";
  text.insert(kLanguageIdMaxBytes - 1, "ü");
  const auto guess = identify_language(text);
  EXPECT_EQ(guess.language, "de");
  EXPECT_TRUE(guess.confident);
}

}  // namespace
}  // namespace vb::translate
