/*
 * Builds the error texts for refused JSON values and does the reading work that needs no template
 * parameter. describe() names a value, and invalid_type() and invalid_value() wrap that name into
 * the messages. The marker functions search or copy a tree with the list of duplicated keys in
 * mind, and read_enum_index() turns a name into its position in a list. No state is kept between
 * calls.
 */
#include "core/json_read.h"

#include <fmt/format.h>

namespace vb::json_read {

std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::value_t::number_float:
      // dump() keeps the fraction of a whole number, so 60.0 is shown as `60.0` and not mistaken
      // for an integer.
      return fmt::format("floating point `{}`", v.dump());
    case json::value_t::string:
      // With its default handler dump() throws on invalid UTF-8; replace lets a broken string
      // still be described.
      return fmt::format("string {}", v.dump(-1, ' ', false, json::error_handler_t::replace));
    case json::value_t::object:
      return "map";
    case json::value_t::array:
      return "sequence";
    default:
      return "unsupported value";
  }
}

std::string invalid_type(const json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}

std::string invalid_value(const json& v, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(v), expected);
}

json without_markers(const json& v) {
  if (v.is_object()) {
    json out = json::object();
    for (const auto& [k, item] : v.items())
      if (!is_marker_key(k)) out[k] = without_markers(item);
    return out;
  }
  if (v.is_array()) {
    json out = json::array();
    for (const auto& item : v) out.push_back(without_markers(item));
    return out;
  }
  return v;
}

bool has_markers(const json& v) {
  if (v.is_object()) {
    for (const auto& [k, item] : v.items())
      if (is_marker_key(k) || has_markers(item)) return true;
  } else if (v.is_array()) {
    for (const auto& item : v)
      if (has_markers(item)) return true;
  }
  return false;
}

std::optional<std::string> duplicated_field(const json& obj, const std::vector<std::string_view>& names) {
  // find() answers end() for a value that is not an object, which then counts as having no
  // duplicates. With several matches, the marker's order decides which is answered, not the order
  // of |names|.
  const auto it = obj.find(kDuplicateKeys);
  if (it == obj.end() || !it->is_array()) return std::nullopt;
  for (const auto& key : *it) {
    if (!key.is_string()) continue;
    const auto& k = key.get_ref<const std::string&>();
    for (auto name : names)
      if (k == name) return k;
  }
  return std::nullopt;
}

namespace {

std::string one_of(std::span<const std::string_view> names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The last name gets the word, the ones between a comma: a, b, c become "`a`, `b` or `c`".
    if (i) out += i + 1 == names.size() ? " or " : ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

}  // namespace

std::expected<std::size_t, std::string> read_enum_index(const json& v, std::span<const std::string_view> names) {
  if (v.is_object()) {
    // A key written twice leaves the marker beside it, so the size is 2 and fails; contains()
    // catches an object holding the marker alone.
    if (v.size() != 1 || v.contains(kDuplicateKeys))
      return std::unexpected(invalid_value(v, "map with a single key"));
    const auto it = v.begin();
    // Tested before the name, so {"x": 1} is reported as a wrong type even when x is no known
    // variant.
    if (!it.value().is_null()) return std::unexpected(invalid_type(it.value(), "unit variant"));
    const auto key = it.key();
    for (std::size_t i = 0; i < names.size(); ++i)
      if (key == names[i]) return i;
    return std::unexpected(fmt::format("unknown variant `{}`, expected one of {}", key, one_of(names)));
  }
  if (!v.is_string()) return std::unexpected(invalid_type(v, "an enum name"));
  const auto& text = v.get_ref<const std::string&>();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (text == names[i]) return i;
  return std::unexpected(fmt::format("unknown variant `{}`, expected one of {}", text, one_of(names)));
}

}  // namespace vb::json_read
