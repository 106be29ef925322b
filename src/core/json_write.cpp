/*
 * Turns a JSON tree into text by appending to one string. pretty() and compact() both go through
 * write(), which starts write_value() at level 0; that function picks the form by type and
 * recurses through write_object() and write_array(). The templates serve both the ordered and the
 * sorted JSON type, so keys come out in whatever order the value iterates them.
 */
#include "core/json_write.h"

#include <charconv>
#include <cmath>

namespace vb::json_write {
namespace {

// Declared ahead because the object and array writers call it and it calls them.
template <typename J>
void write_value(std::string& out, const J& v, bool indented, int level);

void newline(std::string& out, int level) {
  out += '\n';
  out.append(static_cast<std::size_t>(level) * 2, ' ');
}

template <typename J>
void write_object(std::string& out, const J& v, bool indented, int level) {
  // Stays true until a member is really written. The brace waits for that too, so an object
  // holding only the marker comes out as "{}", which a test of v.empty() would miss.
  bool first = true;
  for (auto it = v.begin(); it != v.end(); ++it) {
    // Duplicate-key markers of parsed files are bookkeeping, not content.
    if (json_read::is_marker_key(it.key())) continue;
    out += first ? "{" : ",";
    first = false;
    if (indented) newline(out, level + 1);
    out += quote(it.key());
    out += indented ? ": " : ":";
    write_value(out, it.value(), indented, level + 1);
  }
  if (first) {
    out += "{}";
    return;
  }
  // The closing brace sits at the object's own level, one step left of its members.
  if (indented) newline(out, level);
  out += '}';
}

template <typename J>
void write_array(std::string& out, const J& v, bool indented, int level) {
  if (v.empty()) {
    out += "[]";
    return;
  }
  bool first = true;
  for (const auto& item : v) {
    out += first ? "[" : ",";
    first = false;
    if (indented) newline(out, level + 1);
    write_value(out, item, indented, level + 1);
  }
  if (indented) newline(out, level);
  out += ']';
}

template <typename J>
void write_value(std::string& out, const J& v, bool indented, int level) {
  switch (v.type()) {
    case nlohmann::json::value_t::object:
      write_object(out, v, indented, level);
      return;
    case nlohmann::json::value_t::array:
      write_array(out, v, indented, level);
      return;
    case nlohmann::json::value_t::string:
      out += quote(v.template get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      return;
    case nlohmann::json::value_t::number_integer:
      out += std::to_string(v.template get<std::int64_t>());
      return;
    // Kept apart from the signed case: 18446744073709551615 read as a signed 64-bit number would
    // come out as -1.
    case nlohmann::json::value_t::number_unsigned:
      out += std::to_string(v.template get<std::uint64_t>());
      return;
    case nlohmann::json::value_t::number_float:
      out += format_double(v.template get<double>());
      return;
    default:  // null, and the binary and discarded kinds that have no JSON text
      out += "null";
      return;
  }
}

template <typename J>
std::string write(const J& v, bool indented) {
  std::string out;
  write_value(out, v, indented, 0);
  return out;
}

}  // namespace

std::string pretty(const ojson& v) { return write(v, true); }
std::string pretty(const json& v) { return write(v, true); }
std::string compact(const ojson& v) { return write(v, false); }
std::string compact(const json& v) { return write(v, false); }

std::string format_double(double d) {
  if (!std::isfinite(d)) return "null";
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, d);
  // to_chars() writes no terminating zero, so the end comes from r.ptr.
  std::string out(buf, r.ptr);
  // 1.0 arrives as "1" and would read back as an integer; "1e+16" already has its e and stays as
  // it is.
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

std::string quote(std::string_view s) {
  // The false keeps non-ASCII characters unescaped, and replace prevents the exception that
  // invalid UTF-8 would otherwise raise.
  return json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace vb::json_write
