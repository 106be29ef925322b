/*
 * Decides which proxy an account or the whole program uses, and detects, caches and parses the
 * system's proxy. resolve_proxy weighs an account's endpoint against the settings. When the system
 * proxy is the answer, the path runs through system_proxy_endpoint, the cache in system_proxy,
 * detect_system_proxy and parse_proxy_url. Two guarded records in the App's states are shared: the
 * detected URL and the program-wide decision. refresh_app_proxy resets the first and rewrites the
 * second, so current_proxy_config shows the last refresh, while effective_account_proxy decides
 * anew at each call.
 */
#include "accounts/proxy.h"

#include <gio/gio.h>

#include <array>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "accounts/accounts_file.h"
#include "core/glib_ptr.h"
#include "core/log.h"
#include "core/text.h"
#include "framework/state.h"
#include "lib/app.h"
#include "settings/settings_file.h"

namespace vb::accounts {
namespace {

template <typename T>
std::shared_ptr<Guarded<T>> managed(App& app) {
  return app.states().get_or_manage_new<Guarded<T>>();
}

struct DesktopProxySettings {
  glib::GRefPtr<GSettings> mode;
  // The position is the link to children[] in desktop_proxy_settings and schemes[] in
  // desktop_proxy, so the three lists must change order together. It is also the order of
  // preference.
  std::array<glib::GRefPtr<GSettings>, 3> kinds;  // https, http, socks
};

// The settings objects, opened once and kept for the life of the process
// (never torn down at exit): a read through them always answers from the
// settings store as it is now. Null without the schema.
const DesktopProxySettings* desktop_proxy_settings() {
  // The result is remembered even when it is null: without the schema at the first call, later
  // calls answer null too.
  static const DesktopProxySettings* const settings = []() -> const DesktopProxySettings* {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();  // not owned
    if (!source) return nullptr;
    // g_settings_new ends the process when its schema is not installed, so the schema is looked up
    // first. TRUE also searches the parent sources.
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE);
    if (!schema) return nullptr;
    // Only the schema's existence mattered; the lookup returned a reference of its own, which is
    // given back here.
    g_settings_schema_unref(schema);
    auto* s = new DesktopProxySettings;
    s->mode = glib::GRefPtr<GSettings>::adopt(g_settings_new("org.gnome.system.proxy"));
    const char* children[] = {"https", "http", "socks"};
    for (std::size_t i = 0; i < s->kinds.size(); ++i)
      s->kinds[i] = glib::GRefPtr<GSettings>::adopt(g_settings_get_child(s->mode.get(), children[i]));
    return s;
  }();
  return settings;
}

// The desktop's proxy settings (GSettings' org.gnome.system.proxy, which
// GIO's own proxy resolver follows), asked the way networksetup is asked on
// a Mac: with the proxy switched to manual, the first configured one of the
// proxy for secure web traffic (an HTTP proxy), for plain web traffic and
// SOCKS. Read straight from the settings store: a read costs microseconds,
// so detection can run at every settings refresh, and a change the user
// makes on the desktop is seen at the next one. None without the schema.
std::optional<std::string> desktop_proxy() {
  const DesktopProxySettings* proxy = desktop_proxy_settings();
  if (!proxy) return std::nullopt;
  // Detection runs on any thread; the shared objects are read one at a time.
  static std::mutex mu;
  std::lock_guard lock(mu);
  if (g_settings_get_enum(proxy->mode.get(), "mode") != 1 /* manual */) return std::nullopt;
  const char* schemes[] = {"http", "http", "socks5"};
  for (std::size_t i = 0; i < proxy->kinds.size(); ++i) {
    glib::GUniquePtr<gchar> host(g_settings_get_string(proxy->kinds[i].get(), "host"));
    // A view into host's buffer, which is freed at the end of each round; fmt::format copies the
    // text before that.
    const std::string_view server = host && text::is_valid_utf8(host.get()) ? text::trim(host.get()) : "";
    if (server.empty()) continue;
    return fmt::format("{}://{}:{}", schemes[i], server, g_settings_get_int(proxy->kinds[i].get(), "port"));
  }
  return std::nullopt;
}

// Writes port only on success. The limit of five characters keeps value at 99999 or less, so the
// sum cannot overflow. "+1080" gives 1080; "65536" passes the length test but fails the range
// test, as does "0".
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
  // is_usable asks only for a host that is not blank and a port other than 0. The stricter
  // proxy_problem is applied by refresh_app_proxy, after this function has answered.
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
  // Reached only when the system proxy is wanted, so a direct or custom decision never triggers
  // detection.
  return EffectiveProxy::system(system_proxy_endpoint(app));
}

void refresh_app_proxy(App& app, const settings::Settings& settings) {
  // Must come before resolve_proxy: otherwise system_proxy would answer from the old cache and a
  // changed environment or desktop setting would go unseen.
  managed<SystemProxyCache>(app)->set(SystemProxyCache{});
  EffectiveProxy proxy = resolve_proxy(app, settings, nullptr);
  std::optional<ProxyEndpoint> left_out;
  std::optional<ProxyProblem> problem;
  if (proxy.kind == EffectiveProxy::Kind::custom && proxy.endpoint) problem = proxy_problem(*proxy.endpoint);
  if (problem) {
    // The problem holds one of the constant refusal texts, not a part of the endpoint, so it stays
    // valid for the log line below after the move.
    left_out = std::move(proxy.endpoint);
    proxy = EffectiveProxy::system(system_proxy_endpoint(app));
  }
  const bool told = managed<AppProxyState>(app)
                        ->with([&](AppProxyState& s) {
                          // Compared before s.left_out is overwritten. A refresh with nothing left
                          // out stores none, so a bad endpoint that is replaced and later comes
                          // back is logged again.
                          const bool same = s.left_out == left_out;
                          s.proxy = std::move(proxy);
                          s.left_out = left_out;
                          return same;
                        })
                        .value_or(true);
  if (problem && !told)
    log::write_log_line(fmt::format("the program-wide proxy is left out of effect: {}", problem->refusal));
}

EffectiveProxy effective_account_proxy(App& app, const std::optional<std::string>& account_id) {
  // The temporary snapshot lives until the call has returned, and the result holds its own copy of
  // the endpoint.
  return effective_account_proxy(app, *settings::load_settings_snapshot(app), account_id);
}

EffectiveProxy effective_account_proxy(App& app, const settings::Settings& s,
                                       const std::optional<std::string>& account_id) {
  if (account_id) {
    const auto file = load_accounts_snapshot(app);
    for (const auto& a : file->accounts) {
      // The pointer leads into the snapshot, which file keeps alive during the call;
      // EffectiveProxy::custom takes the endpoint by value.
      if (a.id == *account_id) return resolve_proxy(app, s, a.proxy ? &*a.proxy : nullptr);
    }
  }
  return resolve_proxy(app, s, nullptr);
}

EffectiveProxy current_proxy_config(App& app) {
  // Only looks the state up, without creating it; before the first refresh the answer is the
  // system kind with no endpoint.
  auto state = app.states().try_get<Guarded<AppProxyState>>();
  return state ? state->get().proxy : EffectiveProxy::system(std::nullopt);
}

std::string system_proxy(App& app) {
  auto cache = managed<SystemProxyCache>(app);
  const SystemProxyCache now = cache->get();
  if (now.state == SystemProxyCache::State::detected) return now.url;
  // Kept apart from not_detected so that finding no proxy is cached too, and detection does not
  // run again at every call.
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
  auto endpoint = parse_proxy_url(url);
  // parse_proxy_url takes the brackets off an IPv6 address.
  if (endpoint && proxy_host_problem(endpoint->host.find(':') == std::string::npos ? endpoint->host
                                                                                    : "[" + endpoint->host + "]"))
    return std::nullopt;
  return endpoint;
}

std::string detect_system_proxy() {
  // The first variable with valid, non-blank text decides. The later ones and the desktop's
  // settings are then not asked, even if parse_proxy_url refuses the value afterwards.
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
  // A view into url, as are the pieces cut from it below; the endpoint's fields are made as copies
  // because url ends with the function.
  std::string_view rest = std::string_view(url).substr(sep + 3);

  ProxyEndpoint ep;
  if (scheme_text == "socks5" || scheme_text == "socks4" || scheme_text == "socks") ep.scheme = ProxyScheme::socks5;
  else if (scheme_text == "https") ep.scheme = ProxyScheme::https;
  else ep.scheme = ProxyScheme::http;

  // The path goes first, so that an "@" or ":" inside it is not taken for user information or a
  // port.
  if (const auto slash = rest.find('/'); slash != std::string_view::npos) rest = rest.substr(0, slash);
  // Searching from the end lets a password contain "@", and splitting at the first ":" lets it
  // contain ":". "u:p@s:s@host:80" gives user "u", password "p@s:s" and the rest "host:80".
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
    // A colon promises a port: "host:" and "host:abc" are refused instead of getting the default.
    if (!parse_port(rest.substr(colon + 1), ep.port)) return std::nullopt;
    host = strip(strip(rest.substr(0, colon), '['), ']');
  } else {
    ep.port = ep.scheme == ProxyScheme::https ? 443 : ep.scheme == ProxyScheme::socks5 ? 1080 : 80;
  }
  if (host.empty()) return std::nullopt;
  ep.host = std::string(host);
  return ep;
}

// The user name and password are left out of the text, so a caller that needs them must take them
// from the endpoint.
std::string proxy_server_url(const ProxyEndpoint& endpoint) {
  const auto host = text::trim(endpoint.host);
  if (endpoint.scheme == ProxyScheme::socks5) return fmt::format("socks5://{}:{}", host, endpoint.port);
  return fmt::format("{}:{}", host, endpoint.port);
}

std::string proxy_host_port(const ProxyEndpoint& endpoint) {
  return fmt::format("{}:{}", text::trim(endpoint.host), endpoint.port);
}

}  // namespace vb::accounts
