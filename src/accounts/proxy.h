#pragma once
// Which proxy applies: to the program as a whole (from the settings alone)
// and to one account (its own endpoint, else the settings); the detection of
// the system proxy; and the textual forms of a proxy.
//
// The system proxy comes from the environment (HTTPS_PROXY, https_proxy,
// HTTP_PROXY, http_proxy, ALL_PROXY, all_proxy, in that order), else from the
// desktop's proxy settings (GSettings, the settings GIO's proxy resolver
// follows). The detected value is cached until the next settings refresh.
// Any thread.

#include <optional>
#include <string>
#include <string_view>

#include "accounts/proxy_endpoint.h"

namespace vb {
class App;
namespace settings {
struct Settings;
}
}  // namespace vb

namespace vb::accounts {

// The detected system proxy, process-wide (managed in the App).
struct SystemProxyCache {
  enum class State { not_detected, none, detected };
  State state = State::not_detected;
  std::string url;  // when detected: scheme "://" host ":" port
};

// The program-wide proxy decision (settings alone, no account), process-wide
// (managed in the App). Until the first settings refresh: system without an
// endpoint.
struct AppProxyState {
  EffectiveProxy proxy = EffectiveProxy::system(std::nullopt);
  // The custom endpoint left out of effect because it cannot be used (as
  // stored), so that it is logged once, not at every settings load.
  std::optional<ProxyEndpoint> left_out;
};

// An account's usable endpoint wins; otherwise the settings' proxy_mode:
// system (the detected endpoint, or none), direct, or custom with a usable
// proxy_custom (else system).
[[nodiscard]] EffectiveProxy resolve_proxy(App& app, const settings::Settings& settings,
                                           const ProxyEndpoint* account_endpoint);

// Forgets the detected system proxy, then resolves the settings' decision
// again and stores it in AppProxyState. A custom endpoint that cannot be used
// (proxy_problem) is left out of effect, as an unusable one is, and logged
// once. Run after every settings load, save and apply.
void refresh_app_proxy(App& app, const settings::Settings& settings);

// The proxy of the account with |account_id| (settings and accounts read
// afresh), or the program-wide one without an id or for an unknown id.
[[nodiscard]] EffectiveProxy effective_account_proxy(App& app, const std::optional<std::string>& account_id);
// The same with |settings| the caller has just loaded (only the accounts are
// read), for a command that needs the settings as well.
[[nodiscard]] EffectiveProxy effective_account_proxy(App& app, const settings::Settings& settings,
                                                     const std::optional<std::string>& account_id);

// A copy of AppProxyState's decision.
[[nodiscard]] EffectiveProxy current_proxy_config(App& app);

// The system proxy as URL text, empty when there is none (cached).
[[nodiscard]] std::string system_proxy(App& app);
// system_proxy parsed by parse_proxy_url; none when its host is not one
// (proxy_host_problem).
[[nodiscard]] std::optional<ProxyEndpoint> system_proxy_endpoint(App& app);

// Detects the system proxy now, without the cache: the environment, then
// the desktop's proxy settings. Empty text when none is set.
[[nodiscard]] std::string detect_system_proxy();

// Trimmed; text without "://" gets "http://" in front; empty stays empty.
[[nodiscard]] std::string normalize_proxy_url(std::string_view text);

// Parses a proxy URL ("socks5://user:pw@host:1080/path"): schemes socks5,
// socks4 and socks give socks5, https gives https, anything else http; user
// information before the last "@", split at its first ":", not decoded; the
// port after the last ":" (1 to 65535, an optional "+"), else the scheme's
// default; brackets stripped from a host with a port. None when the host is
// empty or the port is bad.
[[nodiscard]] std::optional<ProxyEndpoint> parse_proxy_url(std::string_view text);

// The proxy-server argument of an account web view: "socks5://host:port",
// or "host:port" for http and https.
[[nodiscard]] std::string proxy_server_url(const ProxyEndpoint& endpoint);

// The trimmed host, ":" and the port.
[[nodiscard]] std::string proxy_host_port(const ProxyEndpoint& endpoint);

}  // namespace vb::accounts
