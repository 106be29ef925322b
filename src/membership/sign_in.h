#pragma once
// Sign-in, registration and sign-out against the cloud API, and the account
// status request every sign-in makes once (the status refresh makes it too).
//
// The jobs block on the network: a blocking worker, never the main thread.
// They work on a copy of the session and commit it whole at the end (see
// session_change.h); the window steps that follow (the account views, the
// sign-in window, the shell) are posted to the main thread. Email, password
// and API base come from a page: untrusted. Answers come from the cloud
// service: untrusted.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "membership/cloud_api.h"
#include "membership/refusals.h"
#include "membership/session.h"
#include "platform/host.h"

namespace vb::membership {

// The device type every request names. The cloud service reads this value
// on every platform, so it stays as the service expects it.
inline constexpr const char* kDeviceType = "windows";
// The platform word of the device names.
inline constexpr const char* kDevicePlatform = "Linux";

// "Linux Desktop <name>[ <profile>]": |name| trimmed ("Account" when that
// leaves nothing); the trimmed profile name is added when it is not empty and
// differs from the name (ASCII letters compared without case).
std::string format_device_name(std::string_view name, const std::optional<std::string>& profile_name);
// The device name of account |account_id| of accounts.json (its name, or the
// id when the name is blank; its profile name); the id alone for an unknown
// account.
std::string device_name_for_account(App& app, std::string_view account_id);

// POST auth/login. The email is sent trimmed and lower-cased, the password as
// given. The status and answer of a 2xx answer, or the request's error.
[[nodiscard]] CloudResult<JsonAnswer> post_auth_login(App& app, std::string_view api_base, std::string_view email,
                                                      const std::string& password, const std::string& device_id,
                                                      const std::string& device_name);
// POST session/logout with the bearer token.
[[nodiscard]] CloudResult<nlohmann::json> post_session_logout(App& app, std::string_view api_base,
                                                              const std::string& token, const std::string& device_id);
// GET user/status (with "?email=" when the email is not blank).
[[nodiscard]] CloudResult<nlohmann::json> get_user_status(App& app, std::string_view api_base,
                                                          const std::string& token, const std::string& device_id,
                                                          std::string_view email);
// Copies what a status answer says about the account into |auth|: the email
// when it is a string, the support-menu flag (false unless a boolean says
// otherwise). The fields come from "user" when the answer has that member.
void parse_status_response(MembershipAuth& auth, const nlohmann::json& answer);

// {"kind": "ok", "status": <MembershipStatus>}.
platform::Reply serialize_login_outcome(const MembershipStatus& status);

// Signs in with |email| and |password| (sent as typed); |api_base|, when not
// blank, must pass the https rule and is stored only when the sign-in
// succeeds. Then opens the account views and the main window.
[[nodiscard]] Result<platform::Reply> login_with_password(App& app, std::string_view email,
                                                          const std::string& password,
                                                          const std::optional<std::string>& api_base);
// Registers |email| with |password| (as typed), then signs in.
[[nodiscard]] Result<platform::Reply> register_account(App& app, std::string_view email, const std::string& password);
// Ends the session (the service is told when it can be; a failed request
// does not stop the sign-out), hides the main windows and opens the sign-in
// window. Answers the status of the reset session.
[[nodiscard]] Result<platform::Reply> logout_job(App& app);

}  // namespace vb::membership
