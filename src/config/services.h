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
  // The exchange-rate service: GET "/v6/latest/<BASE>" answers {"result",
  // "rates"}. Its host names the source of the rates it gives.
  std::string fx_rates_origin = "https://open.er-api.com";
  // The CDN root of the public currency-api data package, the exchange
  // rates' fallback: "/v1/currencies/<base>.min.json" and ".json" below it.
  std::string fx_cdn_root = "https://cdn.jsdelivr.net/npm/@fawazahmed0/currency-api@latest";
  // A PEM file of certificates the outbound HTTP client trusts besides its
  // built-in public roots (empty: none). For test servers.
  std::string http_extra_ca_file;
  // Developer extras (the web inspector) in every web view; with
  // WEBKIT_INSPECTOR_HTTP_SERVER set, end-to-end tests reach the pages
  // through it. Never on for users.
  bool developer_extras = false;

  // --- translation services (all https; the paths are fixed by each engine) ---
  // Google's web page translator: POST "/v1/translateHtml".
  std::string google_web_origin = "https://translate-pa.googleapis.com";
  // The public API key that Google's web page translator sends with every
  // request (X-Goog-API-Key); not an account credential.
  std::string google_web_api_key = "AIzaSyATBXajvzQLTDHEQbcpq0Ihe0vWDHmO520";
  // Google's translate_a/t endpoint of the gtx client: POST "/translate_a/t".
  std::string google_api_origin = "https://translate.googleapis.com";
  // The same endpoint as the dictionary browser extension reaches it: GET
  // "/translate_a/t".
  std::string google_chrome_origin = "https://clients5.google.com";
  // The Edge browser's translator: POST "/translate/translatetext".
  std::string bing_origin = "https://edge.microsoft.com";
  // Yandex's mobile-client translator: POST "/api/v1/tr.json/translate".
  std::string yandex_origin = "https://translate.yandex.net";
  // The client identifiers the Yandex mobile client sends: ucid an
  // upper-case UUID, sid 32 upper-case hexadecimal digits (id is sid "-0-0").
  std::string yandex_ucid = "37575265-7CF8-415E-9867-2D3A366334EE";
  std::string yandex_sid = "1169AED069B7EC226BBA5BC1ADC8C8D8";
  // Volcano Engine's browser-extension translator: POST "/crx/translate/v1/".
  std::string volc_origin = "https://translate.volcengine.com";
  // A public DeepLX service: POST "/translate".
  std::string deeplx_origin = "https://api.deeplx.org";
  // The DeepL API (POST "/v2/translate"), and its free tier for keys ending ":fx".
  std::string deepl_origin = "https://api.deepl.com";
  std::string deepl_free_origin = "https://api-free.deepl.com";
  // The Baidu portal, whose front page hands out the session cookies.
  std::string baidu_portal_origin = "https://www.baidu.com";
  // The Baidu translator: "/", "/langdetect" and "/ait/text/translate".
  std::string baidu_translator_origin = "https://fanyi.baidu.com";
  // The values of the Baidu translator's request token (Acs-Token), as the
  // translator's own page builds it: the identifier's prefix (11 characters)
  // and suffix (13), the platform word (5), the version word (7, four numbers
  // joined by dots), the cipher constant (20 lower-case ASCII characters, of
  // which the first 16 are the AES-128 key), the initialisation vector (16
  // bytes) and the leading number (13 digits). No built-in value: the engine
  // answers an error until they are configured.
  std::string baidu_token_id_prefix;
  std::string baidu_token_id_suffix;
  std::string baidu_token_platform;
  std::string baidu_token_version;
  std::string baidu_token_cipher_constant;
  std::string baidu_token_iv;
  std::string baidu_token_number;
  // The OpenAI API: chat completions at "/v1/chat/completions" (the chatgpt
  // engine, openai_custom without an address of its own, AI suggestions).
  std::string openai_api_origin = "https://api.openai.com";
  // The DeepSeek API: chat completions at "/chat/completions"
  // (deepseek_custom without an address of its own).
  std::string deepseek_api_origin = "https://api.deepseek.com";
  // Origins the engine latency probe reaches for the cloud chat-completion
  // engines.
  std::string volc_ark_origin = "https://ark.cn-beijing.volces.com";
  std::string siliconflow_origin = "https://api.siliconflow.cn";
  std::string zhipu_glm_origin = "https://open.bigmodel.cn";

  static constexpr auto json_fields = std::make_tuple(
      json_read::field("messaging_origin", &ServiceConfig::messaging_origin, true),
      json_read::field("messaging_tls_certificate", &ServiceConfig::messaging_tls_certificate, true),
      json_read::field("messaging_main_domain", &ServiceConfig::messaging_main_domain, true),
      json_read::field("messaging_short_link_host", &ServiceConfig::messaging_short_link_host, true),
      json_read::field("messaging_network_domain", &ServiceConfig::messaging_network_domain, true),
      json_read::field("cloud_api_base", &ServiceConfig::cloud_api_base, true),
      json_read::field("ip_geolocation_origin", &ServiceConfig::ip_geolocation_origin, true),
      json_read::field("public_ip_echo_origin", &ServiceConfig::public_ip_echo_origin, true),
      json_read::field("http_extra_ca_file", &ServiceConfig::http_extra_ca_file, true),
      json_read::field("developer_extras", &ServiceConfig::developer_extras, true),
      json_read::field("google_web_origin", &ServiceConfig::google_web_origin, true),
      json_read::field("google_web_api_key", &ServiceConfig::google_web_api_key, true),
      json_read::field("google_api_origin", &ServiceConfig::google_api_origin, true),
      json_read::field("google_chrome_origin", &ServiceConfig::google_chrome_origin, true),
      json_read::field("bing_origin", &ServiceConfig::bing_origin, true),
      json_read::field("yandex_origin", &ServiceConfig::yandex_origin, true),
      json_read::field("yandex_ucid", &ServiceConfig::yandex_ucid, true),
      json_read::field("yandex_sid", &ServiceConfig::yandex_sid, true),
      json_read::field("volc_origin", &ServiceConfig::volc_origin, true),
      json_read::field("deeplx_origin", &ServiceConfig::deeplx_origin, true),
      json_read::field("deepl_origin", &ServiceConfig::deepl_origin, true),
      json_read::field("deepl_free_origin", &ServiceConfig::deepl_free_origin, true),
      json_read::field("baidu_portal_origin", &ServiceConfig::baidu_portal_origin, true),
      json_read::field("baidu_translator_origin", &ServiceConfig::baidu_translator_origin, true),
      json_read::field("baidu_token_id_prefix", &ServiceConfig::baidu_token_id_prefix, true),
      json_read::field("baidu_token_id_suffix", &ServiceConfig::baidu_token_id_suffix, true),
      json_read::field("baidu_token_platform", &ServiceConfig::baidu_token_platform, true),
      json_read::field("baidu_token_version", &ServiceConfig::baidu_token_version, true),
      json_read::field("baidu_token_cipher_constant", &ServiceConfig::baidu_token_cipher_constant, true),
      json_read::field("baidu_token_iv", &ServiceConfig::baidu_token_iv, true),
      json_read::field("baidu_token_number", &ServiceConfig::baidu_token_number, true),
      json_read::field("openai_api_origin", &ServiceConfig::openai_api_origin, true),
      json_read::field("deepseek_api_origin", &ServiceConfig::deepseek_api_origin, true),
      json_read::field("volc_ark_origin", &ServiceConfig::volc_ark_origin, true),
      json_read::field("siliconflow_origin", &ServiceConfig::siliconflow_origin, true),
      json_read::field("zhipu_glm_origin", &ServiceConfig::zhipu_glm_origin, true),
      json_read::field("fx_rates_origin", &ServiceConfig::fx_rates_origin, true),
      json_read::field("fx_cdn_root", &ServiceConfig::fx_cdn_root, true));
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
