#include "accounts/accounts_file.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "accounts/account_name.h"
#include "core/file_cache.h"
#include "core/fs.h"
#include "core/json_file.h"
#include "core/log.h"
#include "core/text.h"
#include "lib/app.h"
#include "lib/load_problems.h"
#include "secrets/file_secrets.h"

namespace vb::accounts {
namespace {

constexpr std::string_view kProxySecretService = "app.ombrelin.desktop.account-proxy";

json_write::ojson account_to_json(const Account& a) {
  using json_write::ojson;
  ojson out = ojson::object();
  out["id"] = a.id;
  out["name"] = a.name;
  if (a.profile_name) out["profile_name"] = *a.profile_name;
  out["order"] = a.order;
  out["store_uuid"] = a.store_uuid ? json_write::to_ojson(*a.store_uuid) : ojson(nullptr);
  out["seat_device_id"] = a.seat_device_id;
  out["notifications_enabled"] = a.notifications_enabled;
  if (a.fingerprint) out["fingerprint"] = fingerprint_to_json(*a.fingerprint);
  if (a.proxy) out["proxy"] = stored_form(*a.proxy);
  if (std::fabs(a.zoom - 1.0) >= 1e-9) out["zoom"] = a.zoom;
  return out;
}

// The account ids of the file on disk now (none when it cannot be read).
std::set<std::string> ids_on_disk(const std::filesystem::path& path) {
  std::set<std::string> ids;
  auto text = fs::read_file(path, json_file::kMaxFileBytes);
  if (!text) return ids;
  auto doc = json_file::parse_strict(*text);
  if (!doc || !doc->is_object()) return ids;
  const auto it = doc->find("accounts");
  if (it == doc->end() || !it->is_array()) return ids;
  for (const auto& a : *it)
    if (a.is_object() && a.contains("id") && a["id"].is_string()) ids.insert(a["id"].get<std::string>());
  return ids;
}

// Keys of an account read whole: without its id the account is not itself,
// and its proxy keeps its own rules.
constexpr std::string_view kWholeAccountKeys[] = {"id", "proxy"};

// The longest profile name the program keeps.
constexpr std::size_t kMaxProfileNameChars = 200;

// How the notice and the log name value |key| of account |id|.
std::string account_value_name(std::string_view id, std::string_view key) {
  return fmt::format("accounts[{}].{}", nlohmann::json(log::page_text(id, 40)).dump(-1, ' ', false,
                                                                                      nlohmann::json::error_handler_t::replace),
                     key);
}

// The file read account by account: a value of an account that its reader
// refuses reads as its default and is added to |unread|.
std::expected<AccountsFile, std::string> read_accounts_leniently(const nlohmann::json& v,
                                                                  std::vector<json_read::LeftOut>& unread) {
  if (!v.is_object()) return json_read::read<AccountsFile>(v);
  nlohmann::json rest = v;
  rest.erase("accounts");
  auto f = json_read::read_lenient<AccountsFile>(rest, unread);
  if (!f) return f;
  const auto list = v.find("accounts");
  if (list == v.end()) return f;
  if (!list->is_array()) return std::unexpected(json_read::invalid_type(*list, "a sequence"));
  f->accounts.clear();
  for (const auto& item : *list) {
    std::vector<json_read::LeftOut> own;
    auto a = json_read::read_lenient<Account>(item, own, kWholeAccountKeys);
    if (!a) return std::unexpected(std::move(a.error()));
    for (auto& u : own) unread.push_back(json_read::LeftOut{account_value_name(a->id, u.key), std::move(u.why)});
    f->accounts.push_back(std::move(*a));
  }
  return f;
}

std::uint64_t wall_clock_nanos() {
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

}  // namespace

std::vector<Account> default_account_list() {
  // The same every time (the fingerprint follows from the id), and every
  // read of the accounts file starts from it: built once.
  static const std::vector<Account> list = [] {
    Account a;
    a.id = std::string(kDefaultAccountId);
    a.name = "WhatsApp";
    a.order = 0;
    a.notifications_enabled = true;
    a.fingerprint = generate_fingerprint(kDefaultAccountId);
    a.zoom = 1.0;
    return std::vector<Account>{a};
  }();
  return list;
}

AccountsFile default_accounts_file() { return AccountsFile{}; }

secrets::SecretKey proxy_password_key(std::string_view account_id) {
  return secrets::SecretKey{std::string(kProxySecretService), std::string(account_id)};
}

Result<std::filesystem::path> accounts_file_path(const std::filesystem::path& data_dir) {
  return fs::data_file_path(data_dir, kAccountsFileName);
}

std::string accounts_file_text(const AccountsFile& file) {
  json_write::ojson out = json_write::ojson::object();
  out["accounts"] = json_write::ojson::array();
  for (const auto& a : file.accounts) out["accounts"].push_back(account_to_json(a));
  out["next_seq"] = file.next_seq;
  return json_write::pretty(out);
}

std::vector<std::string> leave_out_unusable_values(Account& a) {
  std::vector<std::string> keys;
  const auto leave_out = [&](std::string_view key, auto& member, auto value) {
    keys.push_back(account_value_name(a.id, key));
    member = std::move(value);
  };
  if (!validate_account_name(a.name)) leave_out("name", a.name, std::string(default_account_list().front().name));
  if (a.profile_name && (!text::is_valid_utf8(*a.profile_name) || text::has_control_character(*a.profile_name) ||
                         text::utf8_length(*a.profile_name) > kMaxProfileNameChars))
    leave_out("profile_name", a.profile_name, std::optional<std::string>());
  if (!std::isfinite(a.zoom) || a.zoom < kMinZoom || a.zoom > kMaxZoom) leave_out("zoom", a.zoom, 1.0);
  return keys;
}

AccountsFile read_accounts_file(const std::filesystem::path& data_dir, secrets::CredentialStore& store,
                                std::optional<json_file::Rejection>* set_aside, bool* store_answered,
                                std::optional<json_file::LeftOutValues>* left_out) {
  AccountsFile f;
  auto path = accounts_file_path(data_dir);
  if (!path) return f;
  auto lock = fs::lock_file(*path);
  std::vector<json_read::LeftOut> unread;
  const auto lenient = [&unread](const nlohmann::json& v) { return read_accounts_leniently(v, unread); };
  if (auto read = json_file::load_record_file<AccountsFile>(*path, "accounts", set_aside, lenient))
    f = std::move(*read);
  std::vector<std::string> keys;
  std::vector<std::string> why;
  for (const auto& u : unread) {
    keys.push_back(u.key);
    why.push_back(u.key + " could not be read (" + json_file::loggable_reason(Error{Errc::invalid, u.why}) +
                  "); read as its default");
  }
  for (auto& a : f.accounts) {
    for (auto& key : leave_out_unusable_values(a)) {
      if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;  // named already, as unreadable
      why.push_back(key + " cannot be used; read as its default");
      keys.push_back(std::move(key));
    }
  }
  if (!keys.empty()) {
    json_file::LeftOutValues out{keys, json_file::keep_file_as_it_was(*path, "accounts", why, accounts_file_text(f))};
    if (left_out) *left_out = std::move(out);
  }

  secrets::SecretMigration migration(store);
  for (auto& a : f.accounts)
    if (a.proxy) migration.take(proxy_password_key(a.id), a.proxy->password);
  migration.finish(*path, "accounts", [&] { return accounts_file_text(f); });
  if (store_answered) *store_answered = migration.store_answered();
  return f;
}

Status write_accounts_file(const std::filesystem::path& data_dir, secrets::CredentialStore& store,
                           const AccountsFile& file) {
  auto path = accounts_file_path(data_dir);
  if (!path) return fail(path.error());
  auto lock = fs::lock_file(*path);
  auto gone = ids_on_disk(*path);
  for (const auto& a : file.accounts) {
    gone.erase(a.id);
    const std::string wanted = a.proxy ? a.proxy->password : std::string();
    if (auto st = secrets::keep_secret(store, proxy_password_key(a.id), wanted); !st)
      return fail(Errc::unavailable,
                  fmt::format("the proxy password of account {} could not be saved: {}", a.id, st.error().message));
  }
  for (const auto& id : gone) (void)store.remove(proxy_password_key(id));
  return fs::write_file_atomic(*path, accounts_file_text(file));
}

AccountsFile load_accounts(App& app) { return *load_accounts_snapshot(app); }

std::shared_ptr<const AccountsFile> load_accounts_snapshot(App& app) {
  auto read = [&app]() -> std::pair<AccountsFile, bool> {
    std::optional<json_file::Rejection> set_aside;
    std::optional<json_file::LeftOutValues> left_out;
    bool answered = false;
    AccountsFile f = read_accounts_file(app.data_dir(), app.secrets(), &set_aside, &answered, &left_out);
    if (set_aside) remember_set_aside(app, DataFile::accounts, *set_aside);
    if (left_out) remember_left_out(app, DataFile::accounts, left_out->keys, left_out->kept);
    return {std::move(f), answered};
  };
  // The accounts file as last read, while it is unchanged. The file's stamp
  // tells whether the folder exists: reading makes it when it must.
  using Kept = fs::FileCache<AccountsFile>;
  return app.states().get_or_manage_new<Kept>()->get_shared(app.data_dir() / kAccountsFileName, read);
}

Status save_accounts(App& app, const AccountsFile& file) {
  return write_accounts_file(app.data_dir(), app.secrets(), file);
}

Result<AccountsFile> update_accounts(App& app, const std::function<Result<bool>(AccountsFile&)>& change) {
  auto path = accounts_file_path(app.data_dir());
  if (!path) return fail(path.error());
  auto lock = fs::lock_file(*path);
  AccountsFile f = load_accounts(app);
  auto changed = change(f);
  if (!changed) return fail(changed.error());
  if (*changed) {
    if (auto st = save_accounts(app, f); !st) return fail(st.error());
  }
  return f;
}

StoreUuid new_store_uuid() {
  // One process-wide counter keeps two calls in the same nanosecond apart.
  static std::atomic<std::uint64_t> counter{0};
  return store_uuid_from(counter.fetch_add(1), wall_clock_nanos());
}

StoreUuid store_uuid_from(std::uint64_t c, std::uint64_t t) {
  std::uint64_t first = std::rotl(t, 17) ^ (c * 0x9E3779B97F4A7C15ULL);
  first = (first & 0xFF0FFFFFFFFFFFFFULL) | 0x0040000000000000ULL;
  std::uint64_t second = std::rotl(c, 31) + t * 0xD6E8FEB86659FD93ULL;
  second = (second & ~0xC0ULL) | 0x80ULL;
  StoreUuid out{};
  for (int i = 0; i < 8; ++i) {
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(first >> (8 * i));
    out[static_cast<std::size_t>(8 + i)] = static_cast<std::uint8_t>(second >> (8 * i));
  }
  return out;
}

std::string new_device_id() {
  const auto b = new_store_uuid();
  std::string out;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", b[i]);
  }
  return out;
}

bool ensure_device_ids(std::vector<Account>& accounts) {
  bool changed = false;
  for (auto& a : accounts) {
    if (!text::trim(a.seat_device_id).empty()) continue;
    a.seat_device_id = new_device_id();
    changed = true;
  }
  return changed;
}

std::string account_id_or_default(const std::optional<std::string>& id) {
  return id ? *id : std::string(kDefaultAccountId);
}

void prepare_accounts_on_start(App& app) {
  auto r = update_accounts(app, [](AccountsFile& f) -> Result<bool> {
    if (f.accounts.empty()) return false;
    bool changed = false;
    for (auto& a : f.accounts) {
      if (a.id != kDefaultAccountId && !a.store_uuid) {
        a.store_uuid = new_store_uuid();
        changed = true;
      }
    }
    changed = ensure_device_ids(f.accounts) || changed;
    for (auto& a : f.accounts) changed = bring_fingerprint_up_to_date(a.fingerprint, a.id) || changed;
    return changed;
  });
  if (!r) log::write_log_line("accounts: the start-up pass could not save accounts.json: " + r.error().message);
}

Fingerprint ensure_account_fingerprint(App& app, const Account& account) {
  std::optional<Fingerprint> fp = account.fingerprint;
  if (!bring_fingerprint_up_to_date(fp, account.id)) return *fp;
  (void)update_accounts(app, [&](AccountsFile& f) -> Result<bool> {
    for (auto& a : f.accounts) {
      if (a.id != account.id) continue;
      a.fingerprint = fp;
      return true;
    }
    return false;
  });
  return *fp;
}

}  // namespace vb::accounts
