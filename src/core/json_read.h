#pragma once
// Typed reading of JSON values, with exact ranges and plain descriptions of
// what was wrong ("invalid type: null, expected u32"). Command arguments and
// the program's data files are read through these readers, so a value that
// reaches program code is valid by construction.
//
// Extend by specialising JsonReader<T>, or give a record a `json_fields`
// tuple of vb::json_read::field(...) entries (read from an object; unknown
// keys are skipped; a missing non-optional field is an error).

#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace vb::json_read {

using json = nlohmann::json;

// What a JSON value is, as error texts name it: `null`, `boolean `true``,
// `integer `-1``, `floating point `2.5``, `string "3"`, `map`, `sequence`.
std::string describe(const json& v);

// "invalid type: <what it is>, expected <expected>"
std::string invalid_type(const json& v, std::string_view expected);
// "invalid value: <what it is>, expected <expected>"
std::string invalid_value(const json& v, std::string_view expected);

template <typename T, typename = void>
struct JsonReader;  // static std::expected<T, std::string> read(const json&)

template <typename T>
std::expected<T, std::string> read(const json& v) {
  return JsonReader<T>::read(v);
}

// ---- scalars --------------------------------------------------------------

template <>
struct JsonReader<std::string> {
  static std::expected<std::string, std::string> read(const json& v) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    return v.get<std::string>();
  }
};

template <>
struct JsonReader<bool> {
  static std::expected<bool, std::string> read(const json& v) {
    if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
    return v.get<bool>();
  }
};

template <>
struct JsonReader<double> {
  static std::expected<double, std::string> read(const json& v) {
    if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
    return v.get<double>();
  }
};

template <>
struct JsonReader<json> {
  static std::expected<json, std::string> read(const json& v) { return v; }
};

namespace detail {
template <typename T>
constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else return "i64";
}
}  // namespace detail

// Integers: only JSON integers in range (a fractional number, even 60.0, is
// the wrong type; a negative number for an unsigned type is out of range).
template <typename T>
struct JsonReader<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static std::expected<T, std::string> read(const json& v) {
    constexpr auto name = detail::int_name<T>();
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return std::unexpected(invalid_value(v, name));
      return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
      const auto i = v.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        return std::unexpected(invalid_value(v, name));
      } else {
        if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
          return std::unexpected(invalid_value(v, name));
        return static_cast<T>(i);
      }
    }
    return std::unexpected(invalid_type(v, name));
  }
};

// ---- containers -----------------------------------------------------------

// Optional values: null reads as none (an absent key is handled by callers).
template <typename T>
struct JsonReader<std::optional<T>> {
  static std::expected<std::optional<T>, std::string> read(const json& v) {
    if (v.is_null()) return std::optional<T>{};
    auto r = JsonReader<T>::read(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional<T>(std::move(*r));
  }
};

template <typename T>
struct JsonReader<std::vector<T>> {
  static std::expected<std::vector<T>, std::string> read(const json& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      auto r = JsonReader<T>::read(item);
      if (!r) return std::unexpected(std::move(r.error()));
      out.push_back(std::move(*r));
    }
    return out;
  }
};

template <typename T>
struct JsonReader<std::map<std::string, T>> {
  static std::expected<std::map<std::string, T>, std::string> read(const json& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
    std::map<std::string, T> out;
    for (const auto& [k, item] : v.items()) {
      auto r = JsonReader<T>::read(item);
      if (!r) return std::unexpected(std::move(r.error()));
      out.emplace(k, std::move(*r));
    }
    return out;
  }
};

// ---- records --------------------------------------------------------------

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

template <typename Owner, typename M>
struct Field {
  std::string_view name;
  M Owner::*member;
  bool has_default = false;  // absent (not null) keeps the member's default
};

// A record field read from key |name|. std::optional members may be absent
// or null; other members are required unless |defaulted| is set.
template <typename Owner, typename M>
constexpr Field<Owner, M> field(std::string_view name, M Owner::*member, bool defaulted = false) {
  return Field<Owner, M>{name, member, defaulted};
}

template <typename T, typename = void>
struct has_json_fields : std::false_type {};
template <typename T>
struct has_json_fields<T, std::void_t<decltype(T::json_fields)>> : std::true_type {};

template <typename T>
struct JsonReader<T, std::enable_if_t<has_json_fields<T>::value>> {
  static std::expected<T, std::string> read(const json& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
    T out{};
    std::string err;
    std::apply(
        [&](const auto&... f) {
          (void)((read_one(v, out, f, err)) && ...);
        },
        T::json_fields);
    if (!err.empty()) return std::unexpected(std::move(err));
    return out;
  }

 private:
  template <typename M>
  static bool read_one(const json& obj, T& out, const Field<T, M>& f, std::string& err) {
    const auto it = obj.find(f.name);
    if (it == obj.end()) {
      if constexpr (is_optional<M>::value) return true;
      if (f.has_default) return true;
      err = "missing field `" + std::string(f.name) + "`";
      return false;
    }
    auto r = JsonReader<M>::read(*it);
    if (!r) {
      err = std::move(r.error());
      return false;
    }
    out.*(f.member) = std::move(*r);
    return true;
  }
};

}  // namespace vb::json_read
