/*
 * Sends one text to a web translation service and reads the translation out of its answer. A
 * translate function maps the language codes to the service's own spelling, builds a POST and
 * hands the received answer to the matching read function, which returns either the text or an
 * error string naming what went wrong. Answers are walked with type checks at each level, so an
 * unexpected JSON shape ends as an error value. No state is kept between calls. Yandex stands
 * apart: it can succeed without a request, and it retries.
 */
#include "translate/web_engines.h"

#include <utility>

#include <fmt/format.h>

#include "core/json_write.h"
#include "core/text.h"
#include "translate/engine_http.h"
#include "translate/engine_refusals.h"
#include "translate/lang_code.h"

namespace vb::translate {
namespace {

using Pair = std::pair<std::string_view, std::string_view>;

// The value of |key| in |table|, compared exactly.
const std::string_view* lookup(std::span<const Pair> table, std::string_view key) {
  // A linear scan is enough for tables this small. The returned pointer outlives the call because
  // the tables passed in are static.
  for (const auto& [from, to] : table)
    if (from == key) return &to;
  return nullptr;
}


// The member |key| of |v| when |v| is an object that has it.
const json* member(const json& v, std::string_view key) {
  // The result points into v and is valid only as long as v is. A member holding JSON null still
  // counts as found, so callers check the type themselves.
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// v[0][name][0]["text"] when every step exists and the text is a non-empty string.
std::optional<std::string> first_translation_text(const json& first) {
  // The emptiness check must precede (*list)[0], which is undefined on an empty const array. The
  // text is copied out, so it survives the parsed document.
  const json* list = member(first, "translations");
  if (!list || !list->is_array() || list->empty()) return std::nullopt;
  const json* t = member((*list)[0], "text");
  if (!t || !t->is_string() || t->get_ref<const std::string&>().empty()) return std::nullopt;
  return t->get<std::string>();
}

http::Request post(std::string url, std::vector<http::Header> headers, std::string body) {
  http::Request r;
  r.method = "POST";
  r.url = std::move(url);
  r.headers = std::move(headers);
  r.body = std::move(body);
  return r;
}

}  // namespace

// The table's keys are lower case and the code is lowered for the lookup only: "zh-CN" and "zh-cn"
// both give "zh-Hans", while a code without an entry, such as "de", is returned with its case
// unchanged. An automatic language gives "", which translate_bing sends as an empty "from".
std::string bing_lang_code(std::string_view code) {
  static constexpr Pair kTable[] = {{"zh", "zh-Hans"}, {"zh-cn", "zh-Hans"}, {"zh-tw", "zh-Hant"},
                                    {"iw", "he"},      {"jw", "jv"},         {"in", "id"},
                                    {"tl", "fil"},     {"no", "nb"},         {"fr-ca", "fr-CA"},
                                    {"pt-br", "pt"},   {"pt-pt", "pt-PT"}};
  if (is_auto_lang(code)) return {};
  if (const auto* hit = lookup(kTable, text::ascii_lower(code))) return std::string(*hit);
  return std::string(code);
}

// Reduces a code to the two letters used in the "lang" parameter. The lookup is case-sensitive,
// but a miss is still lowered and cut: "de-AT" gives "de". "fil" needs its entry because cutting
// it would give "fi", which is Finnish.
std::string yandex_lang_code(std::string_view code) {
  static constexpr Pair kTable[] = {{"zh", "zh"},    {"zh-CN", "zh"}, {"zh-TW", "zh"}, {"iw", "he"},
                                    {"jw", "jv"},    {"in", "id"},    {"fil", "tl"},   {"pt-BR", "pt"},
                                    {"pt-PT", "pt"}, {"en-US", "en"}, {"en-GB", "en"}, {"fr-CA", "fr"}};
  if (is_auto_lang(code)) return {};
  if (const auto* hit = lookup(kTable, code)) return std::string(*hit);
  return text::ascii_lower(code.substr(0, std::min<std::size_t>(2, code.size())));
}

// A target must be concrete, so an automatic code becomes "zh" here instead of "". Codes without
// an entry pass through unchanged.
std::string volc_target_code(std::string_view code) {
  static constexpr Pair kTable[] = {{"zh", "zh"}, {"zh-CN", "zh"}, {"zh-TW", "zh-Hant"}, {"zh-Hant", "zh-Hant"},
                                    {"iw", "he"}, {"jw", "jv"},    {"in", "id"}};
  if (is_auto_lang(code)) return "zh";
  if (const auto* hit = lookup(kTable, code)) return std::string(*hit);
  return std::string(code);
}

// Regional variants are folded into one source code, so "en-US" and "en-GB" both give "EN";
// deepl_target_code keeps such variants apart. A code without an entry is upper-cased: "fr" gives
// "FR".
std::string deeplx_source_code(std::string_view code) {
  static constexpr Pair kTable[] = {{"zh", "ZH"},    {"zh-CN", "ZH"}, {"zh-TW", "ZH"}, {"pt", "PT"},
                                    {"pt-BR", "PT"}, {"pt-PT", "PT"}, {"en", "EN"},    {"en-US", "EN"},
                                    {"en-GB", "EN"}, {"iw", "HE"},    {"he", "HE"},    {"no", "NB"}};
  if (is_auto_lang(code)) return "auto";
  if (const auto* hit = lookup(kTable, code)) return std::string(*hit);
  return ascii_upper(code);
}

// Serves both deeplx and deepl. The variant matters for a target: "zh-TW" gives "ZH-HANT" and
// "pt-PT" stays "PT-PT", while plain "pt" settles on "PT-BR". An empty code gives "ZH".
std::string deepl_target_code(std::string_view code) {
  static constexpr Pair kTable[] = {{"", "ZH"},         {"zh", "ZH"},    {"zh-CN", "ZH"},    {"zh-TW", "ZH-HANT"},
                                    {"pt", "PT-BR"},    {"pt-BR", "PT-BR"}, {"pt-PT", "PT-PT"}, {"en", "EN"},
                                    {"en-US", "EN-US"}, {"en-GB", "EN-GB"}, {"iw", "HE"},    {"he", "HE"},
                                    {"no", "NB"}};
  if (const auto* hit = lookup(kTable, code)) return std::string(*hit);
  return ascii_upper(code);
}

// The body is a JSON array with the text as its single element, which is why read_bing_answer
// looks at the first element of the answer. An empty "from" is allowed, but an empty target is
// replaced by "zh-Hans".
EngineResult translate_bing(const http::Agent& agent, const config::ServiceConfig& services, std::string_view text,
                            std::string_view source, std::string_view target) {
  const auto from = bing_lang_code(source);
  auto to = bing_lang_code(target);
  if (to.empty()) to = "zh-Hans";
  auto request = post(fmt::format("{}/translate/translatetext?from={}&to={}&isEnterpriseClient=false",
                                  services.bing_origin, url_encode(from), url_encode(to)),
                      {{"Accept", "*/*"}, {"Content-Type", "application/json"}},
                      json_write::compact(json::array({text})));
  auto answer = fetch(agent, request, "bing: ");
  if (!answer) return std::unexpected(answer.error());
  return read_bing_answer(*answer);
}

// The error for a bad status carries at most 200 characters of the body, so a long error page does
// not fill the message. An answer that parses but holds no non-empty text is "bing empty", not a
// success with "".
EngineResult read_bing_answer(const Answer& answer) {
  if (!is_success(answer.status))
    return std::unexpected(fmt::format("bing HTTP {}: {}", answer.status, take_chars(answer.text, 200)));
  auto value = parse_json(answer.text);
  if (!value) return std::unexpected("bing parse: " + value.error());
  if (value->is_array() && !value->empty())
    if (auto found = first_translation_text((*value)[0])) return std::move(*found);
  return std::unexpected("bing empty");
}

// Handles the cases that need no request first: blank text succeeds with an empty string, and a
// missing target fails at once.
EngineResult translate_yandex(const http::Agent& agent, const config::ServiceConfig& services,
                              std::string_view text, std::string_view source, std::string_view target) {
  if (text::is_blank(text)) return std::string();
  const auto to = yandex_lang_code(target);
  if (to.empty()) return std::unexpected("Yandex 翻译缺少目标语言");
  const auto from = yandex_lang_code(source);
  // Compared after mapping, so "en-US" to "en-GB" is "en" to "en" and the text comes back
  // unchanged. An undetected source is empty and never takes this way out.
  if (!from.empty() && from == to) return std::string(text);
  // A known source gives a pair such as "en-de"; without one the target alone, "de", is sent.
  const auto lang = from.empty() ? to : from + "-" + to;
  const auto request = post(fmt::format("{}/api/v1/tr.json/translate?srv=ios&ucid={}&sid={}&id={}-0-0&lang={}",
                                        services.yandex_origin, services.yandex_ucid, services.yandex_sid,
                                        services.yandex_sid, url_encode(lang)),
                            {{"User-Agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:79.0) Gecko/20100101 Firefox/79.0"},
                             {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"},
                             {"Content-Type", "application/x-www-form-urlencoded;charset=UTF-8"}},
                            "text=" + url_encode(text));
  // The request is built once and reused by the attempts. A transport failure and an answer that
  // read_yandex_answer rejects both count as a failed attempt.
  auto attempt = [&]() -> EngineResult {
    auto response = send_request(agent, request);
    if (!response) return std::unexpected("yandex: " + response.error());
    // This service's answer is judged by its status and JSON alone: a body
    // lost on the way reads as empty.
    return read_yandex_answer(Answer{response->status, read_text(*response).value_or(std::string())});
  };
  EngineResult result = attempt();
  // The first attempt is already done, so i = 1 and i = 2 add at most two more, with no pause
  // between them. After three failures the caller sees the error of the last one.
  for (int i = 1; i < 3 && !result; ++i) result = attempt();
  return result;
}

// Only the first element of "text" is used; an empty string there is an error, which makes
// translate_yandex try again.
EngineResult read_yandex_answer(const Answer& answer) {
  if (!is_success(answer.status)) return std::unexpected(fmt::format("yandex HTTP {}", answer.status));
  auto value = parse_json(answer.text);
  if (!value) return std::unexpected("yandex parse: " + value.error());
  const json* list = member(*value, "text");
  if (list && list->is_array() && !list->empty() && (*list)[0].is_string() &&
      !(*list)[0].get_ref<const std::string&>().empty())
    return (*list)[0].get<std::string>();
  return std::unexpected("yandex empty");
}

// Takes no source language and sends none; the body holds just the target code and the text.
EngineResult translate_volc(const http::Agent& agent, const config::ServiceConfig& services, std::string_view text,
                            std::string_view target) {
  const json body = {{"target_language", volc_target_code(target)}, {"text", text}};
  auto answer = fetch(agent,
                      post(services.volc_origin + "/crx/translate/v1/", {{"Content-Type", "application/json"}},
                           json_write::compact(body)),
                      "volc: ");
  if (!answer) return std::unexpected(answer.error());
  return read_volc_answer(*answer);
}

// Accepts the translation at the top level or inside "data". A string at the top level wins even
// when it is empty: "data" is looked at only if "translation" is absent or not a string.
EngineResult read_volc_answer(const Answer& answer) {
  if (!is_success(answer.status)) return std::unexpected(fmt::format("volc HTTP {}", answer.status));
  auto value = parse_json(answer.text);
  if (!value) return std::unexpected("volc parse: " + value.error());
  std::string translated;
  if (const json* t = member(*value, "translation"); t && t->is_string()) {
    translated = t->get<std::string>();
  } else if (const json* d = member(*value, "data"); d) {
    if (const json* dt = member(*d, "translation"); dt && dt->is_string()) translated = dt->get<std::string>();
  }
  // Trimmed before the test, so an answer of spaces or line breaks fails and a good one loses its
  // outer whitespace.
  const auto trimmed = text::trim(translated);
  if (trimmed.empty()) return std::unexpected("volc empty_result");
  return std::string(trimmed);
}

// Source and target go through different tables because the source may be "auto" and drops its
// variant, while the target keeps it.
EngineResult translate_deeplx(const http::Agent& agent, const config::ServiceConfig& services,
                              std::string_view text, std::string_view source, std::string_view target) {
  const json body = {
      {"source_lang", deeplx_source_code(source)}, {"target_lang", deepl_target_code(target)}, {"text", text}};
  auto answer = fetch(agent,
                      post(services.deeplx_origin + "/translate", {{"Content-Type", "application/json"}},
                           json_write::compact(body)),
                      "deeplx: ");
  if (!answer) return std::unexpected(answer.error());
  return read_deeplx_answer(*answer);
}

// Success is decided twice: by the HTTP status, then by the "code" inside the body, which can
// report a failure under a successful status.
EngineResult read_deeplx_answer(const Answer& answer) {
  if (!is_success(answer.status))
    return std::unexpected(fmt::format("deeplx HTTP {}: {}", answer.status, take_chars(answer.text, 120)));
  auto value = parse_json(answer.text);
  if (!value) return std::unexpected("deeplx parse: " + value.error());
  // A missing or non-integer "code" is no failure; the answer is then judged by its text alone.
  if (const json* code = member(*value, "code"); code && code->is_number_integer()) {
    // The parser stores non-negative integers as unsigned and negative ones as signed, so the
    // value is read in the type it was stored in.
    const bool is_200 = code->is_number_unsigned() ? code->get<std::uint64_t>() == 200 : code->get<std::int64_t>() == 200;
    if (!is_200) {
      // "message" is preferred, then a string in "data", then this fixed text. For {"code": 429,
      // "message": "busy"} the error is "deeplx code 429: busy".
      std::string message = "translate_failed";
      if (const json* m = member(*value, "message"); m && m->is_string()) {
        message = m->get<std::string>();
      } else if (const json* d = member(*value, "data"); d && d->is_string()) {
        message = d->get<std::string>();
      }
      return std::unexpected(fmt::format("deeplx code {}: {}", code->dump(), message));
    }
  }
  // A non-empty string in "data" comes first; otherwise the first entry of "translations" is
  // tried. With neither, candidate stays empty and fails the blank test below.
  std::string candidate;
  if (const json* d = member(*value, "data"); d && d->is_string() && !d->get_ref<const std::string&>().empty()) {
    candidate = d->get<std::string>();
  } else if (const json* list = member(*value, "translations");
             list && list->is_array() && !list->empty() && (*list)[0].is_object()) {
    if (const json* t = member((*list)[0], "text"); t && t->is_string()) candidate = t->get<std::string>();
  }
  // Blank text is refused, but a good translation is returned with its outer whitespace, unlike in
  // read_volc_answer.
  if (text::is_blank(candidate)) return std::unexpected("deeplx empty_result");
  return candidate;
}

// Without a key no request is made and kNeedDeeplKey is the error.
EngineResult translate_deepl(const http::Agent& agent, const config::ServiceConfig& services, std::string_view text,
                             std::string_view target, std::string_view key) {
  const auto trimmed_key = std::string(text::trim(key));
  if (trimmed_key.empty()) return std::unexpected(kNeedDeeplKey);
  // Keys of DeepL's free plan end in ":fx" and belong to a separate host. The test needs the
  // trimmed key: a trailing space would hide the suffix and select the wrong origin.
  const bool free_api = trimmed_key.size() > 2 && trimmed_key.ends_with(":fx");
  const auto& origin = free_api ? services.deepl_free_origin : services.deepl_origin;
  // This service's status is not checked: any answer below 400 is read.
  auto answer = fetch(agent,
                      post(origin + "/v2/translate",
                           {{"Authorization", "DeepL-Auth-Key " + trimmed_key},
                            {"Content-Type", "application/x-www-form-urlencoded"}},
                           "text=" + url_encode(text) + "&target_lang=" + url_encode(deepl_target_code(target))),
                      "deepl: ");
  if (!answer) return std::unexpected(answer.error());
  return read_deepl_answer(*answer);
}

// Here the top-level object itself holds "translations", whereas bing wraps it in an array. An
// error body without that list ends as "deepl empty".
EngineResult read_deepl_answer(const Answer& answer) {
  auto value = parse_json(answer.text);
  if (!value) return std::unexpected(value.error());
  if (auto found = first_translation_text(*value)) return std::move(*found);
  return std::unexpected("deepl empty");
}

}  // namespace vb::translate
