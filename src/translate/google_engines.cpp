#include "translate/google_engines.h"

#include <fmt/format.h>

#include "core/json_write.h"
#include "core/text.h"
#include "translate/engine_http.h"

namespace vb::translate {

std::string google_web_escape(std::string_view text) {
  // The text's own characters become entities first; a line break then
  // becomes a real <br> tag, which the translator keeps as a line break.
  std::string s(text);
  text::replace_all(s, "&", "&amp;");
  text::replace_all(s, "<", "&lt;");
  text::replace_all(s, ">", "&gt;");
  text::replace_all(s, "\"", "&quot;");
  text::replace_all(s, "'", "&#39;");
  text::replace_all(s, "\n", "<br>");
  return s;
}

std::string google_web_unescape(std::string_view text) {
  // Tags first: a "<br>" that the text itself held comes back as entities
  // and stays text.
  std::string s(text);
  text::replace_all(s, "<br>", "\n");
  text::replace_all(s, "<br/>", "\n");
  text::replace_all(s, "<br />", "\n");
  text::replace_all(s, "&lt;", "<");
  text::replace_all(s, "&gt;", ">");
  text::replace_all(s, "&quot;", "\"");
  text::replace_all(s, "&#39;", "'");
  text::replace_all(s, "&amp;", "&");
  return s;
}

EngineResult parse_google_response(std::string_view body) {
  auto value = parse_json(body);
  if (!value) return std::unexpected("parse failed: " + value.error());
  auto found = first_json_string(*value);
  if (text::is_blank(found)) return std::unexpected("empty translation");
  return found;
}

EngineResult translate_google_web(const http::Agent& agent, const config::ServiceConfig& services,
                                  std::string_view text, std::string_view source, std::string_view target) {
  const json body = json::array({json::array({json::array({google_web_escape(text)}), source, target}), "wt_lib"});
  http::Request request;
  request.method = "POST";
  request.url = services.google_web_origin + "/v1/translateHtml";
  request.headers = {{"Accept", "*/*"},
                     {"X-Goog-API-Key", services.google_web_api_key},
                     {"Content-Type", "application/json+protobuf"}};
  request.body = json_write::compact(body);
  auto answer = fetch(agent, request, "google_web: ");
  if (!answer) return std::unexpected(answer.error());
  return read_google_web_answer(*answer);
}

EngineResult read_google_web_answer(const Answer& answer) {
  if (!is_success(answer.status)) return std::unexpected(fmt::format("google_web HTTP {}", answer.status));
  auto value = parse_json(answer.text);
  if (!value) return std::unexpected("parse failed: " + value.error());
  if (!value->is_array() || value->empty()) return std::unexpected("response shape unexpected");
  auto translated = google_web_unescape(first_json_string((*value)[0]));
  if (text::is_blank(translated)) return std::unexpected("empty translation");
  return translated;
}

EngineResult translate_google(const http::Agent& agent, const config::ServiceConfig& services,
                              std::string_view text, std::string_view source, std::string_view target) {
  http::Request request;
  request.method = "POST";
  request.url = fmt::format("{}/translate_a/t?client=gtx&dt=t&sl={}&tl={}", services.google_api_origin,
                            url_encode(source), url_encode(target));
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = "q=" + url_encode(text);
  auto answer = fetch(agent, request, "google: ");
  if (!answer) return std::unexpected(answer.error());
  if (!is_success(answer->status)) return std::unexpected(fmt::format("google HTTP {}", answer->status));
  return parse_google_response(answer->text);
}

EngineResult translate_google_chrome(const http::Agent& agent, const config::ServiceConfig& services,
                                     std::string_view text, std::string_view source, std::string_view target) {
  http::Request request;
  request.method = "GET";
  request.url = fmt::format("{}/translate_a/t?client=dict-chrome-ex&q={}&sl={}&tl={}&tbb=1&ie=UTF-8&oe=UTF-8&hl=en",
                            services.google_chrome_origin, url_encode(text),
                            url_encode(source.empty() ? "auto" : source), url_encode(target));
  request.headers = {{"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"}};
  auto answer = fetch(agent, request, "google_chrome: ");
  if (!answer) return std::unexpected(answer.error());
  if (!is_success(answer->status)) return std::unexpected(fmt::format("google_chrome HTTP {}", answer->status));
  auto parsed = parse_google_response(answer->text);
  if (!parsed) return std::unexpected("google_chrome: " + parsed.error());
  return parsed;
}

}  // namespace vb::translate
