#pragma once
// The three Google web translators, which need no user key: google_web (the
// web page translator's HTML endpoint), google (translate_a/t, gtx client)
// and google_chrome (translate_a/t as the dictionary extension calls it).
// Blocking; any thread but the main one. |text| is trimmed and not blank,
// |target| normalised, |source| not blank.

#include <string>
#include <string_view>

#include "config/services.h"
#include "http/http_client.h"
#include "translate/engine.h"
#include "translate/engine_http.h"

namespace vb::translate {

EngineResult translate_google_web(const http::Agent& agent, const config::ServiceConfig& services,
                                  std::string_view text, std::string_view source, std::string_view target);
EngineResult translate_google(const http::Agent& agent, const config::ServiceConfig& services,
                              std::string_view text, std::string_view source, std::string_view target);
EngineResult translate_google_chrome(const http::Agent& agent, const config::ServiceConfig& services,
                                     std::string_view text, std::string_view source, std::string_view target);

// The body of a translate_a/t answer: the first non-empty string, depth
// first, untrimmed; "parse failed: …" or "empty translation".
EngineResult parse_google_response(std::string_view body);
// The web page translator's answer (status and body as received).
EngineResult read_google_web_answer(const Answer& answer);

// The HTML escaping of google_web and its inverse (line feeds travel as <br>).
std::string google_web_escape(std::string_view text);
std::string google_web_unescape(std::string_view text);

}  // namespace vb::translate
