/*
 * Turns proxy arguments into one ProxyConfig, or into a parse error at the first thing it does not
 * accept. parse_proxy_args first collects the arguments as views into |args|, then refuses
 * contradictions, reads the bypass list, and last takes the server apart into scheme, host and
 * port. The address is rebuilt from its checked parts, and a login goes either into the URI or
 * beside it, depending on the scheme. A separate check accepts or refuses data store ids by their
 * form.
 */
#include "framework/proxy_args.h"

#include <cctype>
#include <charconv>

#include <fmt/format.h>

namespace vb::framework {
namespace {

// The cast matters: the <cctype> functions are undefined for negative values, which a plain char
// above 127 can be.
bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Empty parts are kept: "a;;b" gives "a", "" and "b", "a;" gives "a" and "", and an empty text
// gives one empty part. The parts are views, so |text| must outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find(sep, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Works byte by byte, so that ":" and "@" inside a name or password cannot be taken for the
// separators of the URI: "a:b@c" becomes "a%3Ab%40c".
std::string percent_encode(std::string_view s) {
  std::string out;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// "host:port" or "[v6]:port"; answers the normalised "host:port".
Result<std::string> parse_host_port(std::string_view hp) {
  std::string_view host;
  std::string_view port;
  if (hp.starts_with('[')) {
    const auto close = hp.find(']');
    // The bounds test has to come before the index, for an address that ends with its bracket. In
    // "[::1]:8080" the bracket closes at 4, so the host is "::1" and the port starts at 6.
    if (close == std::string_view::npos || close + 1 >= hp.size() || hp[close + 1] != ':')
      return fail(Errc::parse, fmt::format("bad proxy address {}", hp));
    host = hp.substr(1, close - 1);
    port = hp.substr(close + 2);
    for (const char c : host)
      if (!is_hex(c) && c != ':' && c != '.') return fail(Errc::parse, fmt::format("bad proxy host {}", host));
  } else {
    // The last colon splits host from port. An IPv6 address without brackets leaves colons in the
    // host and is refused by the character check below.
    const auto colon = hp.rfind(':');
    if (colon == std::string_view::npos) return fail(Errc::parse, fmt::format("proxy address {} has no port", hp));
    host = hp.substr(0, colon);
    port = hp.substr(colon + 1);
    for (const char c : host) {
      const auto u = static_cast<unsigned char>(c);
      if (!std::isalnum(u) && c != '-' && c != '.' && c != '_')
        return fail(Errc::parse, fmt::format("bad proxy host {}", host));
    }
  }
  if (host.empty()) return fail(Errc::parse, "proxy host is empty");
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // from_chars takes no sign or leading space for an unsigned value and reports overflow;
  // comparing |end| refuses trailing text such as "80x". Ports 1 to 65535 pass, and "080" is
  // written back as 80.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535)
    return fail(Errc::parse, fmt::format("bad proxy port {}", port));
  const bool v6 = hp.starts_with('[');
  return fmt::format("{}{}{}:{}", v6 ? "[" : "", host, v6 ? "]" : "", value);
}

// Appends to |hosts| as it goes, so after an error the list may be partly filled; the caller then
// discards it. " *.example.test ; <local> " adds "*.example.test" and the three loopback entries.
Status add_bypass(std::string_view list, std::vector<std::string>& hosts) {
  for (const auto raw : split(list, ';')) {
    const auto entry = trim(raw);
    if (entry.empty()) continue;
    if (entry == "<local>") {
      for (const char* h : {"localhost", "127.0.0.0/8", "::1"}) hosts.emplace_back(h);
      continue;
    }
    // Angle brackets are refused so that a mistyped "<local>" is reported and not passed on as a
    // host name. Spaces at the ends are already trimmed, so this catches those inside an entry.
    for (const char c : entry) {
      const auto u = static_cast<unsigned char>(c);
      if (std::iscntrl(u) || std::isspace(u) || c == '<' || c == '>')
        return fail(Errc::parse, fmt::format("bad proxy bypass entry {}", entry));
    }
    hosts.emplace_back(entry);
  }
  return {};
}

}  // namespace

Result<ProxyConfig> parse_proxy_args(std::span<const std::string> args, const std::optional<ProxyLogin>& login) {
  ProxyConfig config;
  bool no_proxy = false;
  std::optional<std::string_view> server;
  std::optional<std::string_view> bypass;
  for (const std::string_view token : args) {
    if (token == "--no-proxy-server") {
      no_proxy = true;
    } else if (token.starts_with("--proxy-server=")) {
      // Tested on the optional, not the text, so an empty first value still counts as given. An
      // empty server is refused later for having no port.
      if (server) return fail(Errc::parse, "proxy server given twice");
      server = token.substr(std::string_view("--proxy-server=").size());
    } else if (token.starts_with("--proxy-bypass-list=")) {
      if (bypass) return fail(Errc::parse, "proxy bypass list given twice");
      bypass = token.substr(std::string_view("--proxy-bypass-list=").size());
    } else {
      return fail(Errc::parse, fmt::format("unknown browser argument {}", token));
    }
  }
  if (no_proxy && server) return fail(Errc::parse, "both a proxy server and no proxy given");
  // Read before the mode is decided, so a direct connection also carries its ignore_hosts and a
  // bad entry is reported in either mode.
  if (bypass) {
    if (auto s = add_bypass(*bypass, config.ignore_hosts); !s) return fail(s.error());
  }
  if (no_proxy) {
    config.mode = ProxyConfig::Mode::direct;
    return config;
  }
  if (!server) {
    if (bypass) return fail(Errc::parse, "a proxy bypass list without a proxy");
    return config;  // system
  }

  std::string_view rest = *server;
  config.scheme = ProxyConfig::Scheme::http;
  if (const auto sep = rest.find("://"); sep != std::string_view::npos) {
    std::string scheme(rest.substr(0, sep));
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme == "http") {
      config.scheme = ProxyConfig::Scheme::http;
    } else if (scheme == "https") {
      config.scheme = ProxyConfig::Scheme::https;
    } else if (scheme == "socks5" || scheme == "socks5h") {
      config.scheme = ProxyConfig::Scheme::socks5;
    } else {
      return fail(Errc::parse, fmt::format("unsupported proxy scheme {}", scheme));
    }
    rest = rest.substr(sep + 3);
  }
  if (rest.ends_with('/')) rest.remove_suffix(1);
  // Comes before parse_host_port, whose messages quote the address and would repeat a password
  // typed into it.
  if (rest.find('@') != std::string_view::npos)
    return fail(Errc::parse, "proxy credentials do not belong in the proxy address");
  auto host_port = parse_host_port(rest);
  if (!host_port) return fail(host_port.error());

  config.mode = ProxyConfig::Mode::custom;
  // One filled field is enough to count as a login. The direct and system modes returned earlier
  // and ignore it.
  const bool has_login = login && !(login->username.empty() && login->password.empty());
  switch (config.scheme) {
    case ProxyConfig::Scheme::socks5:
      config.uri = "socks5://";
      if (has_login) config.uri += percent_encode(login->username) + ":" + percent_encode(login->password) + "@";
      config.uri += *host_port;
      break;
    case ProxyConfig::Scheme::http:
    case ProxyConfig::Scheme::https:
      config.uri = (config.scheme == ProxyConfig::Scheme::http ? "http://" : "https://") + *host_port;
      if (has_login) config.challenge_login = *login;
      break;
  }
  return config;
}

bool is_valid_data_store_id(std::string_view id) {
  if (id.size() == 32) {
    for (const char c : id)
      if (!is_hex(c)) return false;
    return true;
  }
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    // A UUID groups its digits 8-4-4-4-12, which puts the dashes at 8, 13, 18 and 23. Just the
    // form is checked, in either letter case, not the version digits.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? id[i] != '-' : !is_hex(id[i])) return false;
  }
  return true;
}

}  // namespace vb::framework
