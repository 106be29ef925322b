/*
 * Fetches exchange rates over HTTP and reduces differing answers to one map of code to rate.
 * load_fx_rates tries the sources in turn; each answer passes parse_fx_answer, then the reader for
 * its source, and both readers filter through rates_from_json. An empty optional at any of these
 * stages means "try the next source", so the reason for a failure is not passed on. The base goes
 * into the URLs unescaped and must therefore come from normalize_fx_base.
 */
#include "fx/fx_rates.h"

#include <glib.h>

#include <charconv>
#include <chrono>
#include <cmath>

#include "config/services.h"
#include "core/text.h"
#include "core/url.h"

namespace vb::fx {
namespace {

using ojson = nlohmann::ordered_json;

// Rate answers nested deeper than this are not read.
constexpr int kMaxAnswerDepth = 64;

// Full Unicode upper case of UTF-8 text; none for text that is not UTF-8.
std::optional<std::string> unicode_upper(std::string_view s) {
  // g_utf8_strup needs valid UTF-8, so this check has to come first.
  if (!text::is_valid_utf8(s)) return std::nullopt;
  gchar* up = g_utf8_strup(s.data(), static_cast<gssize>(s.size()));
  std::string out(up);
  g_free(up);
  return out;
}

// A decimal number in its usual text form ("1.5", "-2", "+3e4", ".5"), the
// whole text; none otherwise.
std::optional<double> parse_decimal(std::string_view s) {
  // from_chars takes no leading plus, so it is removed here. A second sign must be refused by
  // hand: "+-2" would otherwise be read as -2.
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-') || s.starts_with('+')) return std::nullopt;
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  // Stopping early is a failure, so "1.5x" gives none. "inf" and "nan" do get through and are
  // dropped by rates_from_json.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<ojson> parse_fx_answer(const http::Response& response) {
  if (response.status < 200 || response.status > 299) return std::nullopt;
  auto body = response.text();
  if (!body) return std::nullopt;
  bool too_deep = false;
  // Returning false drops the value at hand without making the parse fail, so the flag records
  // that something was cut and the whole answer is refused below.
  ojson::parser_callback_t limit = [&too_deep](int depth, ojson::parse_event_t, ojson&) {
    if (depth > kMaxAnswerDepth) too_deep = true;
    return !too_deep;
  };
  ojson value = ojson::parse(*body, limit, false);
  if (value.is_discarded() || too_deep || !value.is_object()) return std::nullopt;
  return value;
}

namespace {

std::optional<ojson> fetch(const http::Agent& agent, const std::string& url) {
  auto response = agent.get(url);
  if (!response) return std::nullopt;
  return parse_fx_answer(*response);
}

// Trailing slashes go because callers append paths that start with one.
std::string origin_of(std::string_view origin) {
  origin = text::trim(origin);
  while (origin.ends_with('/')) origin.remove_suffix(1);
  return std::string(origin);
}

std::uint64_t now_ms() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // A system clock set before 1970 gives a negative count, which would wrap to a huge unsigned
  // number.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

nlohmann::json fx_answer(std::string_view base, const std::map<std::string, double>& rates, std::string_view source) {
  return nlohmann::json{{"base", base},     {"cached", false},    {"ok", true},
                        {"rates", rates},   {"source", source},   {"updatedAt", now_ms()}};
}

}  // namespace

std::optional<std::map<std::string, double>> primary_rates(const ojson& answer, std::string_view base) {
  const auto rates = answer.find("rates");
  if (rates == answer.end() || !rates->is_object()) return std::nullopt;
  const auto result = answer.find("result");
  if (result != answer.end() && result->is_string() && result->get_ref<const std::string&>() != "success" &&
      rates->empty())
    return std::nullopt;
  auto map = rates_from_json(*rates, base);
  // The base is always in the map for a normalised base, so a size of 1 means no other rate was
  // usable.
  if (map.size() < 2) return std::nullopt;
  return map;
}

std::optional<std::map<std::string, double>> package_rates(const ojson& answer, std::string_view base,
                                                           std::string_view lower) {
  // The first key present settles it: if its value is no object or yields too few rates, the later
  // keys are not tried.
  for (const std::string_view key : {lower, base, std::string_view("rates")}) {
    const auto it = answer.find(key);
    if (it == answer.end()) continue;
    if (!it->is_object()) return std::nullopt;
    auto map = rates_from_json(*it, base);
    if (map.size() < 2) return std::nullopt;
    return map;
  }
  return std::nullopt;
}

std::expected<std::string, std::string> normalize_fx_base(const std::optional<std::string>& base) {
  if (!base) return std::string("CNY");
  auto upper = unicode_upper(text::trim(*base));
  // The check runs on the trimmed, upper-cased text, so " usd " passes as "USD" while "US1" fails.
  if (!upper || upper->size() != 3 || !std::all_of(upper->begin(), upper->end(), text::is_ascii_letter))
    return std::unexpected("invalid_base");
  return std::move(*upper);
}

// Unusable members are skipped one by one and do not spoil the rest. For base CNY, {" usd ":
// "0.14", "EUR": 0, "CNY": 0.99} gives USD 0.14 and CNY 1: the zero is dropped, and the base is
// written last, over the source's own figure.
std::map<std::string, double> rates_from_json(const ojson& rates, std::string_view base) {
  std::map<std::string, double> out;
  for (const auto& [key, value] : rates.items()) {
    std::optional<double> rate;
    if (value.is_number()) rate = value.get<double>();
    else if (value.is_string()) rate = parse_decimal(value.get_ref<const std::string&>());
    if (!rate || !std::isfinite(*rate) || *rate <= 0) continue;
    auto code = unicode_upper(text::trim(key));
    if (!code || code->size() != 3) continue;
    out[*code] = *rate;
  }
  if (auto code = unicode_upper(base)) out[*code] = 1.0;
  return out;
}

nlohmann::json load_fx_rates(const http::Agent& agent, const config::ServiceConfig& services, std::string_view base) {
  const auto primary_origin = origin_of(services.fx_rates_origin);
  if (auto answer = fetch(agent, primary_origin + "/v6/latest/" + std::string(base))) {
    if (auto rates = primary_rates(*answer, base)) {
      // The source is named by host alone; an origin that does not parse is shown as configured.
      const auto url = parse_url(primary_origin);
      return fx_answer(base, *rates, url ? url->host : primary_origin);
    }
  }
  const auto lower = text::ascii_lower(base);
  const auto root = origin_of(services.fx_cdn_root) + "/v1/currencies/" + lower;
  // A variant that arrives but holds too few rates also leads on to the next, so one call makes up
  // to three fetches.
  for (const char* suffix : {".min.json", ".json"}) {
    auto answer = fetch(agent, root + suffix);
    if (!answer) continue;
    if (auto rates = package_rates(*answer, base, lower)) return fx_answer(base, *rates, kCdnSource);
  }
  return nlohmann::json{{"error", kRateFetchFailed}, {"ok", false}};
}

}  // namespace vb::fx
