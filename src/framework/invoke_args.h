#pragma once
// Reading the arguments of a page→native call: page content, untrusted.
// GTK-free; any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace vb::framework {

inline constexpr std::size_t kMaxInvokeArgsBytes = 8 * 1024 * 1024;
inline constexpr int kMaxInvokeArgsDepth = 64;

// |text| (JSON) with every \u escape of a UTF-16 surrogate that has no
// partner written as \uFFFD, as browsers do when text leaves them (a chat
// text cut inside an emoji); none when there was none to replace.
[[nodiscard]] std::optional<std::string> replace_lone_surrogates(std::string_view text);

// The arguments as one JSON object; lone surrogates read as U+FFFD. Refused (Errc::parse, a text for the
// page): more than kMaxInvokeArgsBytes, nesting deeper than
// kMaxInvokeArgsDepth, malformed JSON, or a value that is not an object.
[[nodiscard]] Result<nlohmann::json> parse_invoke_args(std::string_view text);

// The same read, counting as it goes what the tree it builds costs in
// memory (ReadArgs::cost: each value, member, list slot and text as the
// allocator gives them out; a list of a million {"a":1}, 8 MB of text,
// costs about 190 MB). A read that would cost more than |max_cost| stops
// there, its part-built tree freed, with Errc::denied.
struct ReadArgs {
  nlohmann::json args;
  std::size_t cost = 0;
};
[[nodiscard]] Result<ReadArgs> parse_invoke_args(std::string_view text, std::size_t max_cost);

}  // namespace vb::framework
