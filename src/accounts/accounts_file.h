#pragma once
// accounts.json: the list of messaging accounts and the counter that numbers
// new ones. There is no copy in memory: every user loads the file, changes
// what it needs and saves it whole, under the file's lock (update_accounts).
// Any thread.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounts/fingerprint.h"
#include "accounts/proxy_endpoint.h"
#include "core/json_file.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/result.h"
#include "secrets/credential_store.h"

namespace vb {
class App;
}

namespace vb::accounts {

inline constexpr const char* kAccountsFileName = "accounts.json";
inline constexpr std::string_view kDefaultAccountId = "default";

// The identifier of an account's private website data store: 16 bytes that
// form a version-4 UUID.
using StoreUuid = std::array<std::uint8_t, 16>;

struct Account {
  std::string id;
  std::string name;
  std::optional<std::string> profile_name;
  std::uint32_t order = 0;
  std::optional<StoreUuid> store_uuid;
  std::string seat_device_id;
  bool notifications_enabled = true;
  std::optional<Fingerprint> fingerprint;
  std::optional<ProxyEndpoint> proxy;  // its password is a secret
  double zoom = 1.0;

  friend bool operator==(const Account&, const Account&) = default;
  static constexpr bool json_array_form = true;
  static constexpr auto json_fields = std::make_tuple(
      json_read::field("id", &Account::id), json_read::field("name", &Account::name),
      json_read::field("profile_name", &Account::profile_name), json_read::field("order", &Account::order),
      json_read::field("store_uuid", &Account::store_uuid),
      json_read::field("seat_device_id", &Account::seat_device_id, true),
      json_read::field("notifications_enabled", &Account::notifications_enabled, true),
      json_read::field("fingerprint", &Account::fingerprint), json_read::field("proxy", &Account::proxy),
      json_read::field("zoom", &Account::zoom, true));
};

// The account list of the default file: the account "default".
std::vector<Account> default_account_list();

struct AccountsFile {
  std::vector<Account> accounts = default_account_list();
  std::uint32_t next_seq = 1;

  friend bool operator==(const AccountsFile&, const AccountsFile&) = default;
  static constexpr bool json_array_form = true;
  static constexpr auto json_fields = std::make_tuple(json_read::field("accounts", &AccountsFile::accounts, true),
                                                      json_read::field("next_seq", &AccountsFile::next_seq, true));
};

AccountsFile default_accounts_file();

// Where an account's proxy password lives in the credential store.
secrets::SecretKey proxy_password_key(std::string_view account_id);

// The application data directory (created, mode 0700) joined with
// "accounts.json".
[[nodiscard]] Result<std::filesystem::path> accounts_file_path(const std::filesystem::path& data_dir);

// The file text of the accounts (pretty layout, no passwords, no final line
// feed).
std::string accounts_file_text(const AccountsFile& file);

// Reads the file; never fails. Missing: the default file. Unreadable or
// invalid (anywhere): the default file, and the rejected file is set aside
// (logged) so that no later save replaces it. Proxy passwords: one found in
// the file moves into |store| and the file is rewritten without it at once;
// the others come from |store|. |set_aside|, when given, receives how the
// file was set aside (and is left alone otherwise); |store_answered|, when
// given, whether |store| answered every lookup.
// A value of an account that cannot be used (of the wrong type, or refused
// by leave_out_unusable_values) costs only that value, which reads as its
// default: the file as it was is set aside, the list without those values
// written in its place, and |left_out|, when given, receives their names
// ("accounts[\"<id>\"].<key>"; left alone when there are none). An account
// without a readable id or proxy still sets the whole file aside.
[[nodiscard]] AccountsFile read_accounts_file(const std::filesystem::path& data_dir, secrets::CredentialStore& store,
                                              std::optional<json_file::Rejection>* set_aside = nullptr,
                                              bool* store_answered = nullptr,
                                              std::optional<json_file::LeftOutValues>* left_out = nullptr);

// The page zoom an account keeps.
inline constexpr double kMinZoom = 0.25;
inline constexpr double kMaxZoom = 5.0;

// Sets each value of |a| the program cannot use to its default: a name
// validate_account_name refuses, a profile name of control characters or
// over 200 characters, a zoom outside kMinZoom..kMaxZoom.
// Answers their names.
std::vector<std::string> leave_out_unusable_values(Account& a);

// Writes the whole file atomically; the proxy passwords go to |store| first
// (an account without a proxy, or no longer in the list, loses its entry). A
// password that cannot be stored fails the save and nothing is written.
[[nodiscard]] Status write_accounts_file(const std::filesystem::path& data_dir, secrets::CredentialStore& store,
                                         const AccountsFile& file);

// read_accounts_file of the application's data directory; a file set aside
// is remembered (lib/load_problems.h) until the user dismisses its notice.
// The file read is kept until it changes on disk (or the credential store
// did not answer).
[[nodiscard]] AccountsFile load_accounts(App& app);
// load_accounts without the copy: the kept file itself, shared and never
// changed.
[[nodiscard]] std::shared_ptr<const AccountsFile> load_accounts_snapshot(App& app);
[[nodiscard]] Status save_accounts(App& app, const AccountsFile& file);

// One load-change-save cycle under the file's lock. |change| answers whether
// it changed anything (false: nothing is saved) or an error (nothing saved).
[[nodiscard]] Result<AccountsFile> update_accounts(App& app,
                                                   const std::function<Result<bool>(AccountsFile&)>& change);

// A new data-store identifier from a process-wide counter and the clock:
// version 4, RFC 4122 variant; no two in one process are equal.
StoreUuid new_store_uuid();
// The identifier of counter value |c| at wall-clock time |t| (nanoseconds
// since the epoch): the mixing step of new_store_uuid.
StoreUuid store_uuid_from(std::uint64_t c, std::uint64_t t);

// A new device id: the bytes of new_store_uuid as lower-case 8-4-4-4-12 text.
std::string new_device_id();

// Gives every account whose seat_device_id is blank a new_device_id;
// answers whether any changed.
bool ensure_device_ids(std::vector<Account>& accounts);

// The given id, or "default".
std::string account_id_or_default(const std::optional<std::string>& id);

// The start-up pass: data-store ids for every account but "default", device
// ids, fingerprints brought up to date; saved once when anything changed
// (never for an empty list; a save error is logged).
void prepare_accounts_on_start(App& app);

// The account's fingerprint brought up to date; when it changed, the file is
// loaded afresh and the account with that id (if still there) gets it and is
// saved (a save error is ignored).
Fingerprint ensure_account_fingerprint(App& app, const Account& account);

}  // namespace vb::accounts
