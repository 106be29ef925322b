#pragma once
// Exchange rates of one base currency for the account pages' converter: the
// public latest-rates service first, then the CDN copy of the currency-rate
// data package in two file variants. No cache: every call asks the network.
// Answers come from outside the program: untrusted.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "http/http_client.h"

namespace vb::config {
struct ServiceConfig;
}

namespace vb::fx {

// Time-outs of the rate requests, in seconds.
inline constexpr std::uint64_t kFxConnectSecs = 25;
inline constexpr std::uint64_t kFxReadSecs = 30;

// The answer when no source gives usable rates.
inline constexpr const char* kRateFetchFailed = "rate_fetch_failed";
// The source name of the CDN data package.
inline constexpr const char* kCdnSource = "jsdelivr-currency-api";

// The base a page asked for: none gives "CNY"; trimmed (Unicode white
// space) and upper-cased (full Unicode upper case), it must be three ASCII
// letters, else "invalid_base".
[[nodiscard]] std::expected<std::string, std::string> normalize_fx_base(const std::optional<std::string>& base);

// Currency code (key trimmed and upper-cased, three bytes) to rate (a
// number, or a string holding a decimal number; finite and above zero), in
// member order, a later equal code replacing an earlier one; then the base
// set to exactly 1. |rates| is an object of a source's answer.
std::map<std::string, double> rates_from_json(const nlohmann::ordered_json& rates, std::string_view base);

// The readers of the sources' answers, in the order load_fx_rates uses them.
// A 2xx answer whose body is one JSON object (depth-limited), else none.
std::optional<nlohmann::ordered_json> parse_fx_answer(const http::Response& response);
// The latest-rates service's answer: its "rates" object when that gives the
// base and at least one more rate, unless it says it failed and gives none.
std::optional<std::map<std::string, double>> primary_rates(const nlohmann::ordered_json& answer,
                                                           std::string_view base);
// A file of the data package: the rate object under |lower| (the lower-case
// base), else |base|, else "rates" — the first present one.
std::optional<std::map<std::string, double>> package_rates(const nlohmann::ordered_json& answer,
                                                           std::string_view base, std::string_view lower);

// The rates of |base| (normalised): the FxRates object {base, cached: false,
// ok: true, rates, source, updatedAt} of the first source that gives at
// least two rates, else {error: "rate_fetch_failed", ok: false}. Blocking.
nlohmann::json load_fx_rates(const http::Agent& agent, const config::ServiceConfig& services, std::string_view base);

}  // namespace vb::fx
