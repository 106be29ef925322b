#include "accounts/exit_ip.h"

#include <arpa/inet.h>

#include <chrono>

#include <fmt/format.h>

#include "accounts/proxy.h"
#include "core/text.h"

namespace vb::accounts {
namespace {

using json = nlohmann::json;

constexpr std::uint64_t kTimeoutSecs = 15;

bool is_ip_address(const std::string& text) {
  unsigned char buf[16];
  return ::inet_pton(AF_INET, text.c_str(), buf) == 1 || ::inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

// The first of |keys| that yields a text.
std::optional<std::string> first_field(const json& v, std::initializer_list<std::string_view> keys) {
  for (auto key : keys)
    if (auto t = json_text_field(v, key)) return t;
  return std::nullopt;
}

ProxyCheckResult failed(std::string error) {
  ProxyCheckResult r;
  r.error = std::move(error);
  return r;
}

std::string origin(std::string_view configured) {
  while (configured.ends_with('/')) configured.remove_suffix(1);
  return std::string(configured);
}

}  // namespace

json_write::ojson proxy_check_to_json(const ProxyCheckResult& r) {
  auto text = [](const std::optional<std::string>& t) { return t ? json_write::ojson(*t) : json_write::ojson(); };
  json_write::ojson out = json_write::ojson::object();
  out["ok"] = r.ok;
  out["ms"] = r.ms;
  out["ip"] = text(r.ip);
  out["country"] = text(r.country);
  out["country_code"] = text(r.country_code);
  out["city"] = text(r.city);
  out["region"] = text(r.region);
  out["isp"] = text(r.isp);
  out["via"] = r.via;
  out["error"] = text(r.error);
  return out;
}

std::string route_label(const EffectiveProxy& proxy) {
  switch (proxy.kind) {
    case EffectiveProxy::Kind::direct:
      return "direct";
    case EffectiveProxy::Kind::system:
      return proxy.endpoint ? "system(" + proxy_host_port(*proxy.endpoint) + ")" : "system(none)";
    case EffectiveProxy::Kind::custom:
      break;
  }
  if (!proxy.endpoint) return "direct";
  return fmt::format("{}://{}", scheme_name(proxy.endpoint->scheme), proxy_host_port(*proxy.endpoint));
}

Result<std::string> http_get_text(const http::Agent& agent, const std::string& url) {
  auto response = agent.get(url);
  if (!response) return fail(response.error());
  if (response->status >= 400) return fail(Errc::network, fmt::format("HTTP status {}", response->status));
  return response->text();
}

std::optional<std::string> json_text_field(const json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  const auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  const auto t = text::trim(it->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

ProxyCheckResult parse_ip_info(std::string_view body) {
  const std::string trimmed(text::trim(body));
  if (trimmed.empty()) return failed("empty_ip");
  const json v = json::parse(trimmed, nullptr, false);
  if (v.is_discarded()) {
    // A bare address; anything else (a login page of a hotel network, say)
    // says nothing about where the traffic comes out.
    if (!is_ip_address(trimmed)) return failed("invalid_ip");
    ProxyCheckResult r;
    r.ok = true;
    r.ip = trimmed;
    return r;
  }
  if (v.is_object() && v.contains("success") && v["success"] == false)
    return failed(json_text_field(v, "message").value_or("geo_lookup_failed"));

  ProxyCheckResult r;
  r.ip = first_field(v, {"ip", "query", "ipAddress"});
  r.country = first_field(v, {"country", "country_name", "countryName"});
  r.country_code = first_field(v, {"country_code", "countryCode"});
  if (!r.country_code) {
    if (auto c = json_text_field(v, "country"); c && c->size() == 2) r.country_code = c;
  }
  r.city = first_field(v, {"city", "cityName"});
  r.region = first_field(v, {"region", "regionName", "region_name"});
  r.isp = first_field(v, {"isp", "org", "organization"});
  if (!r.isp && v.is_object() && v.contains("connection")) {
    const json& connection = v["connection"];
    r.isp = first_field(connection, {"isp", "org"});
  }
  r.ok = r.ip.has_value();
  if (!r.ok) r.error = "empty_ip";
  return r;
}

ProxyCheckResult exit_ip_lookup_job(const config::ServiceConfig& services, const EffectiveProxy& proxy,
                                    const http::AgentOptions& options) {
  const std::string via = route_label(proxy);
  const auto start = std::chrono::steady_clock::now();
  // A check of a proxy goes through it now: no connection kept from before.
  http::AgentOptions fresh = options;
  fresh.keep_alive_idle = std::chrono::milliseconds(0);
  const http::Agent agent = http::build_http_agent(proxy, kTimeoutSecs, kTimeoutSecs, fresh);
  const std::string geo_url = origin(services.ip_geolocation_origin) + "/";
  const std::string echo_url = origin(services.public_ip_echo_origin) + "/?format=json";

  ProxyCheckResult result;
  if (auto geo = http_get_text(agent, geo_url)) {
    result = parse_ip_info(*geo);
  } else if (auto echo = http_get_text(agent, echo_url)) {
    result = parse_ip_info(*echo);
    if (!result.ok) result.error = geo.error().message;
  } else {
    result = failed(geo.error().message + "; fallback: " + echo.error().message);
  }
  if (!result.ok) {
    if (auto again = http_get_text(agent, echo_url)) {
      if (auto parsed = parse_ip_info(*again); parsed.ok) {
        result.ok = true;
        result.ip = parsed.ip;
        result.error.reset();
      }
    }
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  result.ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  result.via = via;
  return result;
}

}  // namespace vb::accounts
