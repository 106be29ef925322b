#pragma once
// What the translation engines share: sending a request the way every engine
// sees its outcome, reading and parsing answers, and the small text helpers
// of their requests and error texts. Blocking (the send); any thread but
// the main one. Answers come from services outside the program: untrusted.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "http/http_client.h"

namespace vb::translate {

using json = nlohmann::json;

// Sends |request|. A transport failure is its description; an answer of 400
// or above is a failure too, "<url>: status code <status>" (followed by
// " (redirected from <url as sent>)" when a redirect led there). Any other
// answer comes back whole.
[[nodiscard]] std::expected<http::Response, std::string> send_request(const http::Agent& agent,
                                                                      const http::Request& request);

// An answer below 400, read whole.
struct Answer {
  int status = 0;
  std::string text;
};

// The first steps every engine takes: send_request, a failure becoming
// |prefix| + its text; then the body read as text, a failure to read being
// the reader's error text alone.
[[nodiscard]] std::expected<Answer, std::string> fetch(const http::Agent& agent, const http::Request& request,
                                                       std::string_view prefix);

// The body as UTF-8 text, or the reader's error text.
[[nodiscard]] std::expected<std::string, std::string> read_text(const http::Response& response);

// True for 200-299.
constexpr bool is_success(int status) { return status >= 200 && status <= 299; }

// Parses an answer as one JSON value, or answers the parser's error text.
// Nesting deeper than 512 levels is refused.
[[nodiscard]] std::expected<json, std::string> parse_json(std::string_view text);

// Form encoding of the UTF-8 bytes: A-Z, a-z, 0-9 and "-._~" kept, a blank as
// "+", every other byte as "%" and two upper-case hexadecimal digits.
std::string url_encode(std::string_view text);

// A string gives itself; an array the first non-empty result of its
// elements, depth first; anything else (objects are never entered) "".
std::string first_json_string(const json& value);

// The first |n| characters (Unicode scalar values) of |text|.
std::string take_chars(std::string_view text, std::size_t n);

// a-z turned into A-Z, every other byte unchanged.
std::string ascii_upper(std::string_view text);

}  // namespace vb::translate
