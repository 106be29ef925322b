#include "membership/cloud_api.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/json_write.h"
#include "core/log.h"
#include "core/text.h"
#include "core/url.h"
#include "http/url_origin.h"
#include "lib/app.h"

namespace vb::membership {
namespace {

// Answers nested deeper than this are not taken as JSON: nobody sends them
// in good faith, and every later walk over the value would recurse as deep.
constexpr int kMaxAnswerDepth = 128;

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

bool same_name(std::string_view a, std::string_view b) { return text::ascii_lower(a) == text::ascii_lower(b); }

// A failure without an answer to judge: |prefix| and the client's words.
CloudError no_answer(std::string_view prefix, std::string_view why) {
  CloudError e;
  e.text = fmt::format("{}{}", prefix, why);
  return e;
}

// The service's origin of a request URL ("https://host[:port]"), without
// path, query or credentials.
std::string origin_text(std::string_view url) {
  const auto parsed = parse_url(url);
  if (!parsed || parsed->host.empty()) return "an address that is not valid";
  const bool ipv6 = parsed->host.find(':') != std::string::npos;
  std::string out = fmt::format("{}://{}", parsed->scheme, ipv6 ? "[" + parsed->host + "]" : parsed->host);
  if (parsed->port >= 0) out += fmt::format(":{}", parsed->port);
  return out;
}

// One line in the log for every cloud request that failed: what was asked
// (method, origin and path; never the query, a header or the body, which
// hold the email, the password and the token) and why.
void log_failure(const http::Request& request, std::string_view why) {
  const auto parsed = parse_url(request.url);
  const std::string path = parsed ? parsed->path : std::string();
  log::write_log_line(fmt::format("cloud: {} {}{} failed: {}", request.method, origin_text(request.url), path, why));
}

// Sends |request| through a cloud agent; the error of a request that brought
// no answer, or one that may not go to its URL at all. A transport failure
// says which service could not be reached, through which proxy, and why in
// plain words: "request failed: could not reach <origin>[ through the proxy
// <proxy>]: <reason>".
CloudResult<JsonAnswer> send(App& app, const http::Request& request) {
  if (!cloud_url_allowed(request.url)) {
    auto e = no_answer(kRequestFailedPrefix, "the cloud API must be reached over https");
    log_failure(request, e.text);
    return std::unexpected(std::move(e));
  }
  const auto agent = http::cloud_http_agent(app, kCloudConnectSecs, kCloudReadSecs);
  http::Failure why = http::Failure::none;
  auto response = agent.send(request, &why);
  if (!response) {
    const std::string reason =
        why == http::Failure::none || why == http::Failure::other ? response.error().message
                                                                  : std::string(http::failure_words(why));
    const std::string via = agent.proxy_shown().empty() ? "" : " through the proxy " + agent.proxy_shown();
    auto e = no_answer(kRequestFailedPrefix,
                       fmt::format("could not reach {}{}: {}", origin_text(request.url), via, reason));
    // The log keeps the client's own description as well, for whoever digs
    // further.
    log_failure(request, reason == response.error().message
                             ? e.text
                             : fmt::format("{} ({})", e.text, response.error().message));
    return std::unexpected(std::move(e));
  }
  auto answer = read_json_body(*response);
  if (!answer)
    log_failure(request, answer.error().text);
  else if (answer->status < 200 || answer->status > 299)
    log_failure(request, http_error(answer->status, answer->body).text);
  return answer;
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
  return parsed->scheme == "http" && http::is_loopback_host(parsed->host);
}

void set_header(Headers& headers, std::string_view name, std::string value) {
  for (auto& h : headers) {
    if (same_name(h.name, name)) {
      h.value = std::move(value);
      return;
    }
  }
  headers.push_back(http::Header{std::string(name), std::move(value)});
}

CloudResult<JsonAnswer> cloud_get_answer(App& app, const std::string& url, const Headers& headers) {
  http::Request request;
  request.method = "GET";
  request.url = url;
  request.headers = headers;
  set_header(request.headers, "Accept", "application/json");
  return send(app, request);
}

CloudResult<json> cloud_get_json(App& app, const std::string& url, const Headers& headers) {
  auto answer = cloud_get_answer(app, url, headers);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (answer->status < 200 || answer->status > 299) return std::unexpected(http_error(answer->status, answer->body));
  return std::move(answer->body);
}

CloudResult<JsonAnswer> cloud_post_json(App& app, const std::string& url, const Headers& headers, const json& body) {
  http::Request request;
  request.method = "POST";
  request.url = url;
  request.headers = headers;
  request.body = json_write::compact(body);
  set_header(request.headers, "Content-Type", "application/json");
  set_header(request.headers, "Accept", "application/json");
  return send(app, request);
}

CloudResult<json> post_json_checked(App& app, const std::string& url, const Headers& headers, const json& body) {
  auto answer = cloud_post_json(app, url, headers, body);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (answer->status < 200 || answer->status > 299) return std::unexpected(http_error(answer->status, answer->body));
  return std::move(answer->body);
}

CloudResult<JsonAnswer> read_json_body(const http::Response& response) {
  auto text = response.text();
  if (!text) return std::unexpected(no_answer(kReadFailedPrefix, text.error().message));
  const auto status = static_cast<std::uint16_t>(std::clamp(response.status, 0, 65535));
  return JsonAnswer{status, parse_answer_body(*text)};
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

std::string percent_encode(std::string_view text) { return http::percent_encode_userinfo(text); }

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
