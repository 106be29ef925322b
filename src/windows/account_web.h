#pragma once
// What makes an account's web views its own: the website data store, the
// browser profile's user agent and the proxy its page traffic goes through.
// Every web view opened for an account (its main view, its popups and call
// windows) is built from one AccountWebProfile, so that no page ever carries
// another account's login or leaves through another account's proxy.

#include <optional>
#include <string>
#include <string_view>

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

struct AccountWebProfile {
  // None: the default store (the account "default").
  std::optional<std::string> data_store_id;
  std::string user_agent;
  // The proxy arguments of the web view; empty follows the desktop's proxy.
  std::string browser_args;
  // Credentials of an http or https proxy, answered to its challenge.
  std::optional<platform::ProxyCredentials> proxy_credentials;
};

// The web-view label of an account: "wa-" + id.
std::string account_label(std::string_view account_id);

// The data store identifier of a store UUID: 32 lower-case hex digits.
std::string store_id_text(const accounts::StoreUuid& uuid);

// The proxy arguments of |proxy|: "--no-proxy-server --proxy-bypass-list=…"
// for direct, "--proxy-server=<server> --proxy-bypass-list=…" for an
// endpoint, none for the system proxy.
std::string proxy_browser_args(const accounts::EffectiveProxy& proxy);

// The proxy arguments and credentials of the web views of account
// |account_id| (its effective proxy; the program-wide one for an unknown id).
// Every web view of one data store must carry the same ones: a proxy belongs
// to the store, and the last view built sets it for all. Blocks like
// account_web_profile.
struct AccountProxyArgs {
  std::string browser_args;
  std::optional<platform::ProxyCredentials> credentials;
};
AccountProxyArgs account_proxy_args(App& app, std::string_view account_id);

// The profile of |account|: its store (the account "default" has none; an
// account without a stored identifier gets a fresh one for this view only),
// the user agent of its fingerprint (brought up to date and saved when it
// changed) and its effective proxy. Blocks on the settings and accounts
// files and, for the system proxy, on its detection.
AccountWebProfile account_web_profile(App& app, const accounts::Account& account);

}  // namespace vb::windows
