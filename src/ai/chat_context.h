#pragma once
// The recent chat that an account page sends with an AI request, and the
// context block made of its last messages. Items come from page content:
// untrusted, read leniently. Pure; any thread.

#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json_read.h"

namespace vb::ai {

using json = nlohmann::json;

// The `messages` argument: a JSON array of {role, text} items, kept raw.
struct ChatMessages {
  json items = json::array();
};

// The last |n| items of |messages| (all of them when there are fewer), in
// their order.
std::vector<json> last_messages(const ChatMessages& messages, std::size_t n);

// "[我]: <text>" for an item whose role is exactly "me", "[对方]: <text>"
// for any other item, the text trimmed; none when the text (a string
// "text" member, else empty) is blank.
std::optional<std::string> format_context_line(const json& item);

// The lines of the last |n| items, joined by line feeds (blank items are
// dropped after the n are taken, not replaced by older ones).
std::string context_block(const ChatMessages& messages, std::size_t n);

// "没有可用的聊天上下文": the answer to an empty message list.
inline constexpr const char* kNoChatContext = "没有可用的聊天上下文";

}  // namespace vb::ai

namespace vb::json_read {
template <>
struct JsonReader<ai::ChatMessages> {
  static std::expected<ai::ChatMessages, std::string> read(const json& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    return ai::ChatMessages{without_markers(v)};
  }
};
}  // namespace vb::json_read
