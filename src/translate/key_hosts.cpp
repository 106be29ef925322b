/*
 * Compares where a user-set endpoint would send its API key now with the destination the key was
 * saved for, and blanks the key in a settings record when the two differ. key_destination turns
 * settings into a destination string and bind_keys puts that string in the credential store;
 * key_hosts and rebound_keys read it back and compare it with a fresh one. On a save,
 * check_endpoints only compares the two records and may refuse, while bind_keys writes, so the
 * check belongs before the write.
 */
#include "translate/key_hosts.h"

#include <algorithm>

#include <glib.h>

#include <fmt/format.h>

#include "core/text.h"
#include "core/unseen.h"
#include "http/url_origin.h"
#include "settings/settings_file.h"
#include "translate/llm_engines.h"

namespace vb::translate {
namespace {

using settings::Settings;

// The engines whose endpoint the user sets, with their endpoint and key.
struct UserKey {
  std::string_view engine;
  std::string_view url_field;
  // A pointer to member, so that one row reads the same field from |before|, |after| or a working
  // copy.
  std::string Settings::*url;
  // Also the stem of the binding's name in the store, and the name looked for in |entered|.
  std::string_view key_field;
  std::string Settings::*key;
};
// A new row needs its own branch in key_destination too: without one the destination is empty both
// when bound and when compared, so the two match and the key is never withheld.
constexpr UserKey kUserKeys[] = {
    {"openai_custom", kUserEndpointFields[0], &Settings::openai_custom_api_url, "openai_custom_api_key",
     &Settings::openai_custom_api_key},
    {"deepseek_custom", kUserEndpointFields[1], &Settings::deepseek_custom_api_url, "deepseek_custom_api_key",
     &Settings::deepseek_custom_api_key},
};

secrets::SecretKey binding_key(std::string_view key_field) {
  return settings::secret_key(std::string(key_field) + ".host");
}

// Falls back to the raw text so that an endpoint without a readable origin still has a destination
// to compare: editing that text changes the string and breaks the match.
std::string origin_or_text(std::string_view endpoint) {
  const auto origin = http::url_origin(endpoint);
  return origin ? origin->text() : std::string(endpoint);
}

// The origin without the scheme's default port, as the panel shows it.
std::string shown_origin(std::string_view origin) {
  const auto parsed = http::url_origin(origin);
  return parsed ? parsed->shown() : std::string(origin);
}

const UserKey* user_key_of_field(std::string_view url_field) {
  for (const auto& k : kUserKeys)
    if (k.url_field == url_field) return &k;
  return nullptr;
}

// White space, a control or a format character (bidi and zero-width ones),
// or what draws nothing (a letter drawn blank, a combining grapheme joiner,
// a variation selector): a reader takes it for a space, or sees nothing
// where the address holds something.
bool is_space_or_control(gunichar c) {
  // Tested apart from the categories below because a variation selector such as U+FE0F is a
  // nonspacing mark, which none of the cases covers.
  if (text::draws_nothing(c)) return true;
  switch (g_unichar_type(c)) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_SPACE_SEPARATOR:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR: return true;
    default: return false;
  }
}

std::string_view problem_text(EndpointProblem problem) {
  switch (problem) {
    case EndpointProblem::backslash: return "it holds a backslash";
    case EndpointProblem::white_space: return "it holds white space or control characters";
    case EndpointProblem::not_url: return "it is not a full web address (https://host/path)";
    case EndpointProblem::userinfo: return "it holds a user name or password before the host";
    case EndpointProblem::scheme: return "only https is allowed (http only to this computer)";
  }
  return "it is refused";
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

std::optional<EndpointProblem> endpoint_problem(std::string_view url) {
  const auto t = text::trim(url);
  if (t.empty()) return std::nullopt;
  if (t.find('\\') != std::string_view::npos) return EndpointProblem::backslash;
  // The cast matters where char is signed: a byte of a non-ASCII character would be negative
  // there, compare below 0x20 and be reported as white space.
  for (const char c : t)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return EndpointProblem::white_space;
  const auto size = static_cast<gssize>(t.size());
  // The loop below steps with g_utf8_next_char, which needs well-formed UTF-8; a cut-off sequence
  // could carry it past the end of the view.
  if (!g_utf8_validate(t.data(), size, nullptr)) return EndpointProblem::not_url;
  for (const char* p = t.data(); p < t.data() + t.size(); p = g_utf8_next_char(p))
    if (is_space_or_control(g_utf8_get_char(p))) return EndpointProblem::white_space;
  // "scheme://" and the host right after it: libcurl also reads
  // "https:/host" and "https:///host", which other parsers read without one.
  const auto sep = t.find("://");
  if (sep == std::string_view::npos || sep == 0 || sep + 3 >= t.size() ||
      std::string_view("/?#").find(t[sep + 3]) != std::string_view::npos)
    return EndpointProblem::not_url;
  const auto origin = http::url_origin(t);
  if (!origin) return EndpointProblem::not_url;
  if (origin->userinfo) return EndpointProblem::userinfo;
  const bool allowed =
      origin->scheme == "https" || (origin->scheme == "http" && http::is_loopback_host(origin->host));
  return allowed ? std::nullopt : std::optional(EndpointProblem::scheme);
}

std::string_view endpoint_problem_name(EndpointProblem problem) {
  switch (problem) {
    case EndpointProblem::backslash: return "backslash";
    case EndpointProblem::white_space: return "white_space";
    case EndpointProblem::not_url: return "not_url";
    case EndpointProblem::userinfo: return "userinfo";
    case EndpointProblem::scheme: return "scheme";
  }
  return "not_url";
}

std::string key_destination(const Settings& s, std::string_view engine, const config::ServiceConfig& services) {
  // The endpoints as the engines build them (translation and reply
  // suggestions reach the same origin).
  if (engine == "openai_custom") return origin_or_text(chat_completions_url(s.openai_custom_api_url, services));
  // A blank field takes the deepseek default here, before chat_completions_url is reached; the
  // openai_custom branch above hands its field over even when blank.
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
    // The braces fill KeyHost in declaration order, and its first three members are all strings,
    // so a swapped pair would still compile. The problem is judged on the field as the user wrote
    // it, not on the destination built from it.
    out.push_back({std::string(k.key_field), binding_of(store, k.key_field, present), present, endpoint_problem(s.*k.url)});
  }
  return out;
}

std::optional<std::string> endpoint_origin(std::string_view field, std::string_view url,
                                           const config::ServiceConfig& services) {
  const UserKey* k = user_key_of_field(field);
  if (!k) return std::nullopt;
  // A scratch record with just this one field set, so that the preview takes the same path through
  // key_destination as a real key; a blank |url| therefore shows the origin of the engine's
  // default.
  Settings s;
  s.*k->url = std::string(url);
  const auto origin = http::url_origin(key_destination(s, k->engine, services));
  if (!origin) return std::nullopt;
  return origin->shown();
}

std::optional<json_write::ojson> key_hosts_json(const std::vector<KeyHost>& hosts) {
  if (hosts.empty()) return std::nullopt;
  json_write::ojson out = json_write::ojson::object();
  for (const auto& h : hosts) {
    json_write::ojson one = json_write::ojson::object();
    one["savedFor"] = shown_origin(h.saved_for);
    one["endpoint"] = shown_origin(h.endpoint);
    // Compares the full origins, not the shortened texts written above.
    one["sent"] = h.sent();
    if (h.problem) one["problem"] = std::string(endpoint_problem_name(*h.problem));
    out[h.key_field] = std::move(one);
  }
  return out;
}

// A changed endpoint alone takes neither branch: the old binding stays, st keeps its default,
// which is success, and the mismatch later withholds the key.
Status bind_keys(secrets::CredentialStore& store, const Settings& before, const Settings& after,
                 const std::vector<std::string>& entered, const config::ServiceConfig& services) {
  for (const auto& k : kUserKeys) {
    const std::string& key = after.*k.key;
    Status st;
    if (text::trim(key).empty()) {
      st = store.remove(binding_key(k.key_field));
    } else if (key != before.*k.key || std::find(entered.begin(), entered.end(), k.key_field) != entered.end()) {
      // |entered| is needed because a key typed again unchanged equals the one in |before|, yet
      // typing it again is how the user accepts a new endpoint for it.
      st = store.set(binding_key(k.key_field), key_destination(after, k.engine, services));
    }
    // Stops at the first failure; a binding already written for an earlier row stays written.
    if (!st) return fail(Errc::unavailable, fmt::format("the API key's host could not be saved: {}", st.error().message));
  }
  return {};
}

Status check_endpoints(const Settings& before, const Settings& after, const std::vector<std::string>& entered) {
  for (const auto& k : kUserKeys) {
    const std::string& url = after.*k.url;
    // The same condition under which bind_keys writes a binding; the two have to change together,
    // or a key could be bound to an endpoint that was not checked.
    const bool binds = !text::trim(after.*k.key).empty() &&
                       (after.*k.key != before.*k.key ||
                        std::find(entered.begin(), entered.end(), k.key_field) != entered.end());
    // The raw texts are compared, so even an added blank has a stored URL checked again, and a
    // changed URL is checked even when the engine has no key.
    if (url == before.*k.url && !binds) continue;
    if (const auto problem = endpoint_problem(url))
      return fail(Errc::invalid, fmt::format("{} is refused: {}", k.url_field, problem_text(*problem)));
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

// Blanks the key in |s| only and leaves its binding stored, so a record whose endpoint points back
// at the bound origin keeps its key. Don't pass a blanked record to bind_keys as |after|: the
// blank key would read as removed and its binding would be deleted.
void withhold_rebound_keys(secrets::CredentialStore& store, Settings& s, const config::ServiceConfig& services) {
  for (const UserKey* k : rebound_keys(store, s, services)) (s.*k->key).clear();
}

std::shared_ptr<const Settings> withhold_rebound_keys(secrets::CredentialStore& store,
                                                      std::shared_ptr<const Settings> s,
                                                      const config::ServiceConfig& services) {
  // |s| must not be null, as it is read here without a test.
  const auto rebound = rebound_keys(store, *s, services);
  if (rebound.empty()) return s;
  // Other holders may be reading the shared record, so the keys are blanked in a copy, made only
  // when there is something to blank.
  auto copy = std::make_shared<Settings>(*s);
  for (const UserKey* k : rebound) ((*copy).*k->key).clear();
  return copy;
}

}  // namespace vb::translate
