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

// The refusals of a proxy's host and port as the user typed them, in the
// words the pages receive; the settings window words each again in its own
// language (settings-ui/refusals.js), and proxy_problem_words in the
// program's. Each names the field and what is wrong with it.
inline constexpr const char* kProxyHostEmpty =
    "Proxy host: enter a host name, an IPv4 address or an IPv6 address in brackets.";
inline constexpr const char* kProxyHostSpace = "Proxy host: a host cannot contain spaces.";
inline constexpr const char* kProxyHostControl = "Proxy host: a host cannot contain control characters.";
inline constexpr const char* kProxyHostTooLong = "Proxy host: a host has at most 253 characters.";
inline constexpr const char* kProxyHostCharacter =
    "Proxy host: a host name has only the letters a to z, digits, dots, hyphens and underscores.";
inline constexpr const char* kProxyHostName =
    "Proxy host: each part between dots has 1 to 63 characters and neither starts nor ends with a hyphen.";
inline constexpr const char* kProxyHostWithPort = "Proxy host: enter the port in the Port field, not after the host.";
inline constexpr const char* kProxyHostIpv4 = "Proxy host: this is not an IPv4 address (four numbers from 0 to 255).";
inline constexpr const char* kProxyHostIpv6Brackets =
    "Proxy host: write an IPv6 address in brackets, as in [2001:db8::1].";
inline constexpr const char* kProxyHostIpv6 = "Proxy host: the text in brackets is not an IPv6 address.";
inline constexpr const char* kProxyPortRange = "Proxy port: enter a whole number from 1 to 65535.";

enum class ProxyField { host, port };

// What is wrong with one field: the field and its refusal (one of the
// texts above).
struct ProxyProblem {
  ProxyField field = ProxyField::host;
  const char* refusal = kProxyHostEmpty;
  friend bool operator==(const ProxyProblem& a, const ProxyProblem& b) {
    return a.field == b.field && std::string_view(a.refusal) == b.refusal;
  }
};

// The one rule for a proxy's host, wherever it comes from (a form, a file,
// the desktop): once trimmed of white space, a host name (ASCII labels of 1
// to 63 letters, digits, hyphens and underscores, no hyphen at either end,
// at most 253 characters; a last label of digits only makes it an IPv4
// address), a dotted IPv4 address or an IPv6 address in brackets. None when
// it is one. Any thread.
[[nodiscard]] std::optional<ProxyProblem> proxy_host_problem(std::string_view host);
// A port as a number: 1 to 65535.
[[nodiscard]] std::optional<ProxyProblem> proxy_port_problem(std::int64_t port);
// The host's problem, else the port's.
[[nodiscard]] std::optional<ProxyProblem> proxy_problem(const ProxyEndpoint& endpoint);

// |problem| in the user's language (|lang| "en" or "zh"), for the program's
// own notices.
[[nodiscard]] std::string proxy_problem_words(const ProxyProblem& problem, std::string_view lang);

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
