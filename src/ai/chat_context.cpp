/*
 * Turns raw chat items into the labelled text lines that go into a prompt. The tail of the list is
 * taken first, then each item is formatted and unusable ones are left out.
 */
#include "ai/chat_context.h"

#include "core/text.h"

namespace vb::ai {

std::vector<json> last_messages(const ChatMessages& messages, std::size_t n) {
  const auto& items = messages.items;
  // The size test keeps the unsigned subtraction from wrapping: 10 items with n = 8 skip 2, and 3
  // items skip none.
  const std::size_t skip = items.size() > n ? items.size() - n : 0;
  return std::vector<json>(items.begin() + static_cast<std::ptrdiff_t>(skip), items.end());
}

std::optional<std::string> format_context_line(const json& item) {
  std::string_view text;
  bool mine = false;
  if (item.is_object()) {
    // A member of the wrong type counts as missing.
    if (const auto t = item.find("text"); t != item.end() && t->is_string()) text = t->get_ref<const std::string&>();
    if (const auto r = item.find("role"); r != item.end() && r->is_string())
      mine = r->get_ref<const std::string&>() == "me";
  }
  text = text::trim(text);
  if (text.empty()) return std::nullopt;
  return "[" + std::string(mine ? "我" : "对方") + "]: " + std::string(text);
}

std::string context_block(const ChatMessages& messages, std::size_t n) {
  std::string out;
  for (const auto& item : last_messages(messages, n)) {
    const auto line = format_context_line(item);
    if (!line) continue;
    if (!out.empty()) out += '\n';
    out += *line;
  }
  return out;
}

}  // namespace vb::ai
