#include "framework/invoke_args.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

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

// What one block of |bytes| costs as glibc's allocator gives it out: a
// header word, rounded up to 16 bytes, at least 32.
constexpr std::size_t block(std::size_t bytes) { return std::max<std::size_t>(32, (bytes + 8 + 15) / 16 * 16); }

// A text's own block, beyond the std::string that holds it: none while it
// fits the string's inner buffer.
constexpr std::size_t text_block(std::size_t length) { return length < sizeof(std::string) / 2 ? 0 : block(length + 1); }

using json = nlohmann::json;

// nlohmann's own tree builder, with the cost of every value counted as it is
// added and the read stopped once it passes the bound.
class CostedBuilder {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  CostedBuilder(json& root, std::size_t max_cost) : dom_(root, false), max_cost_(max_cost) {}

  bool null() { return value(0) && dom_.null(); }
  bool boolean(bool v) { return value(0) && dom_.boolean(v); }
  bool number_integer(number_integer_t v) { return value(0) && dom_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return value(0) && dom_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) { return value(0) && dom_.number_float(v, s); }
  bool string(string_t& v) { return value(block(sizeof(string_t)) + text_block(v.size())) && dom_.string(v); }
  bool binary(binary_t& v) { return value(block(sizeof(binary_t)) + block(v.size())) && dom_.binary(v); }
  bool start_object(std::size_t n) {
    if (!value(block(sizeof(json::object_t)))) return false;
    in_list_.push_back(false);
    return dom_.start_object(n);
  }
  // A member: its node in the object's tree, which holds the key and the
  // value (counted again when it comes, as a value in no list).
  bool key(string_t& k) {
    return add(block(sizeof(json::object_t::value_type) + 4 * sizeof(void*)) + text_block(k.size())) && dom_.key(k);
  }
  bool end_object() {
    in_list_.pop_back();
    return dom_.end_object();
  }
  bool start_array(std::size_t n) {
    if (!value(block(sizeof(json::array_t)))) return false;
    in_list_.push_back(true);
    return dom_.start_array(n);
  }
  bool end_array() {
    in_list_.pop_back();
    return dom_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t at, const std::string& token, const Exception& e) {
    return dom_.parse_error(at, token, e);
  }

  [[nodiscard]] std::size_t cost() const { return cost_; }
  [[nodiscard]] bool over() const { return over_; }

 private:
  // A value of |own| bytes beyond its json: in a list, its slot too, twice
  // over, as a growing list keeps up to twice the room it uses.
  bool value(std::size_t own) {
    const bool listed = in_list_.empty() ? true : in_list_.back();
    return add(own + (listed ? 2 * sizeof(json) : 0));
  }
  bool add(std::size_t bytes) {
    cost_ += bytes;
    over_ = cost_ > max_cost_;
    return !over_;
  }

  nlohmann::detail::json_sax_dom_parser<json> dom_;
  std::size_t max_cost_;
  std::size_t cost_ = 0;
  bool over_ = false;
  std::vector<bool> in_list_;  // of the open containers, innermost last
};

// The checks both reads share, before a byte is read; the text to read.
Result<std::string_view> checked_text(std::string_view text, std::optional<std::string>& mended) {
  if (text.size() > kMaxInvokeArgsBytes)
    return fail(Errc::parse, fmt::format("arguments exceed {} bytes", kMaxInvokeArgsBytes));
  mended = replace_lone_surrogates(text);
  if (mended) text = *mended;
  if (nests_deeper_than(text, kMaxInvokeArgsDepth))
    return fail(Errc::parse, fmt::format("arguments nest deeper than {}", kMaxInvokeArgsDepth));
  return text;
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
  std::optional<std::string> mended;
  const auto checked = checked_text(text, mended);
  if (!checked) return fail(checked.error());
  nlohmann::json value = nlohmann::json::parse(checked->begin(), checked->end(), nullptr, false);
  if (value.is_discarded()) return fail(Errc::parse, "arguments are not valid JSON");
  if (!value.is_object()) return fail(Errc::parse, "arguments must be a JSON object");
  return value;
}

Result<ReadArgs> parse_invoke_args(std::string_view text, std::size_t max_cost) {
  std::optional<std::string> mended;
  const auto checked = checked_text(text, mended);
  if (!checked) return fail(checked.error());
  ReadArgs read;
  CostedBuilder builder(read.args, max_cost);
  const bool whole = json::sax_parse(checked->begin(), checked->end(), &builder);
  if (builder.over())
    return fail(Errc::denied, fmt::format("arguments would take more than {} bytes of memory once read", max_cost));
  if (!whole) return fail(Errc::parse, "arguments are not valid JSON");
  if (!read.args.is_object()) return fail(Errc::parse, "arguments must be a JSON object");
  read.cost = builder.cost();
  return read;
}

}  // namespace vb::framework
