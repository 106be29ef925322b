/*
 * Works out what keeps one account's web views apart from another's: data store, user agent and
 * proxy. account_web_profile takes the store and fingerprint from the account it is given, while
 * account_proxy_args finds the account's proxy again by id in the accounts snapshot and resolves
 * it against the settings. The resolved proxy becomes browser arguments, credentials and, when its
 * endpoint has a problem, an UnusableProxy; the arguments are filled in even then.
 */
#include "windows/account_web.h"

#include <fmt/format.h>

#include "accounts/fingerprint.h"
#include "accounts/proxy.h"
#include "accounts/accounts_file.h"
#include "core/text.h"
#include "settings/settings_file.h"

namespace vb::windows {

std::string account_label(std::string_view account_id) { return "wa-" + std::string(account_id); }

std::string store_id_text(const accounts::StoreUuid& uuid) {
  std::string out;
  out.reserve(uuid.size() * 2);
  // The zero padding keeps the length fixed: byte 0x0a gives "0a", not "a".
  for (auto b : uuid) out += fmt::format("{:02x}", b);
  return out;
}

std::vector<std::string> proxy_browser_args(const accounts::EffectiveProxy& proxy) {
  using Kind = accounts::EffectiveProxy::Kind;
  const std::string bypass = fmt::format("--proxy-bypass-list={}", kProxyBypassList);
  switch (proxy.kind) {
    case Kind::direct:
      return {"--no-proxy-server", bypass};
    case Kind::system:
      return {};
    case Kind::custom:
      if (!proxy.endpoint) return {};
      return {"--proxy-server=" + accounts::proxy_server_url(*proxy.endpoint), bypass};
  }
  return {};
}

AccountProxyArgs account_proxy_args(App& app, std::string_view account_id) {
  AccountProxyArgs out;
  const auto settings = settings::load_settings_snapshot(app);
  std::optional<accounts::ProxyEndpoint> own;
  const auto file = accounts::load_accounts_snapshot(app);
  for (const auto& a : file->accounts)
    if (a.id == account_id) own = a.proxy;
  // Null stands both for an account without its own proxy and for an id not found.
  const auto proxy = accounts::resolve_proxy(app, *settings, own ? &*own : nullptr);
  out.browser_args = proxy_browser_args(proxy);
  if (proxy.kind == accounts::EffectiveProxy::Kind::custom && proxy.endpoint) {
    // The problem counts as program-wide unless the account's own proxy is usable, so with no own
    // proxy the flag is true.
    if (auto problem = accounts::proxy_problem(*proxy.endpoint))
      out.unusable = UnusableProxy{!(own && accounts::is_usable(*own)), *problem};
  }
  if (proxy.kind == accounts::EffectiveProxy::Kind::custom && proxy.endpoint) {
    // A user name of only spaces means no credentials; the password is passed on untrimmed.
    const auto user = text::trim(proxy.endpoint->username);
    if (!user.empty()) out.credentials = platform::ProxyCredentials{std::string(user), proxy.endpoint->password};
  }
  return out;
}

AccountWebProfile account_web_profile(App& app, const accounts::Account& account) {
  AccountWebProfile profile;
  if (account.id != accounts::kDefaultAccountId) {
    profile.data_store_id = store_id_text(account.store_uuid ? *account.store_uuid : accounts::new_store_uuid());
  }
  profile.user_agent = accounts::ensure_account_fingerprint(app, account).userAgent;

  auto proxy = account_proxy_args(app, account.id);
  profile.browser_args = std::move(proxy.browser_args);
  profile.proxy_credentials = std::move(proxy.credentials);
  profile.unusable_proxy = proxy.unusable;
  return profile;
}

}  // namespace vb::windows
