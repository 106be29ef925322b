#include "accounts/proxy_endpoint.h"

#include "core/text.h"

namespace vb::accounts {

constexpr std::string_view kSchemeNames[] = {"http", "https", "socks5"};

std::string_view scheme_name(ProxyScheme scheme) { return kSchemeNames[static_cast<std::size_t>(scheme)]; }

bool is_usable(const ProxyEndpoint& endpoint) { return !text::trim(endpoint.host).empty() && endpoint.port != 0; }

json_write::ojson stored_form(const ProxyEndpoint& endpoint) {
  json_write::ojson out = json_write::ojson::object();
  out["scheme"] = std::string(scheme_name(endpoint.scheme));
  out["host"] = endpoint.host;
  out["port"] = endpoint.port;
  if (!endpoint.username.empty()) out["username"] = endpoint.username;
  return out;
}

}  // namespace vb::accounts

namespace vb::json_read {

std::expected<accounts::ProxyScheme, std::string> JsonReader<accounts::ProxyScheme>::read(const json& v) {
  auto i = read_enum_index(v, accounts::kSchemeNames);
  if (!i) return std::unexpected(std::move(i.error()));
  return static_cast<accounts::ProxyScheme>(*i);
}

}  // namespace vb::json_read
