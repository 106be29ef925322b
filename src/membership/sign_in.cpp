/*
 * Runs sign-in, registration and sign-out as blocking jobs around a copied session. A sign-in
 * checks its input, picks the device, posts the credentials, fills the copy from the answers and
 * commits it; only then are phrases, pages and windows updated, so a failure up to the commit
 * leaves them as they were. Registration ends by calling the sign-in with the same credentials.
 * Sign-out talks to the service while it still has the token and then commits an empty session.
 * The small helpers in front read untyped JSON answers and build the device names.
 */
#include "membership/sign_in.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "lib/app.h"
#include "lib/app_handle.h"
#include "lib/states.h"
#include "membership/broadcast.h"
#include "membership/device.h"
#include "membership/refusals.h"
#include "membership/session_change.h"
#include "membership/unsynced.h"
#include "windows/account_views.h"
#include "windows/account_web.h"
#include "windows/window_events.h"

namespace vb::membership {
namespace {

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

std::string normalized_email(std::string_view email) { return text::ascii_lower(text::trim(email)); }

// Who the cloud service sees: the first account of accounts.json.
struct Device {
  std::vector<accounts::Account> accounts;
  std::string id;
  std::string name;
};

Device sign_in_device(App& app) {
  Device d;
  d.accounts = accounts_with_device_ids(app);
  if (d.accounts.empty()) {
    // No account: a fresh id that is stored nowhere, and the name "default".
    d.id = accounts::new_device_id();
    d.name = format_device_name("default", std::nullopt);
    return d;
  }
  const auto& first = d.accounts.front();
  // Only the blank test trims: a stored id is sent exactly as it stands, and a blank one is
  // replaced by the id looked up for the account.
  d.id = text::trim(first.seat_device_id).empty() ? device_id_for_account(app, first.id) : first.seat_device_id;
  d.name = format_device_name(first.name, first.profile_name);
  return d;
}

// The member "success" is the boolean false.
bool refused(const nlohmann::json& answer) {
  // Anything else passes as not refused, including a missing member, null or the string "false";
  // the sign-in then still depends on a token being there.
  if (!answer.is_object()) return false;
  const auto it = answer.find("success");
  return it != answer.end() && it->is_boolean() && !it->get<bool>();
}

std::optional<std::string> string_member(const nlohmann::json& answer, std::string_view key) {
  if (!answer.is_object()) return std::nullopt;
  const auto it = answer.find(key);
  if (it == answer.end()) return std::nullopt;
  return json_string_value(*it);
}

// Main thread: the account views of a new session, the first account made
// the active one.
void open_account_views(App& app, const std::vector<accounts::Account>& list) {
  for (const auto& account : list) {
    // A view that cannot be created is logged and skipped, so the loop goes on to the others and
    // the first account's label is set all the same.
    if (auto s = windows::create_account_window(app, account, false, false); !s)
      log::write_log_line(fmt::format("membership: account view {} not created: {}", account.id, s.error().message));
  }
  const std::string first = list.empty() ? std::string("default") : list.front().id;
  if (auto label = app.states().try_get<Guarded<ActiveAccountLabel>>())
    label->set(ActiveAccountLabel{windows::account_label(first)});
}

}  // namespace

std::string format_device_name(std::string_view name, const std::optional<std::string>& profile_name) {
  std::string n(text::trim(name));
  if (n.empty()) n = "Account";
  const auto head = fmt::format("{} Desktop {}", kDevicePlatform, n);
  if (!profile_name) return head;
  const std::string_view profile = text::trim(*profile_name);
  // With the name "Work", the profile "work" adds nothing and gives "Linux Desktop Work", while
  // "Home" gives "Linux Desktop Work Home". Lower-casing is for the comparison only; the original
  // spelling goes into the result.
  if (profile.empty() || text::ascii_lower(profile) == text::ascii_lower(n)) return head;
  return fmt::format("{} {}", head, profile);
}

std::string device_name_for_account(App& app, std::string_view account_id) {
  for (const auto& account : accounts::load_accounts(app).accounts) {
    if (account.id != account_id) continue;
    const std::string_view name = text::trim(account.name).empty() ? std::string_view(account.id) : account.name;
    std::optional<std::string> profile;
    if (account.profile_name && !text::trim(*account.profile_name).empty())
      profile = std::string(text::trim(*account.profile_name));
    return format_device_name(name, profile);
  }
  return format_device_name(account_id, std::nullopt);
}

CloudResult<JsonAnswer> post_auth_login(App& app, std::string_view api_base, std::string_view email,
                                        const std::string& password, const std::string& device_id,
                                        const std::string& device_name) {
  const nlohmann::json body = {
      {"device_name", device_name}, {"email", normalized_email(email)}, {"password", password}};
  auto answer = cloud_post_json(app, join_api_url(api_base, "auth/login"),
                                {{"X-Device-Type", kDeviceType}, {"X-Device-Id", device_id}}, body);
  if (!answer) return answer;
  // An answer that arrived can still carry an error status: 204 passes, while 302 or 401 becomes
  // an http_error built from the status and body.
  if (answer->status < 200 || answer->status > 299) return std::unexpected(http_error(answer->status, answer->body));
  return answer;
}

CloudResult<nlohmann::json> post_session_logout(App& app, std::string_view api_base, const std::string& token,
                                                const std::string& device_id) {
  const nlohmann::json body = {{"device_id", device_id}, {"device_type", kDeviceType}};
  return post_json_checked(
      app, join_api_url(api_base, "session/logout"),
      {{"Authorization", "Bearer " + token}, {"X-Device-Type", kDeviceType}, {"X-Device-Id", device_id}}, body);
}

CloudResult<nlohmann::json> get_user_status(App& app, std::string_view api_base, const std::string& token,
                                            const std::string& device_id, std::string_view email) {
  std::string url = join_api_url(api_base, "user/status");
  // Normalised as at sign-in, then percent-encoded: a bare plus sign or ampersand in the address
  // would change the meaning of the query.
  if (const auto e = normalized_email(email); !e.empty()) url += "?email=" + percent_encode(e);
  return cloud_get_json(app, url,
                        {{"Authorization", "Bearer " + token},
                         {"X-Device-Type", kDeviceType},
                         {"X-Device-Id", device_id},
                         {"Content-Type", "application/json"}});
}

void parse_status_response(MembershipAuth& auth, const nlohmann::json& answer) {
  const nlohmann::json* fields = &answer;
  if (answer.is_object()) {
    // A "user" member takes over completely, even when it is null: then an e-mail beside it is not
    // read, auth.email stays, and the flag becomes false.
    if (auto it = answer.find("user"); it != answer.end()) fields = &*it;
  }
  if (auto email = string_member(*fields, "email")) auth.email = *email;
  bool hide = false;
  if (fields->is_object()) {
    if (auto it = fields->find("hide_online_support_menu"); it != fields->end() && it->is_boolean())
      hide = it->get<bool>();
  }
  auth.hide_online_support_menu = hide;
}

platform::Reply serialize_login_outcome(const MembershipStatus& status) {
  platform::Reply out = platform::Reply::object();
  out["kind"] = "ok";
  out["status"] = status_json(status);
  return out;
}

Result<platform::Reply> login_with_password(App& app, std::string_view email, const std::string& password,
                                            const std::optional<std::string>& api_base) {
  const std::string e = normalized_email(email);
  if (e.empty() || password.empty()) return fail(Errc::invalid, kMissingCredentials);
  // The address a page hands in must pass the https rule before anything is
  // sent to it: the password travels in this request.
  std::optional<std::string> new_base;
  if (api_base && !text::trim(*api_base).empty()) {
    auto checked = checked_api_base(*api_base);
    if (!checked) return fail(std::move(checked.error()));
    new_base = std::move(*checked);
  }

  const auto device = sign_in_device(app);
  auto state = membership_state(app);
  if (!state) return fail(Errc::unavailable, kSessionNotReady);
  auto snapshot = snapshot_session(*state);
  if (!snapshot) return fail(std::move(snapshot.error()));
  MembershipAuth copy = std::move(*snapshot);
  if (new_base) copy.api_base = *new_base;
  // An input of "///" passes the check as the empty text and is turned into the built-in origin
  // here, so the session committed below names its base explicitly.
  if (copy.api_base.empty()) copy.api_base = app.services().cloud_api_base;
  const std::string base = effective_api_base(app, copy.api_base);

  auto answer = post_auth_login(app, base, email, password, device.id, device.name);
  if (!answer) return fail(cloud_failure(std::move(answer.error())));
  const auto& body = answer->body;
  if (refused(body)) return fail(Errc::denied, string_member(body, "message").value_or("login failed"));
  const auto token = string_member(body, "token");
  // An accepted answer without a usable token is an error, because is_signed_in would be false for
  // the committed session.
  if (!token || token->empty()) return fail(Errc::invalid, kNoTokenReturned);
  copy.token = *token;
  if (auto refresh = string_member(body, "refresh_token")) copy.refresh_token = *refresh;
  copy.email = e;
  copy.password = password;

  // One status request; the sign-in goes on without it.
  if (auto status = get_user_status(app, base, copy.token, device.id, e)) parse_status_response(copy, *status);

  // No expected generation is given: a sign-in wins over whatever changed while it was on the
  // network, and the result is never false. The step to the next generation makes refreshes begun
  // before it stale.
  auto committed = commit_session(app, copy, std::nullopt, Generation::next);
  if (!committed) return fail(std::move(committed.error()));
  // What a sign-out of this account kept goes back in, to be pushed by the
  // pages' sign-in sync.
  restore_unsynced_phrases(app, copy);
  publish_phrases(app);
  broadcast_membership_state(app, copy);
  log::write_log_line("membership: logged in as " + log::page_text(copy.email));

  windows::set_login_mode(app, false);
  // This job runs on a worker, so the views are posted to the main thread. The lambda may run
  // after this function has returned: it owns a copy of the account list and reaches the app
  // through a handle instead of the reference.
  app.host().post_main([handle = app_handle(app), list = device.accounts] {
    handle->with([&](App& a) { open_account_views(a, list); });
  });
  windows::finish_login_gate(app);
  return serialize_login_outcome(session_status(app, copy));
}

Result<platform::Reply> register_account(App& app, std::string_view email, const std::string& password) {
  const std::string e = normalized_email(email);
  if (e.empty() || password.empty()) return fail(Errc::invalid, kMissingCredentials);
  // An empty password never gets here, so it is reported as missing and "abcde", with length 5, as
  // too short.
  if (text::utf8_length(password) < 6) return fail(Errc::invalid, kPasswordTooShort);

  const auto device = sign_in_device(app);
  auto state = membership_state(app);
  if (!state) return fail(Errc::unavailable, kSessionNotReady);
  // An empty API base names the built-in origin from now on (in memory only).
  auto base = state->with([&](MembershipAuth& auth) {
    if (auth.api_base.empty()) auth.api_base = app.services().cloud_api_base;
    return effective_api_base(app, auth.api_base);
  });
  if (!base) return fail(std::move(base.error()));

  const nlohmann::json body = {
      {"device_id", device.id}, {"device_type", kDeviceType}, {"email", e}, {"password", password}};
  auto answer = post_json_checked(app, join_api_url(*base, "auth/register"), {}, body);
  if (!answer) return fail(cloud_failure(std::move(answer.error())));
  if (refused(*answer)) {
    const auto message = string_member(*answer, "message").value_or(kRegisterFailed);
    const auto lower = text::ascii_lower(message);
    // The service's wording is matched in lower case: "Email already in use" contains "email
    // already" and gets the fixed text, while an unmatched message is passed on unchanged.
    if (contains(lower, "already registered") || contains(lower, "email already"))
      return fail(Errc::exists, kEmailAlreadyRegistered);
    return fail(Errc::denied, message);
  }
  // A failure from here on is the sign-in's error although the registration was accepted; no base
  // is passed, so the session's own is used.
  return login_with_password(app, e, password, std::nullopt);
}

Result<platform::Reply> logout_job(App& app) {
  auto state = membership_state(app);
  if (!state) return fail(Errc::unavailable, kSessionNotReady);
  auto copy = snapshot_session(*state);
  if (!copy) return fail(std::move(copy.error()));
  // Without both token and e-mail the service is not contacted, but the reset, the generation step
  // and the sign-in window follow all the same.
  if (is_signed_in(*copy)) {
    // What was changed here and not pushed yet goes up while the session
    // still holds; what the cloud does not take is kept for this account.
    const SyncSession sync{effective_api_base(app, copy->api_base), copy->token, cloud_device_id(app), copy->email};
    flush_pages_before_sign_out(app);
    (void)push_unsynced_phrases(app, sync);
    // The local sign-out goes on whatever the service answers.
    (void)post_session_logout(app, sync.api_base, copy->token, sync.device_id);
  }
  // A fresh record has empty secrets, and saving those removes their items from the credential
  // store. Only the API base is carried over, so the next sign-in goes to the same service.
  MembershipAuth reset;
  reset.api_base = effective_api_base(app, copy->api_base);
  auto committed = commit_session(app, reset, std::nullopt, Generation::next);
  if (!committed) return fail(std::move(committed.error()));
  if (is_signed_in(*copy)) {
    // Uses the copy made at the start, since the committed record no longer names the account.
    // Coming after the commit, it is not reached when the sign-out could not be saved.
    keep_unsynced_phrases(app, *copy);
    publish_phrases(app);
  }
  broadcast_membership_state(app, reset);
  windows::enter_login_mode(app);
  return platform::Reply(status_json(session_status(app, reset)));
}

}  // namespace vb::membership
