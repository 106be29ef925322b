#pragma once
// The check every account name goes through, whether the user typed it or an
// account page reported it. Any thread; the text is untrusted.

#include <string>
#include <string_view>

#include "core/result.h"

namespace vb::accounts {

inline constexpr std::size_t kMaxAccountNameChars = 60;
inline constexpr const char* kNameEmpty = "account name cannot be empty";
inline constexpr const char* kNameTooLong = "account name must be 60 characters or fewer";
inline constexpr const char* kNameControl = "account name cannot contain control characters";

// The name trimmed of white space, or Errc::invalid with one of
// "account name cannot be empty", "account name must be 60 characters or
// fewer" (counted in characters), "account name cannot contain control
// characters" (below U+0020, or U+007F to U+009F), checked in that order.
[[nodiscard]] Result<std::string> validate_account_name(std::string_view name);

}  // namespace vb::accounts
