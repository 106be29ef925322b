#pragma once
// What every harness shares: the fuzzer's bytes as text, and a selector byte
// for harnesses that feed one input to one of several readers.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vb::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Takes the first byte as a selector (0 for an empty input).
inline std::uint8_t take_selector(std::string_view& text) {
  if (text.empty()) return 0;
  const auto selector = static_cast<std::uint8_t>(text.front());
  text.remove_prefix(1);
  return selector;
}

}  // namespace vb::fuzz
