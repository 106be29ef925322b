#pragma once
// What a desktop notification carries of its texts. Any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace vb::platform {

// The most of a notification's title and of its text that notification
// servers show (a title is one line; a text a few lines, more when
// expanded): longer ones are cut.
inline constexpr std::size_t kNotificationTitleBytes = 256;
inline constexpr std::size_t kNotificationTextBytes = 1024;

// |text| as a notification carries it: ill-formed UTF-8 replaced by U+FFFD,
// and, when longer than |max_bytes|, cut on a character boundary and ended
// with "…" within |max_bytes|.
std::string notification_text(std::string_view text, std::size_t max_bytes);

}  // namespace vb::platform
