#include "membership/commands.h"

#include "core/url.h"
#include "lib/app.h"
#include "membership/session.h"

namespace vb::membership {
namespace {

using commands::Call;
using commands::json;

struct SetApiBaseArgs {
  std::string api_base;
  static constexpr auto json_fields = std::make_tuple(json_read::field("apiBase", &SetApiBaseArgs::api_base));
};

// Same scheme, host and port: the same server, which issued the tokens.
bool same_origin(std::string_view a, std::string_view b) {
  const auto ua = parse_url(a);
  const auto ub = parse_url(b);
  if (!ua || !ub) return a == b;
  return ua->scheme == ub->scheme && ua->host == ub->host && ua->effective_port() == ub->effective_port();
}

// Sets the origin of the cloud API. The session's tokens were issued by the
// old origin: when it changes they are dropped (the user signs in again), so
// that they are never sent to another server.
Result<json> set_api_base(Call& call, SetApiBaseArgs& args) {
  auto checked = checked_api_base(args.api_base);
  if (!checked) return fail(std::move(checked.error()));
  const std::string& api_base = *checked;

  auto state = membership_state(call.app);
  if (!state) return fail(Errc::unavailable, "the cloud session is not ready");
  auto saved = state->with([&](MembershipAuth& auth) -> Status {
    if (!same_origin(effective_api_base(call.app, auth.api_base), effective_api_base(call.app, api_base))) {
      auth.token.clear();
      auth.refresh_token.clear();
    }
    auth.api_base = api_base;
    return save_membership_auth(call.app, auth);
  });
  if (!saved) return fail(std::move(saved.error()));
  if (!*saved) return fail(std::move(saved->error()));
  return nullptr;
}

}  // namespace

void add_membership_commands(commands::CommandTable& table) {
  table.add(commands::sync_command<SetApiBaseArgs>("membership_set_api_base", commands::rules::not_account_window,
                                                   set_api_base));
}

}  // namespace vb::membership
