#include "translate/key_hosts.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.h"
#include "core/url.h"
#include "settings/settings_file.h"
#include "translate/llm_engines.h"

namespace vb::translate {
namespace {

using settings::Settings;

// The engines whose endpoint the user sets, with their key.
struct UserKey {
  std::string_view engine;
  std::string_view key_field;
  std::string Settings::*key;
};
constexpr UserKey kUserKeys[] = {
    {"openai_custom", "openai_custom_api_key", &Settings::openai_custom_api_key},
    {"deepseek_custom", "deepseek_custom_api_key", &Settings::deepseek_custom_api_key},
};

secrets::SecretKey binding_key(std::string_view key_field) {
  return settings::secret_key(std::string(key_field) + ".host");
}

std::string origin_or_text(std::string_view endpoint) {
  const auto url = parse_url(endpoint);
  if (!url || url->host.empty()) return std::string(endpoint);
  const std::string host = url->host.find(':') != std::string::npos ? "[" + url->host + "]" : url->host;
  return fmt::format("{}://{}:{}", url->scheme, host, url->effective_port());
}

// The origin without the scheme's default port, as the panel shows it.
std::string shown_host(std::string_view origin) {
  const auto url = parse_url(origin);
  if (!url || url->host.empty()) return std::string(origin);
  const bool default_port = (url->scheme == "https" && url->port == 443) || (url->scheme == "http" && url->port == 80);
  return default_port || url->port < 0 ? url->host : fmt::format("{}:{}", url->host, url->port);
}

std::optional<std::string> stored_binding(secrets::CredentialStore& store, std::string_view key_field) {
  auto got = store.get(binding_key(key_field));
  if (!got || !*got) return std::nullopt;
  return **got;
}

// The binding of a set key; a key without one is bound to |present| now.
std::string binding_of(secrets::CredentialStore& store, std::string_view key_field, const std::string& present) {
  if (auto bound = stored_binding(store, key_field)) return *bound;
  (void)store.set(binding_key(key_field), present);
  return present;
}

}  // namespace

std::string key_destination(const Settings& s, std::string_view engine, const config::ServiceConfig& services) {
  // The endpoints as the engines build them (translation and reply
  // suggestions reach the same origin).
  if (engine == "openai_custom") return origin_or_text(chat_completions_url(s.openai_custom_api_url, services));
  if (engine == "deepseek_custom") {
    const auto base = text::trim(s.deepseek_custom_api_url);
    return origin_or_text(base.empty() ? deepseek_chat_completions_endpoint(services)
                                       : chat_completions_url(base, services));
  }
  return {};
}

std::vector<KeyHost> key_hosts(secrets::CredentialStore& store, const Settings& s,
                               const config::ServiceConfig& services) {
  std::vector<KeyHost> out;
  for (const auto& k : kUserKeys) {
    if (text::trim(s.*k.key).empty()) continue;
    const std::string present = key_destination(s, k.engine, services);
    out.push_back({std::string(k.key_field), binding_of(store, k.key_field, present), present});
  }
  return out;
}

std::optional<json_write::ojson> key_hosts_json(const std::vector<KeyHost>& hosts) {
  if (hosts.empty()) return std::nullopt;
  json_write::ojson out = json_write::ojson::object();
  for (const auto& h : hosts) {
    json_write::ojson one = json_write::ojson::object();
    one["savedFor"] = shown_host(h.saved_for);
    one["endpoint"] = shown_host(h.endpoint);
    one["sent"] = h.sent();
    out[h.key_field] = std::move(one);
  }
  return out;
}

Status bind_keys(secrets::CredentialStore& store, const Settings& before, const Settings& after,
                 const std::vector<std::string>& entered, const config::ServiceConfig& services) {
  for (const auto& k : kUserKeys) {
    const std::string& key = after.*k.key;
    Status st;
    if (text::trim(key).empty()) {
      st = store.remove(binding_key(k.key_field));
    } else if (key != before.*k.key || std::find(entered.begin(), entered.end(), k.key_field) != entered.end()) {
      st = store.set(binding_key(k.key_field), key_destination(after, k.engine, services));
    }
    if (!st) return fail(Errc::unavailable, fmt::format("the API key's host could not be saved: {}", st.error().message));
  }
  return {};
}

namespace {

// The user-set keys of |s| bound to another destination than their present one.
std::vector<const UserKey*> rebound_keys(secrets::CredentialStore& store, const Settings& s,
                                         const config::ServiceConfig& services) {
  std::vector<const UserKey*> out;
  for (const auto& k : kUserKeys) {
    if (text::trim(s.*k.key).empty()) continue;
    const std::string present = key_destination(s, k.engine, services);
    if (binding_of(store, k.key_field, present) != present) out.push_back(&k);
  }
  return out;
}

}  // namespace

void withhold_rebound_keys(secrets::CredentialStore& store, Settings& s, const config::ServiceConfig& services) {
  for (const UserKey* k : rebound_keys(store, s, services)) (s.*k->key).clear();
}

std::shared_ptr<const Settings> withhold_rebound_keys(secrets::CredentialStore& store,
                                                      std::shared_ptr<const Settings> s,
                                                      const config::ServiceConfig& services) {
  const auto rebound = rebound_keys(store, *s, services);
  if (rebound.empty()) return s;
  auto copy = std::make_shared<Settings>(*s);
  for (const UserKey* k : rebound) ((*copy).*k->key).clear();
  return copy;
}

}  // namespace vb::translate
