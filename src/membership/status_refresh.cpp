/*
 * Asks the cloud for the account's status with a private copy of the session, then writes the copy
 * back only if the session generation has not moved since the start. A token the service turns
 * down leads to one sign-in with the stored credentials and one repeat of the request. The
 * generation read at the start travels in the outcome to the deferred publication, which compares
 * it again before it touches the pages.
 */
#include "membership/status_refresh.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "lib/app.h"
#include "membership/broadcast.h"
#include "membership/device.h"
#include "membership/refusals.h"
#include "membership/session_change.h"
#include "membership/sign_in.h"
#include "windows/window_events.h"

namespace vb::membership {
namespace {

std::string first_account_id(App& app) {
  const auto file = accounts::load_accounts(app);
  return file.accounts.empty() ? std::string("default") : file.accounts.front().id;
}

}  // namespace

Status reauthenticate(App& app, MembershipAuth& copy) {
  // The password is tested untrimmed, because blanks may be part of it.
  if (text::trim(copy.email).empty() || copy.password.empty()) return fail(Errc::denied, kSessionExpired);
  const auto device_id = cloud_device_id(app);
  const auto device_name = device_name_for_account(app, first_account_id(app));
  auto answer = post_auth_login(app, effective_api_base(app, copy.api_base), copy.email, copy.password, device_id,
                                device_name);
  if (!answer) return fail(cloud_failure(std::move(answer.error())));
  const auto& body = answer->body;
  std::string token;
  if (body.is_object()) {
    if (auto it = body.find("token"); it != body.end() && it->is_string())
      token = std::string(text::trim(it->get_ref<const std::string&>()));
  }
  // A body that is not an object also ends here, so the lookup of refresh_token below runs on an
  // object.
  if (token.empty()) return fail(Errc::invalid, kReloginNoToken);
  copy.token = std::move(token);
  // An answer without a refresh token leaves the previous one in the copy.
  if (auto it = body.find("refresh_token"); it != body.end() && it->is_string())
    copy.refresh_token = it->get<std::string>();
  return {};
}

Result<RefreshOutcome> refresh_membership_status(App& app) {
  auto state = membership_state(app);
  if (!state) return fail(Errc::unavailable, kSessionNotReady);
  // The generation first: a sign-out between the two reads makes this
  // refresh stale rather than letting it commit the old session.
  const auto generation = session_generation(app);
  auto snapshot = snapshot_session(*state);
  if (!snapshot) return fail(std::move(snapshot.error()));
  MembershipAuth copy = std::move(*snapshot);
  // Nothing to refresh still counts as current, so refresh_and_publish goes on to publish the
  // signed-out state.
  if (!is_signed_in(copy)) return RefreshOutcome{session_status(app, copy), true, generation};

  const auto base = effective_api_base(app, copy.api_base);
  auto answer = get_user_status(app, base, copy.token, cloud_device_id(app), copy.email);
  if (!answer) {
    if (!is_auth_error(answer.error())) return fail(cloud_failure(std::move(answer.error())));
    log::write_log_line(fmt::format("membership: status auth error \u2192 reauth ({})", answer.error().text));
    if (auto s = reauthenticate(app, copy); !s) return fail(std::move(s.error()));
    // The copy now carries the new token. A second auth error is returned like any other failure,
    // so there is no loop of sign-ins.
    answer = get_user_status(app, base, copy.token, cloud_device_id(app), copy.email);
    if (!answer) return fail(cloud_failure(std::move(answer.error())));
  }
  parse_status_response(copy, *answer);

  auto committed = commit_session(app, copy, generation, Generation::keep);
  if (!committed) return fail(std::move(committed.error()));
  if (!*committed) {
    // The copy belongs to a session that has been replaced; the status has to come from a new
    // snapshot.
    auto now = snapshot_session(*state);
    if (!now) return fail(std::move(now.error()));
    return RefreshOutcome{session_status(app, *now), false, generation};
  }
  windows::note_status_refresh(app);
  return RefreshOutcome{session_status(app, copy), true, generation};
}

void publish_after_refresh(App& app, std::uint64_t generation) {
  windows::start_deferred_window_step(app, windows::kWindowStepDelay, [generation](App& a) {
    // Compared when the step runs, not when it is posted: a sign-out during the delay drops the
    // publication.
    if (session_generation(a) != generation) return;
    publish_membership_on_start(a);
  });
}

Status refresh_and_publish(App& app) {
  auto outcome = refresh_membership_status(app);
  if (!outcome) return fail(std::move(outcome.error()));
  if (outcome->current) publish_after_refresh(app, outcome->generation);
  return {};
}

}  // namespace vb::membership
