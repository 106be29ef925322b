#include "accounts/account_name.h"

#include "core/text.h"

namespace vb::accounts {
Result<std::string> validate_account_name(std::string_view name) {
  const auto trimmed = text::trim(name);
  if (trimmed.empty()) return fail(Errc::invalid, kNameEmpty);
  if (text::utf8_length(trimmed) > kMaxAccountNameChars)
    return fail(Errc::invalid, kNameTooLong);
  if (text::has_control_character(trimmed)) return fail(Errc::invalid, kNameControl);
  return std::string(trimmed);
}

}  // namespace vb::accounts
