#include "accounts/proxy.h"

#include <gio/gio.h>

#include <cstdlib>

#include <fmt/format.h>

#include "accounts/accounts_file.h"
#include "core/glib_ptr.h"
#include "core/text.h"
#include "framework/state.h"
#include "lib/app.h"
#include "settings/settings_file.h"

namespace vb::accounts {
namespace {

template <typename T>
std::shared_ptr<Guarded<T>> managed(App& app) {
  // Registering twice keeps the first value, so this is safe from any thread.
  if (auto s = app.states().try_get<Guarded<T>>()) return s;
  app.states().manage_new<Guarded<T>>();
  return app.states().try_get<Guarded<T>>();
}

// The first proxy GIO's resolver names for |uri| that is not a direct
// connection; none when there is none or the lookup fails.
std::optional<std::string> gio_proxy_for(GProxyResolver* resolver, const char* uri) {
  glib::GErrorOut err;
  glib::GUniquePtr<gchar*> proxies(g_proxy_resolver_lookup(resolver, uri, nullptr, err.out()));
  if (err || !proxies) return std::nullopt;
  for (char** p = proxies.get(); *p; ++p) {
    const std::string_view proxy(*p);
    if (proxy.empty() || proxy.starts_with("direct://")) continue;
    return std::string(proxy);
  }
  return std::nullopt;
}

// The desktop's proxy settings (GNOME's, or those libproxy reads), asked the
// way networksetup is asked on a Mac: the proxy for secure web traffic, then
// for plain web traffic (a SOCKS proxy answers for both).
std::optional<std::string> desktop_proxy() {
  GProxyResolver* resolver = g_proxy_resolver_get_default();  // not owned
  if (!resolver) return std::nullopt;
  for (const char* uri : {"https://proxy-detection.vellumbrook.invalid/", "http://proxy-detection.vellumbrook.invalid/"})
    if (auto p = gio_proxy_for(resolver, uri)) return normalize_proxy_url(*p);
  return std::nullopt;
}

bool parse_port(std::string_view text, std::uint16_t& port) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

std::string_view strip(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

}  // namespace

EffectiveProxy resolve_proxy(App& app, const settings::Settings& settings, const ProxyEndpoint* account_endpoint) {
  if (account_endpoint && is_usable(*account_endpoint)) return EffectiveProxy::custom(*account_endpoint);
  switch (settings.proxy_mode) {
    case settings::ProxyMode::direct:
      return EffectiveProxy::direct();
    case settings::ProxyMode::custom:
      if (settings.proxy_custom && is_usable(*settings.proxy_custom)) return EffectiveProxy::custom(*settings.proxy_custom);
      [[fallthrough]];
    case settings::ProxyMode::system:
      break;
  }
  return EffectiveProxy::system(system_proxy_endpoint(app));
}

void refresh_app_proxy(App& app, const settings::Settings& settings) {
  managed<SystemProxyCache>(app)->set(SystemProxyCache{});
  EffectiveProxy proxy = resolve_proxy(app, settings, nullptr);
  managed<AppProxyState>(app)->set(AppProxyState{std::move(proxy)});
}

EffectiveProxy effective_account_proxy(App& app, const std::optional<std::string>& account_id) {
  const settings::Settings s = settings::load_settings(app);
  if (account_id) {
    const AccountsFile file = load_accounts(app);
    for (const auto& a : file.accounts) {
      if (a.id == *account_id) return resolve_proxy(app, s, a.proxy ? &*a.proxy : nullptr);
    }
  }
  return resolve_proxy(app, s, nullptr);
}

EffectiveProxy current_proxy_config(App& app) {
  auto state = app.states().try_get<Guarded<AppProxyState>>();
  return state ? state->get().proxy : EffectiveProxy::system(std::nullopt);
}

std::string system_proxy(App& app) {
  auto cache = managed<SystemProxyCache>(app);
  const SystemProxyCache now = cache->get();
  if (now.state == SystemProxyCache::State::detected) return now.url;
  if (now.state == SystemProxyCache::State::none) return {};
  // Detect without holding the lock; two threads may both detect, and the
  // later store wins.
  std::string found = detect_system_proxy();
  cache->set(found.empty() ? SystemProxyCache{SystemProxyCache::State::none, {}}
                           : SystemProxyCache{SystemProxyCache::State::detected, found});
  return found;
}

std::optional<ProxyEndpoint> system_proxy_endpoint(App& app) {
  const std::string url = system_proxy(app);
  if (url.empty()) return std::nullopt;
  return parse_proxy_url(url);
}

std::string detect_system_proxy() {
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
    const char* value = std::getenv(name);
    if (!value || !text::is_valid_utf8(value) || text::trim(value).empty()) continue;
    return normalize_proxy_url(value);
  }
  return desktop_proxy().value_or("");
}

std::string normalize_proxy_url(std::string_view text) {
  const auto t = text::trim(text);
  if (t.empty()) return {};
  if (t.find("://") != std::string_view::npos) return std::string(t);
  return "http://" + std::string(t);
}

std::optional<ProxyEndpoint> parse_proxy_url(std::string_view text) {
  const std::string url = normalize_proxy_url(text);
  if (url.empty()) return std::nullopt;
  const auto sep = url.find("://");
  const std::string scheme_text = text::ascii_lower(text::trim(std::string_view(url).substr(0, sep)));
  std::string_view rest = std::string_view(url).substr(sep + 3);

  ProxyEndpoint ep;
  if (scheme_text == "socks5" || scheme_text == "socks4" || scheme_text == "socks") ep.scheme = ProxyScheme::socks5;
  else if (scheme_text == "https") ep.scheme = ProxyScheme::https;
  else ep.scheme = ProxyScheme::http;

  if (const auto slash = rest.find('/'); slash != std::string_view::npos) rest = rest.substr(0, slash);
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = rest.substr(0, at);
    rest = rest.substr(at + 1);
    if (const auto colon = userinfo.find(':'); colon != std::string_view::npos) {
      ep.username = std::string(userinfo.substr(0, colon));
      ep.password = std::string(userinfo.substr(colon + 1));
    } else {
      ep.username = std::string(userinfo);
    }
  }
  std::string_view host = rest;
  if (const auto colon = rest.rfind(':'); colon != std::string_view::npos) {
    if (!parse_port(rest.substr(colon + 1), ep.port)) return std::nullopt;
    host = strip(strip(rest.substr(0, colon), '['), ']');
  } else {
    ep.port = ep.scheme == ProxyScheme::https ? 443 : ep.scheme == ProxyScheme::socks5 ? 1080 : 80;
  }
  if (host.empty()) return std::nullopt;
  ep.host = std::string(host);
  return ep;
}

std::string proxy_server_url(const ProxyEndpoint& endpoint) {
  const auto host = text::trim(endpoint.host);
  if (endpoint.scheme == ProxyScheme::socks5) return fmt::format("socks5://{}:{}", host, endpoint.port);
  return fmt::format("{}:{}", host, endpoint.port);
}

std::string proxy_host_port(const ProxyEndpoint& endpoint) {
  return fmt::format("{}:{}", text::trim(endpoint.host), endpoint.port);
}

}  // namespace vb::accounts
