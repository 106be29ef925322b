// What a notification carries of a text: cut to what servers show, on a
// character boundary, and always well-formed for the bus.

#include <gtest/gtest.h>

#include <string>

#include "platform/notification_text.h"

namespace vb::platform {
namespace {

TEST(NotificationText, LongTextsAreCutOnACharacterBoundaryWithinTheBound) {
  const std::string ellipsis = "\u2026";
  struct Case {
    const char* name;
    std::string text;
    std::size_t max;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"within the bound", "hello", 5, "hello"},
      {"one byte over", "hello!", 5, "he" + ellipsis},
      {"a cut inside a three-byte character backs up",
       "ab\u6d88\u606f", 7, "ab" + ellipsis},
      {"a four-byte character at the cut", "a\U0001F600bcdef", 7, "a" + ellipsis},
      {"ill-formed bytes become U+FFFD", std::string("a\xff" "b"), 16, "a\uFFFDb"},
      {"no room for the ellipsis", "hello", 2, ""},
      {"a 7 MiB text", std::string(7u << 20, 'y'), kNotificationTextBytes,
       std::string(kNotificationTextBytes - ellipsis.size(), 'y') + ellipsis},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto cut = notification_text(c.text, c.max);
    EXPECT_EQ(cut, c.expected);
    EXPECT_LE(cut.size(), c.max);
  }
}

}  // namespace
}  // namespace vb::platform
