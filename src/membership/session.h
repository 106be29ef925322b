#pragma once
// The cloud session: where the cloud API is, who is signed in and the
// credentials that prove it. One MembershipAuth behind one mutex for the
// life of the process (MembershipState, a managed state), read from
// membership_auth.json at start-up and saved whole on every change.
//
// The file holds the API base, the e-mail and one flag. The password, the
// bearer token and the refresh token are secrets: they live in the
// credential store, never in the file.
//
// Lock the state only to copy or replace the session, never across a
// network request.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <nlohmann/json.hpp>

#include "core/json_read.h"
#include "core/result.h"
#include "framework/state.h"

namespace vb {
class App;
}

namespace vb::membership {

inline constexpr const char* kSessionFile = "membership_auth.json";

struct MembershipAuth {
  // The cloud API's origin as the user set it; empty or blank: the built-in
  // default (effective_api_base).
  std::string api_base;
  std::string email;
  std::string password;  // kept for the silent re-login
  std::string token;
  std::string refresh_token;
  bool hide_online_support_menu = false;

  friend bool operator==(const MembershipAuth&, const MembershipAuth&) = default;
};

using MembershipState = Guarded<MembershipAuth>;

// The page-facing view of a session; keys in this order.
struct MembershipStatus {
  bool logged_in = false;
  std::string email;
  bool hide_online_support_menu = false;
  std::string api_base;

  friend bool operator==(const MembershipStatus&, const MembershipStatus&) = default;

  static constexpr auto json_fields =
      std::make_tuple(json_read::field("logged_in", &MembershipStatus::logged_in),
                      json_read::field("email", &MembershipStatus::email),
                      json_read::field("hide_online_support_menu", &MembershipStatus::hide_online_support_menu),
                      json_read::field("api_base", &MembershipStatus::api_base));
};

// The empty session: the built-in origin, nobody signed in.
MembershipAuth empty_session(const App& app);

// |api_base| trimmed and without trailing "/", or |default_origin| when
// that leaves nothing.
std::string effective_api_base(std::string_view api_base, std::string_view default_origin);
// The same with the application's built-in origin.
std::string effective_api_base(const App& app, std::string_view api_base);

// The message of an API base that cloud requests may not go to.
inline constexpr const char* kInsecureApiBase =
    "the cloud API address must use https (plain http only for a loopback address)";

// |text| as the session stores an API base — trimmed, without trailing "/"
// (the empty text means the built-in origin) — or kInsecureApiBase when it
// is neither empty nor an https (or loopback http) address.
[[nodiscard]] Result<std::string> checked_api_base(std::string_view text);

// Signed in: token and e-mail both non-empty (a blank counts as content).
bool is_signed_in(const MembershipAuth& auth);

MembershipStatus session_status(const App& app, const MembershipAuth& auth);
// The status as its JSON object, keys in declared order.
nlohmann::ordered_json status_json(const MembershipStatus& status);

// The managed session, or null before setup registers it.
std::shared_ptr<MembershipState> membership_state(App& app);

// A copy of the session (callers then work on the copy without the lock).
[[nodiscard]] Result<MembershipAuth> snapshot_session(MembershipState& state);

// True when the session is registered, usable and signed in.
bool has_cloud_session(App& app);

// --- the session file ---

// The file's path; creates the data directory (private) when missing.
[[nodiscard]] Result<std::filesystem::path> membership_auth_path(const App& app);

// The session of the file and the credential store, or the empty session
// when the file is missing or unusable (an unusable file is set aside).
// Secrets that an older build left in the file are taken from there, moved
// into the credential store, and the file is written again without them.
MembershipAuth load_membership_auth(App& app);

// Writes the three secrets to the credential store (an empty one removes its
// item) and then the file, atomically and private. A secret that cannot be
// stored fails the save before the file changes, so the file never loses a
// secret that the store did not take. The in-memory session is not touched.
[[nodiscard]] Status save_membership_auth(App& app, const MembershipAuth& auth);

}  // namespace vb::membership

namespace vb::membership {

// membership_auth.json as stored, read strictly (json_file::read_record).
// A secret that an older build wrote into the file: present (a string) or
// absent. Null or any other type is refused like every other wrong value.
struct LegacySecret {
  std::optional<std::string> value;
};

struct SessionFile {
  std::string api_base;
  std::string email;
  LegacySecret password;
  LegacySecret token;
  LegacySecret refresh_token;
  bool hide_online_support_menu = false;

  static constexpr auto json_fields =
      std::make_tuple(json_read::field("api_base", &SessionFile::api_base, true),
                      json_read::field("email", &SessionFile::email, true),
                      json_read::field("password", &SessionFile::password, true),
                      json_read::field("token", &SessionFile::token, true),
                      json_read::field("refresh_token", &SessionFile::refresh_token, true),
                      json_read::field("hide_online_support_menu", &SessionFile::hide_online_support_menu, true));
};

}  // namespace vb::membership

namespace vb::json_read {
template <>
struct JsonReader<membership::LegacySecret> {
  static std::expected<membership::LegacySecret, std::string> read(const json& v) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    return membership::LegacySecret{v.get<std::string>()};
  }
};
}  // namespace vb::json_read
