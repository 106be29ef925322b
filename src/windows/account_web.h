#pragma once
// What makes an account's web views its own: the website data store, the
// browser profile's user agent and the proxy its page traffic goes through.
// Every web view opened for an account (its main view, its popups and call
// windows) is built from one AccountWebProfile, so that no page ever carries
// another account's login or leaves through another account's proxy.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/accounts_file.h"
#include "accounts/proxy_endpoint.h"
#include "platform/host.h"

namespace vb {
class App;
}

namespace vb::windows {

// Hosts and ranges that never go through an account's proxy.
inline constexpr std::string_view kProxyBypassList =
    "<local>;192.168.0.0/16;10.0.0.0/8;172.16.0.0/12;169.254.0.0/16";

// A proxy an account is to use that cannot be used (a host the engine would
// refuse, a stored value from a hand edit or an older version): the
// account's page is not loaded without it, since going out directly would
// show the user's own address.
struct UnusableProxy {
  // The program-wide custom proxy (the account follows it), else the
  // account's own.
  bool program_wide = false;
  accounts::ProxyProblem problem;
  friend bool operator==(const UnusableProxy&, const UnusableProxy&) = default;
};

struct AccountWebProfile {
  // None: the default store (the account "default").
  std::optional<std::string> data_store_id;
  std::string user_agent;
  // The proxy arguments of the web view, one value each; none follows the
  // desktop's proxy.
  std::vector<std::string> browser_args;
  // Credentials of an http or https proxy, answered to its challenge.
  std::optional<platform::ProxyCredentials> proxy_credentials;
  // Set when the proxy cannot be used; |browser_args| then name it as it is,
  // so that a view built from them anyway is refused by the engine's layer
  // rather than going out without it.
  std::optional<UnusableProxy> unusable_proxy;
};

// The web-view label of an account: "wa-" + id.
std::string account_label(std::string_view account_id);

// The data store identifier of a store UUID: 32 lower-case hex digits.
std::string store_id_text(const accounts::StoreUuid& uuid);

// The proxy arguments of |proxy|, one value each: "--no-proxy-server" and
// "--proxy-bypass-list=…" for direct, "--proxy-server=<server>" and
// "--proxy-bypass-list=…" for an endpoint, none for the system proxy.
std::vector<std::string> proxy_browser_args(const accounts::EffectiveProxy& proxy);

// The proxy arguments and credentials of the web views of account
// |account_id| (its effective proxy; the program-wide one for an unknown id).
// Every web view of one data store must carry the same ones: a proxy belongs
// to the store, and the last view built sets it for all. Blocks like
// account_web_profile.
struct AccountProxyArgs {
  std::vector<std::string> browser_args;
  std::optional<platform::ProxyCredentials> credentials;
  std::optional<UnusableProxy> unusable;
};
AccountProxyArgs account_proxy_args(App& app, std::string_view account_id);

// The profile of |account|: its store (the account "default" has none; an
// account without a stored identifier gets a fresh one for this view only),
// the user agent of its fingerprint (brought up to date and saved when it
// changed) and its effective proxy. Blocks on the settings and accounts
// files and, for the system proxy, on its detection.
AccountWebProfile account_web_profile(App& app, const accounts::Account& account);

}  // namespace vb::windows
