/*
 * Keeps the cloud session on disk in two halves, a JSON record and three credential-store items,
 * and joins them into one MembershipAuth. Loading reads the record first and then fills in each
 * secret; saving writes the secrets first and the record last. Both take the lock on the record's
 * path before touching either half. The remaining functions normalise the API base or read the
 * managed in-memory session, which loading and saving leave alone.
 */
#include "membership/session.h"

#include <array>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/json_file.h"
#include "core/json_write.h"
#include "core/log.h"
#include "core/text.h"
#include "lib/app.h"
#include "membership/cloud_api.h"
#include "secrets/credential_store.h"

namespace vb::membership {
namespace {


// The credential-store entries of the three secrets.
struct SecretSlot {
  const char* name;
  std::string MembershipAuth::*member;
  LegacySecret SessionFile::*legacy;
};
// Storing and loading both walk this table, so a further secret needs a row here, a larger array
// and a member in both structs. The names are the lookup keys in the credential store: a renamed
// one no longer finds the item saved before.
constexpr std::array<SecretSlot, 3> kSecrets = {{
    {"password", &MembershipAuth::password, &SessionFile::password},
    {"token", &MembershipAuth::token, &SessionFile::token},
    {"refresh_token", &MembershipAuth::refresh_token, &SessionFile::refresh_token},
}};

secrets::SecretKey secret_key(const SecretSlot& slot) { return {"vellumbrook.membership", slot.name}; }

Status write_session_file(const std::filesystem::path& file, const MembershipAuth& auth) {
  json_write::ojson doc = json_write::ojson::object();
  doc["api_base"] = auth.api_base;
  doc["email"] = auth.email;
  doc["hide_online_support_menu"] = auth.hide_online_support_menu;
  return json_file::save_pretty(file, doc);
}

Status store_secrets(App& app, const MembershipAuth& auth) {
  for (const auto& slot : kSecrets) {
    // The first failure ends the loop, and items stored before it stay as written: when token
    // fails, password has already been handled and refresh_token is untouched.
    if (auto stored = secrets::store_or_remove(app.secrets(), secret_key(slot), auth.*slot.member); !stored)
      return stored;
  }
  return {};
}

}  // namespace
}  // namespace vb::membership


namespace vb::membership {

MembershipAuth empty_session(const App& app) {
  MembershipAuth auth;
  auth.api_base = app.services().cloud_api_base;
  return auth;
}

std::string effective_api_base(std::string_view api_base, std::string_view default_origin) {
  api_base = text::trim(api_base);
  if (api_base.empty()) return std::string(default_origin);
  // Only the trimmed text decides: "///" leaves the empty text, not the default.
  while (api_base.ends_with('/')) api_base.remove_suffix(1);
  return std::string(api_base);
}

std::string effective_api_base(const App& app, std::string_view api_base) {
  return effective_api_base(api_base, app.services().cloud_api_base);
}

Result<std::string> checked_api_base(std::string_view text) {
  text = text::trim(text);
  while (text.ends_with('/')) text.remove_suffix(1);
  // Text such as "///" is empty by now, skips the address check and is answered as a success,
  // since the empty text stands for the built-in origin.
  if (!text.empty() && !cloud_url_allowed(text)) return fail(Errc::invalid, kInsecureApiBase);
  return std::string(text);
}

bool is_signed_in(const MembershipAuth& auth) { return !auth.token.empty() && !auth.email.empty(); }

MembershipStatus session_status(const App& app, const MembershipAuth& auth) {
  return MembershipStatus{is_signed_in(auth), auth.email, auth.hide_online_support_menu,
                          effective_api_base(app, auth.api_base)};
}

nlohmann::ordered_json status_json(const MembershipStatus& status) { return json_write::to_ojson(status); }

std::shared_ptr<MembershipState> membership_state(App& app) { return app.states().try_get<MembershipState>(); }

Result<MembershipAuth> snapshot_session(MembershipState& state) {
  return state.with([](MembershipAuth& auth) { return auth; });
}

bool has_cloud_session(App& app) {
  auto state = membership_state(app);
  if (!state) return false;
  return state->with([](MembershipAuth& auth) { return is_signed_in(auth); }).value_or(false);
}

Result<std::filesystem::path> membership_auth_path(const App& app) {
  if (auto made = fs::ensure_private_dir(app.data_dir()); !made) return fail(std::move(made.error()));
  return app.data_dir() / kSessionFile;
}

MembershipAuth load_membership_auth(App& app) {
  auto path = membership_auth_path(app);
  if (!path) return empty_session(app);
  // The secrets and the file change together: one save at a time.
  auto lock = fs::lock_file(*path);
  auto file = json_file::load_record_file<SessionFile>(*path, "membership");
  if (!file) return empty_session(app);

  MembershipAuth auth;
  auth.api_base = file->api_base;
  auth.email = file->email;
  auth.hide_online_support_menu = file->hide_online_support_menu;
  bool legacy = false;
  for (const auto& slot : kSecrets) {
    // A value in the file wins over the store, even an empty one: "token": "" sets legacy, and the
    // move below then removes the stored token.
    if (const auto& in_file = (*file).*slot.legacy; in_file.value) {
      auth.*slot.member = *in_file.value;
      legacy = true;
    } else if (auto stored = app.secrets().get(secret_key(slot)); stored && *stored) {
      // A missing item and a failed read both leave the member empty, so without its token the
      // session loads as signed out.
      auth.*slot.member = **stored;
    }
  }
  if (legacy) {
    // Move the secrets out of the file now rather than at the next save:
    // until then anyone who can read the file could act as the user.
    auto moved = store_secrets(app, auth);
    // The record is rewritten only after all three secrets are stored; if storing fails, the file
    // still holds them and the next load tries again. The lock is already held, so this does not
    // go through save_membership_auth.
    if (moved) moved = write_session_file(*path, auth);
    if (!moved)
      log::write_log_line(
          fmt::format("membership: could not move the session secrets out of {}: {}", kSessionFile,
                      moved.error().message));
  }
  return auth;
}

Status save_membership_auth(App& app, const MembershipAuth& auth) {
  auto path = membership_auth_path(app);
  if (!path) return fail(std::move(path.error()));
  auto lock = fs::lock_file(*path);
  if (auto stored = store_secrets(app, auth); !stored) return stored;
  return write_session_file(*path, auth);
}

}  // namespace vb::membership
