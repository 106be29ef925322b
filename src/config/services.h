#pragma once
// Where the outside services live: every origin the program talks to and
// every fixed credential of an outside service. Built-in defaults, which the
// file named by the environment variable VELLUMBROOK_SERVICES (a JSON object
// of the keys below) overrides key by key — for tests and for users behind
// their own mirrors. Read once at start-up; read-only afterwards.

#include <filesystem>
#include <string>
#include <tuple>

#include "core/json_read.h"
#include "core/result.h"

namespace vb::config {

inline constexpr const char* kServicesEnv = "VELLUMBROOK_SERVICES";

struct ServiceConfig {
  // The messaging service's web client, loaded in every account web view;
  // its host also forms the remote context of the command-access policy.
  std::string messaging_origin = "https://web.whatsapp.com";
  // A PEM certificate the account web views accept for the messaging host
  // in addition to the system's roots (empty: none). For test servers.
  std::string messaging_tls_certificate;
  // The messaging service's own hosts, which its pages may open in the
  // account web views and popups (all else goes to the default browser): the
  // main domain with its sub-domains www, chat, call (call windows), api,
  // event and v; the short-link host; the network domain with all its
  // sub-domains. The host of messaging_origin belongs to them as well.
  std::string messaging_main_domain = "whatsapp.com";
  std::string messaging_short_link_host = "wa.me";
  std::string messaging_network_domain = "whatsapp.net";
  // The cloud API's built-in origin (the default of the cloud session).
  std::string cloud_api_base = "https://cloud.vellumbrook.app";
  // The IP-geolocation service of the proxy check: GET "/" answers a JSON
  // object about the requesting address.
  std::string ip_geolocation_origin = "https://ipwho.is";
  // The public-IP echo service, the proxy check's fallback: GET
  // "/?format=json" answers {"ip": …} or the bare address.
  std::string public_ip_echo_origin = "https://api.ipify.org";
  // A PEM file of certificates the outbound HTTP client trusts besides its
  // built-in public roots (empty: none). For test servers.
  std::string http_extra_ca_file;

  static constexpr auto json_fields = std::make_tuple(
      json_read::field("messaging_origin", &ServiceConfig::messaging_origin, true),
      json_read::field("messaging_tls_certificate", &ServiceConfig::messaging_tls_certificate, true),
      json_read::field("messaging_main_domain", &ServiceConfig::messaging_main_domain, true),
      json_read::field("messaging_short_link_host", &ServiceConfig::messaging_short_link_host, true),
      json_read::field("messaging_network_domain", &ServiceConfig::messaging_network_domain, true),
      json_read::field("cloud_api_base", &ServiceConfig::cloud_api_base, true),
      json_read::field("ip_geolocation_origin", &ServiceConfig::ip_geolocation_origin, true),
      json_read::field("public_ip_echo_origin", &ServiceConfig::public_ip_echo_origin, true),
      json_read::field("http_extra_ca_file", &ServiceConfig::http_extra_ca_file, true));
};

// The built-in configuration, overridden by the JSON object in |file| when
// given. A file that cannot be read, is not an object, names an unknown key
// or gives a value of the wrong type is an error naming the file and key.
[[nodiscard]] Result<ServiceConfig> load_service_config(const std::filesystem::path* file);

// The configuration for this process: the built-in values, overridden by the
// file that VELLUMBROOK_SERVICES names when it is set and not empty.
[[nodiscard]] Result<ServiceConfig> load_service_config_from_env();

// The host (and port, when not the scheme's default) of messaging_origin.
[[nodiscard]] std::string messaging_host(const ServiceConfig& config);

}  // namespace vb::config
