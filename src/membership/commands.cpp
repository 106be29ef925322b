#include "membership/commands.h"

#include "core/url.h"
#include "lib/app.h"
#include "membership/refusals.h"
#include "membership/session.h"
#include "membership/session_change.h"
#include "membership/sign_in.h"
#include "membership/status_refresh.h"

namespace vb::membership {
namespace {

using commands::Call;
using commands::json;
using commands::Reply;
using commands::TaskStep;

struct LoginArgs {
  std::string email;
  std::string password;
  std::optional<std::string> api_base;
  static constexpr auto json_fields = std::make_tuple(json_read::field("email", &LoginArgs::email),
                                                      json_read::field("password", &LoginArgs::password),
                                                      json_read::field("apiBase", &LoginArgs::api_base));
};

struct RegisterArgs {
  std::string email;
  std::string password;
  static constexpr auto json_fields = std::make_tuple(json_read::field("email", &RegisterArgs::email),
                                                      json_read::field("password", &RegisterArgs::password));
};

struct StatusArgs {
  std::optional<bool> refresh;
  static constexpr auto json_fields = std::make_tuple(json_read::field("refresh", &StatusArgs::refresh));
};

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

  // Dropping the tokens ends the session: a refresh still on its way must
  // not bring them back.
  auto saved = change_session(call.app, [&](MembershipAuth& auth) {
    auto generation = Generation::keep;
    if (!same_origin(effective_api_base(call.app, auth.api_base), effective_api_base(call.app, api_base))) {
      auth.token.clear();
      auth.refresh_token.clear();
      generation = Generation::next;
    }
    auth.api_base = api_base;
    return generation;
  });
  if (!saved) return fail(std::move(saved.error()));
  return nullptr;
}

TaskStep login(Call& call, LoginArgs& args) {
  return TaskStep::run([&app = call.app, args = std::move(args)]() -> Result<Reply> {
    return login_with_password(app, args.email, args.password, args.api_base);
  });
}

TaskStep register_(Call& call, RegisterArgs& args) {
  return TaskStep::run([&app = call.app, args = std::move(args)]() -> Result<Reply> {
    return register_account(app, args.email, args.password);
  });
}

TaskStep logout(Call& call, commands::NoArgs&) {
  return TaskStep::run([&app = call.app]() -> Result<Reply> { return logout_job(app); });
}

// Without refresh: the session as it is in memory. With refresh: asks the
// cloud API, then publishes the refreshed session to the account pages
// without making the page wait for that.
TaskStep status(Call& call, StatusArgs& args) {
  if (!args.refresh.value_or(false)) {
    auto state = membership_state(call.app);
    if (!state) return TaskStep::now(fail(Errc::unavailable, kSessionNotReady));
    auto current = snapshot_session(*state);
    if (!current) return TaskStep::now(fail(std::move(current.error())));
    return TaskStep::now(Reply(status_json(session_status(call.app, *current))));
  }
  return TaskStep::run([&app = call.app]() -> Result<Reply> {
    auto outcome = refresh_membership_status(app);
    if (!outcome) return fail(std::move(outcome.error()));
    if (outcome->current) publish_after_refresh(app, outcome->generation);
    return Reply(status_json(outcome->status));
  });
}

}  // namespace

void add_membership_commands(commands::CommandTable& table) {
  table.add(commands::sync_command<SetApiBaseArgs>("membership_set_api_base", commands::rules::not_account_window,
                                                   set_api_base));
  using commands::rules::not_account_window;
  table.add(commands::task_command<LoginArgs>("membership_login", "login task failed: ", not_account_window, login));
  table.add(commands::task_command<RegisterArgs>("membership_register", "register task failed: ", not_account_window,
                                                 register_));
  table.add(commands::task_command<commands::NoArgs>("membership_logout", "logout task failed: ", not_account_window,
                                                     logout));
  table.add(commands::task_command<StatusArgs>("membership_status", "status task failed: ", not_account_window,
                                               status));
}

}  // namespace vb::membership
