#pragma once
// Typed reading of JSON values, with exact ranges and plain descriptions of
// what was wrong ("invalid type: null, expected u32"). Command arguments and
// the program's data files are read through these readers, so a value that
// reaches program code is valid by construction.
//
// Extend by specialising JsonReader<T>, or give a record a `json_fields`
// tuple of vb::json_read::field(...) entries (read from an object; unknown
// keys are skipped; a missing non-optional field is an error). A record that
// declares `static constexpr bool json_array_form = true;` is also read from
// an array of its values in field order (missing trailing values count as
// absent keys; more values than fields is an error).
//
// Duplicate keys: nlohmann keeps the last of two equal keys silently. The
// strict parser of the data files (core/json_file.h) therefore leaves a
// marker member in every object that had one (kDuplicateKeys, whose name is
// not valid UTF-8 and so can never come from a parsed document); a record
// refuses an object in which one of its own fields was duplicated, a map
// keeps the last value, and both skip the marker.

#include <algorithm>
#include <array>
#include <iterator>
#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <span>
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

// Name of the marker member listing an object's duplicated keys.
inline constexpr std::string_view kDuplicateKeys = "\xff\xfe" "duplicate keys";

// True when |key| is the duplicate-key marker.
inline bool is_marker_key(std::string_view key) { return key == kDuplicateKeys; }

// |v| without duplicate-key markers, at every level.
json without_markers(const json& v);

// Whether |v| holds a duplicate-key marker at any level.
[[nodiscard]] bool has_markers(const json& v);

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
  static std::expected<json, std::string> read(const json& v) { return without_markers(v); }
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
        // A value built in code (not parsed) may hold a positive signed number.
        if (i < 0 || static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
          return std::unexpected(invalid_value(v, name));
        return static_cast<T>(i);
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

// A fixed number of elements, exactly.
template <typename T, std::size_t N>
struct JsonReader<std::array<T, N>> {
  static std::expected<std::array<T, N>, std::string> read(const json& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    if (v.size() != N)
      return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected " + std::to_string(N) +
                             " elements");
    std::array<T, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
      auto r = JsonReader<T>::read(v[i]);
      if (!r) return std::unexpected(std::move(r.error()));
      out[i] = std::move(*r);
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
      if (is_marker_key(k)) continue;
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

template <typename T, typename = void>
struct has_array_form : std::false_type {};
template <typename T>
struct has_array_form<T, std::void_t<decltype(T::json_array_form)>>
    : std::bool_constant<T::json_array_form> {};

// What reading one field found wrong: the key was absent (and the field is
// required), or the value's problem as described by its reader.
struct FieldFailure {
  bool missing = false;
  std::string detail;
};

// Reads field |f| of |out| from |value| (null: the key is absent). Absent
// optional and defaulted fields keep the member's value.
template <typename T, typename M>
std::optional<FieldFailure> read_field(const json* value, T& out, const Field<T, M>& f) {
  if (!value) {
    if constexpr (is_optional<M>::value) return std::nullopt;
    if (f.has_default) return std::nullopt;
    return FieldFailure{true, {}};
  }
  auto r = JsonReader<M>::read(*value);
  if (!r) return FieldFailure{false, std::move(r.error())};
  out.*(f.member) = std::move(*r);
  return std::nullopt;
}

// The first of a record's own fields that the object had twice, or none.
std::optional<std::string> duplicated_field(const json& obj, const std::vector<std::string_view>& names);

template <typename T>
struct JsonReader<T, std::enable_if_t<has_json_fields<T>::value>> {
  static std::expected<T, std::string> read(const json& v) {
    constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(T::json_fields)>>;
    T out{};
    std::string err;
    if (v.is_object()) {
      if (v.contains(kDuplicateKeys)) {
        std::vector<std::string_view> names;
        std::apply([&](const auto&... f) { (names.push_back(f.name), ...); }, T::json_fields);
        if (auto dup = duplicated_field(v, names)) return std::unexpected("duplicate field `" + *dup + "`");
      }
      std::apply(
          [&](const auto&... f) {
            (void)((read_one(member(v, f.name), out, f, err)) && ...);
          },
          T::json_fields);
    } else if (has_array_form<T>::value && v.is_array()) {
      if (v.size() > count)
        return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected at most " +
                               std::to_string(count) + " elements");
      std::size_t i = 0;
      std::apply(
          [&](const auto&... f) {
            (void)((read_one(i < v.size() ? &v[i++] : nullptr, out, f, err)) && ...);
          },
          T::json_fields);
    } else {
      return std::unexpected(invalid_type(v, has_array_form<T>::value ? "a map or a sequence" : "a map"));
    }
    if (!err.empty()) return std::unexpected(std::move(err));
    return out;
  }

 private:
  static const json* member(const json& obj, std::string_view name) {
    const auto it = obj.find(name);
    return it == obj.end() ? nullptr : &*it;
  }

  template <typename M>
  static bool read_one(const json* value, T& out, const Field<T, M>& f, std::string& err) {
    auto failure = read_field(value, out, f);
    if (!failure) return true;
    err = failure->missing ? "missing field `" + std::string(f.name) + "`" : std::move(failure->detail);
    return false;
  }
};

// One field of a record that read_lenient left at its default: its key and
// what its reader found wrong.
struct LeftOut {
  std::string key;
  std::string why;
  friend bool operator==(const LeftOut&, const LeftOut&) = default;
};

// Reads a record of json_fields from an object as read<T> does, except that
// a field whose value its reader refuses (or a required field that is
// absent) keeps the member's default and is added to |left_out|, so that one
// value a hand edit or an older version left cannot cost the rest. Fields
// named in |strict| fail the read as read<T> does. A value that is not an
// object (an array form included) is read by read<T>.
template <typename T>
std::expected<T, std::string> read_lenient(const json& v, std::vector<LeftOut>& left_out,
                                           std::span<const std::string_view> strict = {}) {
  if (!v.is_object()) return read<T>(v);
  T out{};
  if (v.contains(kDuplicateKeys)) {
    std::vector<std::string_view> names;
    std::apply([&](const auto&... f) { (names.push_back(f.name), ...); }, T::json_fields);
    if (auto dup = duplicated_field(v, names)) return std::unexpected("duplicate field `" + *dup + "`");
  }
  std::string err;
  std::vector<LeftOut> found;
  const auto one = [&](const auto& f) {
    const auto it = v.find(f.name);
    const json* value = it == v.end() ? nullptr : &*it;
    auto failure = read_field(value, out, f);
    if (!failure) return true;
    std::string why = failure->missing ? "missing field `" + std::string(f.name) + "`" : std::move(failure->detail);
    if (std::find(strict.begin(), strict.end(), f.name) != strict.end()) {
      err = std::move(why);
      return false;
    }
    found.push_back(LeftOut{std::string(f.name), std::move(why)});
    return true;
  };
  std::apply([&](const auto&... f) { (void)(one(f) && ...); }, T::json_fields);
  if (!err.empty()) return std::unexpected(std::move(err));
  left_out.insert(left_out.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  return out;
}

// ---- enums ----------------------------------------------------------------

// An enum written as one of |names| (exact, letter case counts). Also read
// from an object whose only member has the name as key and null as value.
// Answers the index of the name.
std::expected<std::size_t, std::string> read_enum_index(const json& v, std::span<const std::string_view> names);

}  // namespace vb::json_read
