#include "translate/engine_http.h"

#include <fmt/format.h>

#include "core/text.h"

namespace vb::translate {
namespace {

constexpr int kMaxDepth = 512;

}  // namespace

std::expected<http::Response, std::string> send_request(const http::Agent& agent, const http::Request& request) {
  auto response = agent.send(request);
  if (!response) return std::unexpected(response.error().message);
  if (response->status >= 400) {
    std::string text = fmt::format("{}: status code {}", response->url, response->status);
    if (response->url != request.url) text += fmt::format(" (redirected from {})", request.url);
    return std::unexpected(std::move(text));
  }
  return std::move(*response);
}

std::expected<std::string, std::string> read_text(const http::Response& response) {
  auto text = response.text();
  if (!text) return std::unexpected(text.error().message);
  return std::move(*text);
}

std::expected<Answer, std::string> fetch(const http::Agent& agent, const http::Request& request,
                                         std::string_view prefix) {
  auto response = send_request(agent, request);
  if (!response) return std::unexpected(std::string(prefix) + response.error());
  auto text = read_text(*response);
  if (!text) return std::unexpected(std::move(text.error()));
  return Answer{response->status, std::move(*text)};
}

std::expected<json, std::string> parse_json(std::string_view text) {
  bool too_deep = false;
  auto callback = [&](int depth, json::parse_event_t event, json&) {
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        depth >= kMaxDepth) {
      too_deep = true;
      return false;
    }
    return true;
  };
  try {
    json value = json::parse(text.begin(), text.end(), callback);
    if (too_deep) return std::unexpected(fmt::format("JSON nested deeper than {} levels", kMaxDepth));
    return value;
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::string url_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string first_json_string(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_array()) {
    for (const auto& element : value) {
      auto found = first_json_string(element);
      if (!found.empty()) return found;
    }
  }
  return {};
}

std::string take_chars(std::string_view text, std::size_t n) { return std::string(text::utf8_prefix(text, n)); }

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace vb::translate
