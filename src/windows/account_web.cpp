#include "windows/account_web.h"

#include <fmt/format.h>

#include "accounts/fingerprint.h"
#include "accounts/proxy.h"
#include "core/text.h"

namespace vb::windows {

std::string account_label(std::string_view account_id) { return "wa-" + std::string(account_id); }

std::string store_id_text(const accounts::StoreUuid& uuid) {
  std::string out;
  out.reserve(uuid.size() * 2);
  for (auto b : uuid) out += fmt::format("{:02x}", b);
  return out;
}

std::string proxy_browser_args(const accounts::EffectiveProxy& proxy) {
  using Kind = accounts::EffectiveProxy::Kind;
  switch (proxy.kind) {
    case Kind::direct:
      return fmt::format("--no-proxy-server --proxy-bypass-list={}", kProxyBypassList);
    case Kind::system:
      return {};
    case Kind::custom:
      if (!proxy.endpoint) return {};
      return fmt::format("--proxy-server={} --proxy-bypass-list={}", accounts::proxy_server_url(*proxy.endpoint),
                         kProxyBypassList);
  }
  return {};
}

AccountProxyArgs account_proxy_args(App& app, std::string_view account_id) {
  AccountProxyArgs out;
  const auto proxy = accounts::effective_account_proxy(app, std::string(account_id));
  out.browser_args = proxy_browser_args(proxy);
  if (proxy.kind == accounts::EffectiveProxy::Kind::custom && proxy.endpoint) {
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
  return profile;
}

}  // namespace vb::windows
