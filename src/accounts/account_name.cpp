#include "accounts/account_name.h"

#include "core/text.h"

namespace vb::accounts {
namespace {

// U+0000-U+001F, U+007F and the C1 controls U+0080-U+009F (UTF-8 C2 80-C2 9F).
bool has_control_character(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < s.size()) {
      const auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

}  // namespace

Result<std::string> validate_account_name(std::string_view name) {
  const auto trimmed = text::trim(name);
  if (trimmed.empty()) return fail(Errc::invalid, kNameEmpty);
  if (text::utf8_length(trimmed) > kMaxAccountNameChars)
    return fail(Errc::invalid, kNameTooLong);
  if (has_control_character(trimmed)) return fail(Errc::invalid, kNameControl);
  return std::string(trimmed);
}

}  // namespace vb::accounts
