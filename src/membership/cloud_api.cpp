#include "membership/cloud_api.h"

#include <arpa/inet.h>

#include <fmt/format.h>

#include "core/text.h"
#include "core/url.h"

namespace vb::membership {
namespace {

// Answers nested deeper than this are not taken as JSON: nobody sends them
// in good faith, and every later walk over the value would recurse as deep.
constexpr int kMaxAnswerDepth = 128;

bool is_loopback_host(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return false;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

bool says_session_refused(std::string_view words) {
  const auto lower = text::ascii_lower(words);
  return contains(lower, "session logged out") || contains(lower, "unauthorized") ||
         (contains(lower, "token") && contains(lower, "invalid"));
}

}  // namespace

std::string join_api_url(std::string_view base, std::string_view path) {
  base = text::trim(base);
  while (base.ends_with('/')) base.remove_suffix(1);
  while (path.starts_with('/')) path.remove_prefix(1);
  if (base.ends_with("/api")) return fmt::format("{}/{}", base, path);
  return fmt::format("{}/api/{}", base, path);
}

bool cloud_url_allowed(std::string_view url) {
  const auto parsed = parse_url(url);
  if (!parsed || parsed->host.empty()) return false;
  if (parsed->scheme == "https") return true;
  return parsed->scheme == "http" && is_loopback_host(parsed->host);
}

CloudError http_error(std::uint16_t status, const json& answer) {
  CloudError e;
  e.status = status;
  std::string shown = "request failed";
  if (answer.is_object()) {
    if (auto code = answer.find("error_code"); code != answer.end() && code->is_string())
      e.error_code = code->get<std::string>();
    if (auto msg = answer.find("message"); msg != answer.end() && msg->is_string())
      shown = e.message = msg->get<std::string>();
  }
  e.text = e.error_code.empty() ? fmt::format("HTTP {}: {}", status, shown)
                                : fmt::format("{}: {}", e.error_code, shown);
  return e;
}

std::string http_error_message(std::uint16_t status, const json& answer) {
  return http_error(status, answer).text;
}

bool is_auth_error(const CloudError& error) {
  if (error.status == 401) return true;
  if (error.status == 0) return false;
  return says_session_refused(error.error_code) || says_session_refused(error.message);
}

std::optional<std::string> json_nonempty_text(const json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  const auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  const auto trimmed = text::trim(it->get_ref<const std::string&>());
  if (trimmed.empty() || text::ascii_lower(trimmed) == "null") return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> json_string_value(const json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

std::string percent_encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

json parse_answer_body(const std::string& body) {
  bool too_deep = false;
  json::parser_callback_t limit = [&too_deep](int depth, json::parse_event_t, json&) {
    if (depth > kMaxAnswerDepth) too_deep = true;
    return !too_deep;
  };
  json value = json::parse(body, limit, false);
  if (value.is_discarded() || too_deep) return json{{"raw", body}};
  return value;
}

}  // namespace vb::membership
