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

std::optional<ProxyEndpoint> normalize_proxy_text(ProxyEndpoint endpoint) {
  endpoint.host = std::string(text::trim(endpoint.host));
  endpoint.username = std::string(text::trim(endpoint.username));
  if (endpoint.host.empty() || endpoint.port == 0) return std::nullopt;
  return endpoint;
}

json_write::ojson page_form(const std::optional<ProxyEndpoint>& endpoint) {
  if (!endpoint) return nullptr;
  auto out = stored_form(*endpoint);
  out["password"] = "";
  out["has_password"] = !endpoint->password.empty();
  return out;
}

void keep_stored_password(ProxyEndpoint& incoming, const std::optional<ProxyEndpoint>& stored) {
  if (!incoming.password.empty() || !stored || stored->password.empty()) return;
  if (incoming.scheme == stored->scheme && incoming.host == stored->host && incoming.port == stored->port &&
      incoming.username == stored->username)
    incoming.password = stored->password;
}

}  // namespace vb::accounts

namespace vb::json_read {

std::expected<accounts::ProxyScheme, std::string> JsonReader<accounts::ProxyScheme>::read(const json& v) {
  auto i = read_enum_index(v, accounts::kSchemeNames);
  if (!i) return std::unexpected(std::move(i.error()));
  return static_cast<accounts::ProxyScheme>(*i);
}

}  // namespace vb::json_read
