#pragma once
// Where traffic through a proxy comes out: the public address, its place and
// network operator, asked of an IP-geolocation service with a public-IP echo
// service as the fallback, both through the proxy under test. Blocking: run
// it on a worker, never on the main thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "accounts/proxy_endpoint.h"
#include "config/services.h"
#include "core/json_write.h"
#include "core/result.h"
#include "http/http_client.h"

namespace vb::accounts {

struct ProxyCheckResult {
  bool ok = false;
  std::uint64_t ms = 0;
  std::optional<std::string> ip;
  std::optional<std::string> country;
  std::optional<std::string> country_code;
  std::optional<std::string> city;
  std::optional<std::string> region;
  std::optional<std::string> isp;
  std::string via;
  std::optional<std::string> error;
  friend bool operator==(const ProxyCheckResult&, const ProxyCheckResult&) = default;
};

// The result as JSON, keys in the order above, absent texts as null.
json_write::ojson proxy_check_to_json(const ProxyCheckResult& result);

// The route label: "direct", "system(none)", "system(<host>:<port>)" or
// "<scheme>://<host>:<port>"; never the credentials.
std::string route_label(const EffectiveProxy& proxy);

// One GET: the body as text, or the failure's description (transport
// failure, time-out, status 400 or above, unreadable body).
[[nodiscard]] Result<std::string> http_get_text(const http::Agent& agent, const std::string& url);

// Reads an answer: a JSON object of the geolocation form, a JSON {"ip"}, or
// a bare IPv4/IPv6 address as plain text. Not ok with "empty_ip",
// "invalid_ip" (a text that is no address, such as a captive portal's page),
// "geo_lookup_failed" or the service's own message. ms and via are left 0
// and empty.
ProxyCheckResult parse_ip_info(std::string_view body);

// The trimmed, non-empty string value of |key| in an object, or none.
std::optional<std::string> json_text_field(const nlohmann::json& value, std::string_view key);

// The lookup through |proxy|, with 15-second time-outs; never fails (a
// failure is a result that is not ok). |options| is for test servers.
ProxyCheckResult exit_ip_lookup_job(const config::ServiceConfig& services, const EffectiveProxy& proxy,
                                    const http::AgentOptions& options = {});

}  // namespace vb::accounts
