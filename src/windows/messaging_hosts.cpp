/*
 * Decides whether a URL's host belongs to the messaging service and gives the page scripts the
 * same host names to judge by. The names are read from ServiceConfig on each call and no state is
 * kept, so the native checks and the script agree as long as both get the same configuration.
 */
#include "windows/messaging_hosts.h"

#include <array>
#include <string>

#include <nlohmann/json.hpp>

#include "core/text.h"

namespace vb::windows {
namespace {

constexpr std::array<std::string_view, 6> kMainSubdomains = {"www", "chat", "call", "api", "event", "v"};

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return text::ascii_lower(a) == text::ascii_lower(b);
}

std::string web_client_host(const config::ServiceConfig& services) {
  const auto origin = parse_url(services.messaging_origin);
  // An origin that cannot be parsed gives an empty host, which turns off the web client
  // comparison.
  return origin ? origin->host : std::string();
}

}  // namespace

bool whatsapp_family_host(const config::ServiceConfig& services, const Url& url) {
  if (url.host.empty()) return false;
  std::string_view bare = url.host;
  while (bare.ends_with('.')) bare.remove_suffix(1);
  const std::string host = text::ascii_lower(bare);
  const std::string net = text::ascii_lower(services.messaging_network_domain);
  // The added dot keeps the match on a label boundary: with "example.net", "a.example.net" matches
  // and "badexample.net" does not.
  if (!net.empty() && (host == net || host.ends_with("." + net))) return true;

  const std::string_view exact = url.host;  // trailing dots stay
  const std::string_view main = services.messaging_main_domain;
  const std::string web = web_client_host(services);
  if (!web.empty() && equals_ignoring_case(exact, web)) return true;
  if (!main.empty()) {
    if (equals_ignoring_case(exact, main)) return true;
    for (const auto sub : kMainSubdomains)
      if (equals_ignoring_case(exact, std::string(sub) + "." + std::string(main))) return true;
  }
  return !services.messaging_short_link_host.empty() && equals_ignoring_case(exact, services.messaging_short_link_host);
}

bool is_call_host(const config::ServiceConfig& services, const Url& url) {
  // "call" is also among kMainSubdomains, so a host accepted here passes whatsapp_family_host too.
  return !url.host.empty() && !services.messaging_main_domain.empty() &&
         equals_ignoring_case(url.host, "call." + services.messaging_main_domain);
}

std::string messaging_hosts_script(const config::ServiceConfig& services) {
  const std::string& main = services.messaging_main_domain;
  const nlohmann::ordered_json hosts = {{"webOrigin", services.messaging_origin},
                                        {"mainDomain", main},
                                        {"shortLinkHost", services.messaging_short_link_host},
                                        {"networkDomain", services.messaging_network_domain},
                                        {"callHost", main.empty() ? std::string() : "call." + main}};
  // The dump escapes non-ASCII characters and replaces invalid UTF-8 instead of throwing.
  return "window.__ombrelinMessagingHosts=Object.freeze(" +
         hosts.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ");";
}

}  // namespace vb::windows
