#pragma once
// Where the engines whose endpoint the user sets (openai_custom,
// deepseek_custom) may send. Their keys are bound to the origin they were
// saved for; when the endpoint changes (by hand or by restoring a backup)
// the key is withheld from the new origin until the user saves the key again
// for it. The binding lives in the credential store beside the key. Every
// origin here is the one libcurl, which sends the request, reads
// (http/url_origin.h). Any thread; the store calls block.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/services.h"
#include "core/json_write.h"
#include "core/result.h"
#include "secrets/credential_store.h"
#include "settings/settings.h"

namespace vb::translate {

// Why an endpoint URL the user sets is refused, or none. A blank one stands
// for the engine's default and is never refused. Refused: a backslash
// (parsers disagree on where its host ends), white space, control and
// format characters (Unicode ones included) and what draws nothing
// (text::draws_nothing), no "scheme://host" or a host that is not a plain
// name or address once in its ASCII form (http::url_origin), a user name or
// password before the host, and any scheme but https (http only to this
// computer: localhost, 127.0.0.0/8, [::1]). |url| is untrusted.
enum class EndpointProblem { backslash, white_space, not_url, userinfo, scheme };
[[nodiscard]] std::optional<EndpointProblem> endpoint_problem(std::string_view url);
// "backslash", "white_space", "not_url", "userinfo", "scheme": what the
// settings window is told.
[[nodiscard]] std::string_view endpoint_problem_name(EndpointProblem problem);

// The settings fields of the user-set endpoints.
inline constexpr std::string_view kUserEndpointFields[] = {"openai_custom_api_url", "deepseek_custom_api_url"};

// Where a key of |engine| goes with the settings |s|: the origin of its
// endpoint ("https://api.example.com:443"), or the endpoint text itself when
// it is not an absolute URL with a host. Empty for an engine whose endpoint
// the user does not set.
[[nodiscard]] std::string key_destination(const settings::Settings& s, std::string_view engine,
                                          const config::ServiceConfig& services);

// The binding of one user-set key, for the settings window.
struct KeyHost {
  std::string key_field;  // "openai_custom_api_key"
  std::string saved_for;  // the origin the key was saved for
  std::string endpoint;   // the origin the settings point it at now
  std::optional<EndpointProblem> problem;  // why that endpoint would be refused now
  [[nodiscard]] bool sent() const { return saved_for == endpoint; }
};

// The bindings of the user-set keys that |s| holds. A key saved before
// bindings existed is bound to its present destination here.
[[nodiscard]] std::vector<KeyHost> key_hosts(secrets::CredentialStore& store, const settings::Settings& s,
                                             const config::ServiceConfig& services);

// Where the user-set endpoint |field| (one of kUserEndpointFields) would send
// with the text |url|, as the settings window shows an origin
// ("https://api.example.com", "http://127.0.0.1:8080"); none when libcurl
// reads no origin in it.
[[nodiscard]] std::optional<std::string> endpoint_origin(std::string_view field, std::string_view url,
                                                         const config::ServiceConfig& services);

// {"<key_field>": {"savedFor", "endpoint", "sent"[, "problem"]}} of
// key_hosts, origins written with their scheme and without its default
// port, "problem" as endpoint_problem_name when there is one; none when |s|
// holds no user-set key.
[[nodiscard]] std::optional<json_write::ojson> key_hosts_json(const std::vector<KeyHost>& hosts);

// Records the bindings after |after| was saved over |before|: a key that
// changed, or whose field |entered| names (the user typed it again), is bound
// to its present destination; an emptied key loses its binding; any other
// keeps the one it had.
[[nodiscard]] Status bind_keys(secrets::CredentialStore& store, const settings::Settings& before,
                               const settings::Settings& after, const std::vector<std::string>& entered,
                               const config::ServiceConfig& services);

// Refuses a save of |after| over |before| that points a user-set endpoint at
// a refused URL, or binds a key to one (the key changed or |entered| names
// it). A refused URL stored earlier is left alone while nothing binds to it.
[[nodiscard]] Status check_endpoints(const settings::Settings& before, const settings::Settings& after,
                                     const std::vector<std::string>& entered);

// Blanks each user-set key of |s| that is bound to another destination than
// its present one, so that no request carries it there.
void withhold_rebound_keys(secrets::CredentialStore& store, settings::Settings& s,
                           const config::ServiceConfig& services);
// The same for a shared record, which is left alone: |s| itself when no key
// is withheld, else a changed copy.
[[nodiscard]] std::shared_ptr<const settings::Settings> withhold_rebound_keys(
    secrets::CredentialStore& store, std::shared_ptr<const settings::Settings> s,
    const config::ServiceConfig& services);

}  // namespace vb::translate
