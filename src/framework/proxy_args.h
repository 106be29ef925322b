#pragma once
// Reads the proxy arguments the account code hands a web view (a list of
// command-line arguments, one value each: "--proxy-server=<url>" and
// "--proxy-bypass-list=<list>", or "--no-proxy-server" and
// "--proxy-bypass-list=<list>") into the settings a web engine's network
// stack takes. GTK-free; any thread. The arguments are program output but
// may hold user-typed host names: they are validated, never executed.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace vb::framework {

struct ProxyLogin {
  std::string username;
  std::string password;
  friend bool operator==(const ProxyLogin&, const ProxyLogin&) = default;
};

struct ProxyConfig {
  enum class Mode { system, direct, custom };
  enum class Scheme { http, https, socks5 };

  Mode mode = Mode::system;
  Scheme scheme = Scheme::http;
  // The proxy URI for the engine ("http://h:p", "https://h:p",
  // "socks5://user:pass@h:p"): SOCKS5 credentials travel in it, HTTP and
  // HTTPS credentials never do (they answer the proxy's challenge instead).
  std::string uri;
  std::vector<std::string> ignore_hosts;
  // HTTP/HTTPS proxy credentials to answer the proxy's challenge with.
  std::optional<ProxyLogin> challenge_login;

  friend bool operator==(const ProxyConfig&, const ProxyConfig&) = default;
};

// Each element of |args| is one whole argument, spaces and all (nothing is
// split). Empty |args|: follow the desktop's proxy. A "host:port" server without a
// scheme is an HTTP proxy; "http://", "https://" and "socks5://" are taken as
// given. "<local>" in the bypass list stands for the loopback names and
// ranges. Errc::parse for anything else.
[[nodiscard]] Result<ProxyConfig> parse_proxy_args(std::span<const std::string> args,
                                                   const std::optional<ProxyLogin>& login);

// Website data store ids the program hands out: 32 hex digits or a UUID
// text. Anything else (path tricks included) is refused.
[[nodiscard]] bool is_valid_data_store_id(std::string_view id);

}  // namespace vb::framework
