#pragma once
// Exact JSON writing for the data files and the replies built from records.
//
// Two kinds of objects:
// - records (a fixed set of fields) keep their declared key order: they are
//   built as nlohmann::ordered_json, by hand or through JsonWriter<T>
//   (records with a `json_fields` tuple are written field by field, in that
//   order, an absent optional as null);
// - free objects, built member by member at run time, are nlohmann::json,
//   whose keys come out in byte order of their names.
//
// Both layouts write strings with the JSON escapes for the quotation mark,
// the reverse solidus and control characters and keep every other character
// as UTF-8 (a broken sequence becomes U+FFFD); integers as plain decimals;
// floating-point numbers as the shortest decimal that reads back to the same
// value, a whole number with ".0". Any thread.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_read.h"

namespace vb::json_write {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// The pretty layout of the data files: two blanks of indentation per level,
// one member or element per line, ": " between key and value, "{}" and "[]"
// for empty containers, no line feed after the last brace.
std::string pretty(const ojson& v);
std::string pretty(const json& v);

// The compact layout: no white space at all.
std::string compact(const ojson& v);
std::string compact(const json& v);

// |d| as the shortest decimal that reads back to the same double, with ".0"
// when it would otherwise look like an integer ("1.0", "1.5", "1e+16").
// NaN and infinities have no JSON form and are written as null.
std::string format_double(double d);

// |s| as a JSON string literal (quotes included), as described above.
std::string quote(std::string_view s);

template <typename T, typename = void>
struct JsonWriter;  // static ojson write(const T&)

template <typename T>
ojson to_ojson(const T& value) {
  return JsonWriter<T>::write(value);
}

template <>
struct JsonWriter<std::string> {
  static ojson write(const std::string& v) { return v; }
};

template <>
struct JsonWriter<bool> {
  static ojson write(bool v) { return v; }
};

template <>
struct JsonWriter<double> {
  static ojson write(double v) { return v; }
};

template <typename T>
struct JsonWriter<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static ojson write(T v) { return v; }
};

template <typename T>
struct JsonWriter<std::optional<T>> {
  static ojson write(const std::optional<T>& v) { return v ? JsonWriter<T>::write(*v) : ojson(nullptr); }
};

template <typename T>
struct JsonWriter<std::vector<T>> {
  static ojson write(const std::vector<T>& v) {
    ojson out = ojson::array();
    for (const auto& item : v) out.push_back(JsonWriter<T>::write(item));
    return out;
  }
};

template <typename T, std::size_t N>
struct JsonWriter<std::array<T, N>> {
  static ojson write(const std::array<T, N>& v) {
    ojson out = ojson::array();
    for (const auto& item : v) out.push_back(JsonWriter<T>::write(item));
    return out;
  }
};

// Maps are free objects: their keys in byte order (std::map's order).
template <typename T>
struct JsonWriter<std::map<std::string, T>> {
  static ojson write(const std::map<std::string, T>& v) {
    ojson out = ojson::object();
    for (const auto& [k, item] : v) out[k] = JsonWriter<T>::write(item);
    return out;
  }
};

template <typename T>
struct JsonWriter<T, std::enable_if_t<json_read::has_json_fields<T>::value>> {
  static ojson write(const T& v) {
    ojson out = ojson::object();
    std::apply([&](const auto&... f) { ((out[std::string(f.name)] = to_ojson(v.*(f.member))), ...); },
               T::json_fields);
    return out;
  }
};

}  // namespace vb::json_write
