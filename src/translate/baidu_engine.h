#pragma once
// The Baidu web translator (engine id "backup"): a cookie session on the
// Baidu portal and the translator page, language detection when no source is
// given, and the translator's event-stream endpoint with its request token.
// Blocking; any thread but the main one. Answers are untrusted.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "config/services.h"
#include "http/http_client.h"
#include "translate/engine.h"

namespace vb::translate {

// The cookie jar of one translation: name → value, a later cookie replacing
// an earlier one of its name.
struct BaiduSession {
  std::map<std::string, std::string> cookies;
};

EngineResult translate_baidu_web(const http::Agent& agent, const config::ServiceConfig& services,
                                 std::string_view text, std::string_view source, std::string_view target);

// The translator's code of a language code; "" for a language not given.
std::string baidu_lang_code(std::string_view code);

// Loads the portal's and the translator's front pages and keeps their
// cookies; failures leave the jar as it is.
BaiduSession baidu_web_session(const http::Agent& agent, const config::ServiceConfig& services);

// One translate request in |session|.
EngineResult baidu_translate_request(const http::Agent& agent, const config::ServiceConfig& services,
                                     const BaiduSession& session, std::string_view text, std::string_view from,
                                     std::string_view to);

// Adds the cookies of one set-cookie header value to |session|.
void collect_cookies(std::string_view set_cookie, BaiduSession& session);
// The Cookie header: name=value pairs joined by "; ".
std::string baidu_cookie_header(const BaiduSession& session);

// The translation in an event-stream answer: the dst texts of the
// "Translating" events up to "Finished", joined by line feeds; or
// "baidu errno: …" / "baidu empty_result".
EngineResult parse_baidu_event_stream(std::string_view body);

// The Acs-Token header for |client_ms| (the clock reading + 3001), or why
// it cannot be built from the configured values.
std::expected<std::string, std::string> baidu_acs_token(const config::ServiceConfig& services,
                                                        std::uint64_t client_ms, std::string_view baiduid);

}  // namespace vb::translate
