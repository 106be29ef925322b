#pragma once
// Which hosts belong to the messaging service: the pages that may stay in an
// account web view or open in its popups. Any thread; URLs untrusted.

#include <string>
#include <string_view>

#include "config/services.h"
#include "core/url.h"

namespace vb::windows {

// True for the service's hosts (config::ServiceConfig names them): the
// network domain and every sub-domain of it (trailing dots ignored), or,
// compared whole and ignoring ASCII case, the web client's host, the main
// domain, its sub-domains www, chat, call, api, event and v, and the
// short-link host. A URL without a host is not the service's.
[[nodiscard]] bool whatsapp_family_host(const config::ServiceConfig& services, const Url& url);

// True when |url|'s host is the service's call host ("call." + main domain).
[[nodiscard]] bool is_call_host(const config::ServiceConfig& services, const Url& url);

// The account page's statement of the service's hosts, run before its
// scripts: window.__ombrelinMessagingHosts, a frozen object of strings
// {webOrigin, mainDomain, shortLinkHost, networkDomain, callHost} taken from
// |services| (callHost empty when there is no main domain). The page scripts
// judge links by it, the way whatsapp_family_host does natively.
[[nodiscard]] std::string messaging_hosts_script(const config::ServiceConfig& services);

}  // namespace vb::windows
