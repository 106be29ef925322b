#include "framework/invoke_args.h"

#include <optional>
#include <string>

#include <fmt/format.h>

namespace vb::framework {
namespace {

// The value of the four hex digits at |at|, or none.
std::optional<unsigned> hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    value = value * 16 + digit;
  }
  return value;
}

bool is_high_surrogate(unsigned u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The escape of the code unit at |at| (just after a backslash and "u") when
// it is a surrogate that has no partner.
bool lone_surrogate_at(std::string_view text, std::size_t at) {
  const auto unit = hex4(text, at);
  if (!unit) return false;
  if (is_low_surrogate(*unit)) return true;
  if (!is_high_surrogate(*unit)) return false;
  const std::size_t next = at + 4;
  if (next + 2 > text.size() || text[next] != '\\' || text[next + 1] != 'u') return true;
  const auto low = hex4(text, next + 2);
  return !low || !is_low_surrogate(*low);
}

// Whether a container of |text| (JSON) opens inside |most| others. Read
// before the parse, so that the parse needs no callback: nlohmann's parser
// with one looks through the whole enclosing list each time an object in it
// ends, which makes a list of many objects cost the square of its length.
// A malformed text is counted as far as it goes; the parse refuses it.
bool nests_deeper_than(std::string_view text, int most) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > most) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> replace_lone_surrogates(std::string_view text) {
  if (text.find("\\u") == std::string_view::npos) return std::nullopt;
  std::string out;
  std::size_t copied = 0;  // text before this index is in |out| already
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '\\') continue;
    // A backslash escapes the next character, a backslash included.
    if (text[i + 1] != 'u') {
      ++i;
      continue;
    }
    if (lone_surrogate_at(text, i + 2)) {
      out.append(text.substr(copied, i - copied));
      out.append("\\uFFFD");
      copied = i + 6;
      i += 5;
    } else if (const auto unit = hex4(text, i + 2); unit && is_high_surrogate(*unit)) {
      i += 11;  // the pair stays as it is
    } else {
      i += 5;
    }
  }
  if (copied == 0) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

Result<nlohmann::json> parse_invoke_args(std::string_view text) {
  if (text.size() > kMaxInvokeArgsBytes)
    return fail(Errc::parse, fmt::format("arguments exceed {} bytes", kMaxInvokeArgsBytes));
  const auto mended = replace_lone_surrogates(text);
  if (mended) text = *mended;
  if (nests_deeper_than(text, kMaxInvokeArgsDepth))
    return fail(Errc::parse, fmt::format("arguments nest deeper than {}", kMaxInvokeArgsDepth));
  nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return fail(Errc::parse, "arguments are not valid JSON");
  if (!value.is_object()) return fail(Errc::parse, "arguments must be a JSON object");
  return value;
}

}  // namespace vb::framework
