#pragma once
// Requests to the cloud API: endpoint URLs, the GET and POST helpers every
// cloud request goes through, the reading of answers as JSON and the error
// texts the pages finally see. Blocking; any thread but the main one for the
// requests (they wait on the network), any thread for the pure helpers.
// Answers come from a server outside the program: untrusted.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/http_client.h"

namespace vb {
class App;
}

namespace vb::membership {

using json = nlohmann::json;

// Why a cloud request failed. |text| is what callers pass on to the pages:
//   "request failed: <client's description>"  nothing usable came back
//   "read failed: <client's description>"     the answer body was lost
//   "<error_code>: <message>"                 a refusal with an error code
//   "HTTP <status>: <message>"                any other refusal
// The service's own words stay apart so that callers decide on them, not on
// what happens to appear in the text.
struct CloudError {
  std::string text;
  std::uint16_t status = 0;  // HTTP status of a refusal; 0 when no answer was read
  std::string error_code;    // the answer's "error_code" when it is a string
  std::string message;       // the answer's "message" when it is a string

  friend bool operator==(const CloudError&, const CloudError&) = default;
};

template <typename T>
using CloudResult = std::expected<T, CloudError>;

// A failed request as the program's error: the text callers pass on.
inline Error cloud_failure(CloudError e) { return Error{Errc::network, std::move(e.text)}; }

// Request headers, set in this order (a later one replaces an earlier one of
// the same name, letter case ignored).
using Headers = std::vector<http::Header>;

// Time-outs of every cloud request, in seconds.
inline constexpr std::uint64_t kCloudConnectSecs = 25;
inline constexpr std::uint64_t kCloudReadSecs = 30;

// An answer: its status and its body as JSON ({"raw": text} when the body is
// not JSON).
struct JsonAnswer {
  std::uint16_t status = 0;
  json body;
};

inline constexpr std::string_view kRequestFailedPrefix = "request failed: ";
inline constexpr std::string_view kReadFailedPrefix = "read failed: ";

// GET |url| with |headers| and "Accept: application/json", through the
// application-wide proxy: the JSON answer of a 2xx answer, or the error.
[[nodiscard]] CloudResult<json> cloud_get_json(App& app, const std::string& url, const Headers& headers);

// GET |url| with |headers| and "Accept: application/json": the status and
// JSON answer whatever the status, or the error of a request that brought
// no usable answer.
[[nodiscard]] CloudResult<JsonAnswer> cloud_get_answer(App& app, const std::string& url, const Headers& headers);

// POST |body| as compact JSON (object keys in byte order) to |url| with
// |headers|, then "Content-Type" and "Accept" set to "application/json":
// the status and JSON answer whatever the status, or the error of a request
// that brought no usable answer.
[[nodiscard]] CloudResult<JsonAnswer> cloud_post_json(App& app, const std::string& url, const Headers& headers,
                                                      const json& body);

// cloud_post_json, with a status outside 200-299 as its error.
[[nodiscard]] CloudResult<json> post_json_checked(App& app, const std::string& url, const Headers& headers,
                                                  const json& body);

// The status and body of |response| as JSON; "read failed: …" when the body
// could not be read whole (over 10 MiB, connection lost).
[[nodiscard]] CloudResult<JsonAnswer> read_json_body(const http::Response& response);

// Sets header |name| in |headers|: replaces the value of one of that name
// (letter case ignored), else appends it.
void set_header(Headers& headers, std::string_view name, std::string value);

// The endpoint URL: |base| trimmed and without trailing "/", then "/api/"
// (only "/" when the base already ends with "/api") and |path| without
// leading "/".
std::string join_api_url(std::string_view base, std::string_view path);

// True when requests may go to |url|: https, or plain http to a loopback
// host (localhost, 127.0.0.0/8, ::1). The session's bearer token and the
// account password travel in these requests; over plain http anyone on the
// path could read them.
bool cloud_url_allowed(std::string_view url);

// The refusal for a status outside 200-299 and its JSON answer.
CloudError http_error(std::uint16_t status, const json& answer);
// Its text alone: "<error_code>: <message>" or "HTTP <status>: <message>";
// message is the answer's "message" string, else "request failed".
std::string http_error_message(std::uint16_t status, const json& answer);

// True when the service no longer accepts the session: the status is 401, or
// the service's error code or message says so ("session logged out",
// "unauthorized", or "token" together with "invalid"). A transport failure
// is never one, whatever its description holds.
bool is_auth_error(const CloudError& error);

// The member |key| of |value| when it is a string that is not blank and not
// "null" (any letter case) once trimmed: the trimmed text.
std::optional<std::string> json_nonempty_text(const json& value, std::string_view key);

// The text of a JSON string, unchanged; none for any other value.
std::optional<std::string> json_string_value(const json& value);

// RFC 3986 unreserved characters kept, every other byte as %XX (upper-case
// hex); a blank is "%20", never "+". For query values.
std::string percent_encode(std::string_view text);

// Parses an answer body: the JSON value, or {"raw": text} when the text is
// not JSON (the empty text included).
json parse_answer_body(const std::string& text);

}  // namespace vb::membership
