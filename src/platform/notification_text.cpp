#include "platform/notification_text.h"

#include "core/text.h"

namespace vb::platform {

std::string notification_text(std::string_view text, std::size_t max_bytes) {
  std::string whole = text::utf8_lossy(text);
  if (whole.size() <= max_bytes) return whole;
  constexpr std::string_view kEllipsis = "\u2026";
  if (max_bytes < kEllipsis.size()) return {};
  std::size_t end = max_bytes - kEllipsis.size();
  // Back to the first byte of the character the cut would split.
  while (end > 0 && (static_cast<unsigned char>(whole[end]) & 0xC0) == 0x80) --end;
  whole.resize(end);
  whole += kEllipsis;
  return whole;
}

}  // namespace vb::platform
