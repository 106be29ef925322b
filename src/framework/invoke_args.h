#pragma once
// Reading the arguments of a page→native call: page content, untrusted.
// GTK-free; any thread.

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace vb::framework {

inline constexpr std::size_t kMaxInvokeArgsBytes = 8 * 1024 * 1024;
inline constexpr int kMaxInvokeArgsDepth = 64;

// The arguments as one JSON object. Refused (Errc::parse, a text for the
// page): more than kMaxInvokeArgsBytes, nesting deeper than
// kMaxInvokeArgsDepth, malformed JSON, or a value that is not an object.
[[nodiscard]] Result<nlohmann::json> parse_invoke_args(std::string_view text);

}  // namespace vb::framework
