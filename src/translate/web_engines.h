#pragma once
// The web translators other than Google's — bing (the Edge browser's
// translator), yandex (the Yandex mobile client's endpoint), volc (Volcano
// Engine's browser-extension translator), deeplx (a DeepLX service) — and
// deepl (the DeepL API with the user's key), with each service's language
// codes. Blocking; any thread but the main one. |text| is trimmed and not
// blank, |target| normalised.

#include <string>
#include <string_view>

#include "config/services.h"
#include "http/http_client.h"
#include "translate/engine.h"
#include "translate/engine_http.h"

namespace vb::translate {

EngineResult translate_bing(const http::Agent& agent, const config::ServiceConfig& services, std::string_view text,
                            std::string_view source, std::string_view target);
// Up to three attempts in a row.
EngineResult translate_yandex(const http::Agent& agent, const config::ServiceConfig& services,
                              std::string_view text, std::string_view source, std::string_view target);
EngineResult translate_volc(const http::Agent& agent, const config::ServiceConfig& services, std::string_view text,
                            std::string_view target);
EngineResult translate_deeplx(const http::Agent& agent, const config::ServiceConfig& services,
                              std::string_view text, std::string_view source, std::string_view target);
// |key| as stored in the settings (trimmed here); the service detects the source.
EngineResult translate_deepl(const http::Agent& agent, const config::ServiceConfig& services, std::string_view text,
                             std::string_view target, std::string_view key);

// Language codes of each service ("" lets the service detect the language).
std::string bing_lang_code(std::string_view code);
std::string yandex_lang_code(std::string_view code);
std::string volc_target_code(std::string_view code);
std::string deeplx_source_code(std::string_view code);
std::string deepl_target_code(std::string_view code);

// Each engine's reading of its service's answer (status and body as
// received: untrusted), kept apart from the request so that any answer can
// be fed to it.
EngineResult read_bing_answer(const Answer& answer);
EngineResult read_yandex_answer(const Answer& answer);
EngineResult read_volc_answer(const Answer& answer);
EngineResult read_deeplx_answer(const Answer& answer);
// Any status below 400 is read (the service's status is not checked).
EngineResult read_deepl_answer(const Answer& answer);

}  // namespace vb::translate
