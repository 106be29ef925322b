#pragma once
// The proxy records shared by the settings, the accounts and the outbound
// HTTP client: a stored proxy server (ProxyEndpoint) and the outcome of a
// proxy decision (EffectiveProxy).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_read.h"
#include "core/json_write.h"

namespace vb::accounts {

enum class ProxyScheme { http, https, socks5 };

// "http", "https" or "socks5".
std::string_view scheme_name(ProxyScheme scheme);

// A proxy server as the user stored it. An empty host or port 0 means "not
// set"; a usable endpoint has a host that is not blank and a port.
struct ProxyEndpoint {
  ProxyScheme scheme = ProxyScheme::http;
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  // A secret: never written to a data file or the log (the credential store
  // holds it at rest).
  std::string password;

  friend bool operator==(const ProxyEndpoint&, const ProxyEndpoint&) = default;

  // Every key may be missing; the record may also be an array of its values.
  static constexpr bool json_array_form = true;
  static constexpr auto json_fields = std::make_tuple(
      json_read::field("scheme", &ProxyEndpoint::scheme, true), json_read::field("host", &ProxyEndpoint::host, true),
      json_read::field("port", &ProxyEndpoint::port, true),
      json_read::field("username", &ProxyEndpoint::username, true),
      json_read::field("password", &ProxyEndpoint::password, true));
};

// The host is not blank and the port is not 0.
[[nodiscard]] bool is_usable(const ProxyEndpoint& endpoint);

// The stored form: scheme, host, port, and username only when it is not
// empty. The password is never part of it.
json_write::ojson stored_form(const ProxyEndpoint& endpoint);

// |endpoint| with host and username trimmed of white space (the password
// untouched), or none when the trimmed host is empty or the port is 0.
[[nodiscard]] std::optional<ProxyEndpoint> normalize_proxy_text(ProxyEndpoint endpoint);

// The form a page is shown: null for none; else the stored form, then
// "password" as the empty text and "has_password" telling whether one is
// stored. A password never goes back to a page.
json_write::ojson page_form(const std::optional<ProxyEndpoint>& endpoint);

// A page sends back the endpoint it was shown, with an empty password: when
// |incoming| has no password and names the same server and user as
// |stored|, it takes the stored password.
void keep_stored_password(ProxyEndpoint& incoming, const std::optional<ProxyEndpoint>& stored);

// The outcome of a proxy decision: connect directly, use the system proxy
// (the one detected, or none when none was found), or use a given endpoint.
struct EffectiveProxy {
  enum class Kind { direct, system, custom };
  Kind kind = Kind::system;
  // system: the detected endpoint, if any; custom: always present.
  std::optional<ProxyEndpoint> endpoint;

  static EffectiveProxy direct() { return {Kind::direct, std::nullopt}; }
  static EffectiveProxy system(std::optional<ProxyEndpoint> detected) { return {Kind::system, std::move(detected)}; }
  static EffectiveProxy custom(ProxyEndpoint endpoint) { return {Kind::custom, std::move(endpoint)}; }

  // The endpoint traffic goes through, or none for a direct connection.
  [[nodiscard]] const ProxyEndpoint* via() const {
    return kind == Kind::direct || !endpoint ? nullptr : &*endpoint;
  }

  friend bool operator==(const EffectiveProxy&, const EffectiveProxy&) = default;
};

}  // namespace vb::accounts

namespace vb::json_read {
template <>
struct JsonReader<accounts::ProxyScheme> {
  static std::expected<accounts::ProxyScheme, std::string> read(const json& v);
};
}  // namespace vb::json_read

namespace vb::json_write {
template <>
struct JsonWriter<accounts::ProxyScheme> {
  static ojson write(accounts::ProxyScheme s) { return std::string(accounts::scheme_name(s)); }
};
}  // namespace vb::json_write
