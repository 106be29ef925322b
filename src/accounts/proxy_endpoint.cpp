/*
 * Checks proxy endpoints, words their refusals and converts them to and from JSON.
 * proxy_host_problem holds the rules for a host, and proxy_problem adds the port's; each answers
 * with the first refusal that fits, which proxy_problem_words can translate. page_form and
 * keep_stored_password are two halves of one exchange: the first blanks the password for a page,
 * the second puts it back when the endpoint returns unchanged. Nothing here keeps state between
 * calls.
 */
#include "accounts/proxy_endpoint.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>

#include "core/text.h"

namespace vb::accounts {

// The order must be that of ProxyScheme: scheme_name uses the enum value as the index, and
// JsonReader casts the index back to the enum. Socks5 is 2 in both.
constexpr std::string_view kSchemeNames[] = {"http", "https", "socks5"};

std::string_view scheme_name(ProxyScheme scheme) { return kSchemeNames[static_cast<std::size_t>(scheme)]; }

bool is_usable(const ProxyEndpoint& endpoint) { return !text::trim(endpoint.host).empty() && endpoint.port != 0; }

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_host_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_ascii_digit(c) || c == '-' || c == '_' || c == '.';
}

std::optional<ProxyProblem> host(const char* refusal) { return ProxyProblem{ProxyField::host, refusal}; }

// inet_pton needs a terminated string, hence the copy, and returns 1 only for a valid address. The
// 16 bytes fit IPv6, the larger of the two families. A NUL inside the text would cut it short, but
// proxy_host_problem has refused control characters before it calls this.
bool is_address(int family, std::string_view text) {
  std::array<unsigned char, 16> out{};
  const std::string owned(text);
  return inet_pton(family, owned.c_str(), out.data()) == 1;
}

// A space of any kind: ASCII, no-break (U+00A0) or the ideographic space
// (U+3000) an input method types.
bool has_space(std::string_view s) {
  // The last two are sequences of several bytes, so the search is for substrings, not single
  // characters. A tab inside a host is caught earlier, as a control character.
  for (const std::string_view space : {std::string_view(" "), std::string_view("\u00a0"), std::string_view("\u3000")})
    if (std::search(s.begin(), s.end(), space.begin(), space.end()) != s.end()) return true;
  return false;
}

}  // namespace

std::optional<ProxyProblem> proxy_host_problem(std::string_view raw) {
  const auto h = text::trim(raw);
  if (h.empty()) return host(kProxyHostEmpty);
  // Without the cast, a byte of a non-ASCII character could be negative where char is signed, and
  // would count as a control character.
  if (std::any_of(h.begin(), h.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
    return host(kProxyHostControl);
  if (has_space(h)) return host(kProxyHostSpace);
  if (h.size() > 253) return host(kProxyHostTooLong);
  if (h.front() == '[') {
    const auto close = h.find(']');
    // Text after the bracket is taken for a port, as in "[::1]:8080". For "[::1]" close is 4, so
    // the three characters between the brackets are checked.
    if (close != std::string_view::npos && close + 1 < h.size()) return host(kProxyHostWithPort);
    if (close == std::string_view::npos || !is_address(AF_INET6, h.substr(1, close - 1))) return host(kProxyHostIpv6);
    return std::nullopt;
  }
  // A colon outside brackets is always refused; the cases only pick the most helpful text. "::1"
  // is asked for brackets, "proxy.lan:8080" is told to use the Port field, and "a:b" or "proxy:"
  // has a wrong character.
  if (const auto colon = h.find(':'); colon != std::string_view::npos) {
    if (is_address(AF_INET6, h)) return host(kProxyHostIpv6Brackets);
    const auto port = h.substr(colon + 1);
    if (h.find(':', colon + 1) == std::string_view::npos && !port.empty() &&
        std::all_of(port.begin(), port.end(), is_ascii_digit))
      return host(kProxyHostWithPort);
    return host(kProxyHostCharacter);
  }
  if (!std::all_of(h.begin(), h.end(), is_host_name_char)) return host(kProxyHostCharacter);
  const auto last_dot = h.rfind('.');
  const auto last = last_dot == std::string_view::npos ? h : h.substr(last_dot + 1);
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit))
    return is_address(AF_INET, h) ? std::nullopt : host(kProxyHostIpv4);
  std::size_t start = 0;
  // Takes one label per round and leaves after the one with no dot behind it; "a..b" fails in its
  // second round on an empty label.
  while (true) {
    const auto dot = h.find('.', start);
    const auto label = h.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return host(kProxyHostName);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return std::nullopt;
}

// Takes a wide integer so that a number can be checked before it is narrowed: as a 16-bit port,
// 65536 would already have become 0.
std::optional<ProxyProblem> proxy_port_problem(std::int64_t port) {
  if (port < 1 || port > 65535) return ProxyProblem{ProxyField::port, kProxyPortRange};
  return std::nullopt;
}

std::optional<ProxyProblem> proxy_problem(const ProxyEndpoint& endpoint) {
  if (auto p = proxy_host_problem(endpoint.host)) return p;
  return proxy_port_problem(endpoint.port);
}

// Any language but "en" gets the Chinese words. Rows are matched by the refusal's text, not its
// address, and a refusal without a row comes back in English, so a new constant needs a row here.
std::string proxy_problem_words(const ProxyProblem& problem, std::string_view lang) {
  if (lang == "en") return problem.refusal;
  struct Words {
    const char* refusal;
    const char* zh;
  };
  static constexpr Words kWords[] = {
      {kProxyHostEmpty, "代理主机：请填写主机名、IPv4 地址或带方括号的 IPv6 地址。"},
      {kProxyHostSpace, "代理主机：主机不能包含空格。"},
      {kProxyHostControl, "代理主机：主机不能包含控制字符。"},
      {kProxyHostTooLong, "代理主机：主机最多 253 个字符。"},
      {kProxyHostCharacter, "代理主机：主机名只能包含字母 a 到 z、数字、点、连字符和下划线。"},
      {kProxyHostName, "代理主机：点之间的每一段须为 1 到 63 个字符，且不能以连字符开头或结尾。"},
      {kProxyHostWithPort, "代理主机：请把端口填在“端口”一栏，不要写在主机后面。"},
      {kProxyHostIpv4, "代理主机：这不是有效的 IPv4 地址（四个 0 到 255 的数字）。"},
      {kProxyHostIpv6Brackets, "代理主机：IPv6 地址须写在方括号内，例如 [2001:db8::1]。"},
      {kProxyHostIpv6, "代理主机：方括号内不是有效的 IPv6 地址。"},
      {kProxyPortRange, "代理端口：请填写 1 到 65535 之间的整数。"},
  };
  for (const auto& w : kWords)
    if (std::string_view(w.refusal) == problem.refusal) return w.zh;
  return problem.refusal;
}

// page_form builds on this, so a key added here also reaches the pages.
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
  // An empty password means "unchanged", not "cleared".
  if (!incoming.password.empty() || !stored || stored->password.empty()) return;
  // The stored password must not go to another server or user, so all four fields have to match.
  // The comparison is exact: a host with a space still around it does not match its trimmed stored
  // form.
  if (incoming.scheme == stored->scheme && incoming.host == stored->host && incoming.port == stored->port &&
      incoming.username == stored->username)
    incoming.password = stored->password;
}

}  // namespace vb::accounts

namespace vb::json_read {

std::expected<accounts::ProxyScheme, std::string> JsonReader<accounts::ProxyScheme>::read(const json& v) {
  auto i = read_enum_index(v, accounts::kSchemeNames);
  if (!i) return std::unexpected(std::move(i.error()));
  // Relies on the index being a position in kSchemeNames; text that matches no name has already
  // returned as an error.
  return static_cast<accounts::ProxyScheme>(*i);
}

}  // namespace vb::json_read
