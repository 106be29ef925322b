#include "settings/settings_file.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include <fmt/format.h>

#include "accounts/proxy.h"
#include "core/file_cache.h"
#include "core/fs.h"
#include "core/json_file.h"
#include "core/log.h"
#include "lib/app.h"
#include "lib/load_problems.h"
#include "secrets/file_secrets.h"
#include "settings/settings_values.h"

namespace vb::settings {
namespace {

constexpr std::string_view kSecretService = "app.ombrelin.desktop.settings";
constexpr std::string_view kProxyPasswordField = "proxy_custom.password";

// The secrets of the record, by their credential-store names.
struct SecretSlot {
  std::string_view name;
  std::string* value;
};
std::vector<SecretSlot> secret_slots(Settings& s, std::string& proxy_password) {
  return {{"deepl_api_key", &s.deepl_api_key},
          {"chatgpt_api_key", &s.chatgpt_api_key},
          {"openai_custom_api_key", &s.openai_custom_api_key},
          {"deepseek_custom_api_key", &s.deepseek_custom_api_key},
          {kProxyPasswordField, &proxy_password}};
}

// Keeps the credential store in step with the record's secrets.
Status store_secrets(secrets::CredentialStore& store, const Settings& settings) {
  Settings s = settings;
  std::string proxy_password = s.proxy_custom ? s.proxy_custom->password : std::string();
  for (const auto& slot : secret_slots(s, proxy_password)) {
    if (auto st = secrets::keep_secret(store, secret_key(slot.name), *slot.value); !st)
      return fail(Errc::unavailable,
                  fmt::format("the API keys and proxy passwords could not be saved: {}", st.error().message));
  }
  return {};
}

// Keys read whole: the program-wide proxy keeps its own rules.
constexpr std::string_view kWholeKeys[] = {"proxy_mode", "proxy_custom"};

void apply_fixes(Settings& s) {
  if (s.hotkey == "CmdOrCtrl+Shift+W") s.hotkey = "Alt+W";
  if (s.theme == Theme::dark) s.theme = Theme::system;
  s.ui_lang = ui_lang_code(s.ui_lang);
}

// The record as last read or written, while settings.json is unchanged,
// and how many times the file was read.
struct KeptSettings {
  fs::FileCache<Settings> cache;
  std::atomic<std::uint64_t> reads{0};
};

std::shared_ptr<KeptSettings> kept_file(App& app) {
  return app.states().get_or_manage_new<KeptSettings>();
}

// What read_settings_file makes of the file a save writes for |s|.
Settings as_read_back(Settings s) {
  apply_fixes(s);
  for (const auto& line : reset_unreadable_languages(s)) log::write_log_line("settings: " + line);
  return s;
}

}  // namespace

secrets::SecretKey secret_key(std::string_view field) {
  return secrets::SecretKey{std::string(kSecretService), std::string(field)};
}

Result<std::filesystem::path> settings_file_path(const std::filesystem::path& data_dir) {
  return fs::data_file_path(data_dir, kSettingsFileName);
}

std::string settings_file_text(const Settings& settings) {
  return json_write::pretty(settings_to_json(settings, /*with_secrets=*/false));
}

Settings read_settings_file(const std::filesystem::path& data_dir, secrets::CredentialStore& store,
                            std::optional<json_file::Rejection>* set_aside, bool* store_answered,
                            std::string_view new_ui_lang, std::optional<json_file::LeftOutValues>* left_out) {
  Settings s;
  s.ui_lang = new_ui_lang;
  s.translate_target_lang = translate_lang_for_ui(new_ui_lang);
  std::optional<std::filesystem::path> path;
  if (auto p = settings_file_path(data_dir)) path = *p;
  auto lock = path ? fs::lock_file(*path) : fs::FileLock();
  // Why each value left out was, for the log (never the value: it may be a
  // misplaced secret).
  std::vector<std::string> why;
  std::vector<std::string> keys;
  if (path) {
    std::vector<json_read::LeftOut> unread;
    const auto lenient = [&unread](const nlohmann::json& v) {
      return json_read::read_lenient<Settings>(v, unread, kWholeKeys);
    };
    if (auto read = json_file::load_record_file<Settings>(*path, "settings", set_aside, lenient)) s = std::move(*read);
    for (const auto& u : unread) {
      keys.push_back(u.key);
      why.push_back(u.key + " could not be read (" + json_file::loggable_reason(Error{Errc::invalid, u.why}) +
                    "); read as its default");
      // A language left out reads as a new record's.
      if (u.key == "ui_lang") s.ui_lang = new_ui_lang;
    }
    for (const auto& u : unread)
      if (u.key == "translate_target_lang") s.translate_target_lang = translate_lang_for_ui(s.ui_lang);
  }

  std::string proxy_password = s.proxy_custom ? s.proxy_custom->password : std::string();
  secrets::SecretMigration migration(store);
  for (const auto& slot : secret_slots(s, proxy_password)) {
    // Without a custom proxy there is no password to complete.
    if (slot.name != kProxyPasswordField || s.proxy_custom) migration.take(secret_key(slot.name), *slot.value);
  }
  if (s.proxy_custom) s.proxy_custom->password = proxy_password;
  if (path) migration.finish(*path, "settings", [&] { return settings_file_text(s); });
  if (store_answered) *store_answered = migration.store_answered();
  apply_fixes(s);
  // A value an older version let through, or a hand edit, must not stop the
  // program or cost the rest of the record: the key reads as unset.
  for (auto& line : reset_unreadable_languages(s)) {
    keys.push_back(line.substr(0, line.find(' ')));
    why.push_back(std::move(line));
  }
  for (auto& key : leave_out_unusable_values(s, now_epoch_secs())) {
    why.push_back(key + " cannot be used; read as its default");
    keys.push_back(std::move(key));
  }
  if (!keys.empty() && path) {
    json_file::LeftOutValues out{keys, json_file::keep_file_as_it_was(*path, "settings", why, settings_file_text(s))};
    // A secret left out goes from the credential store too, or it would be
    // read again at the next start (only from a store that answered: one
    // that did not gave blanks, which must not replace what it holds).
    const auto secret_left_out = std::any_of(keys.begin(), keys.end(), [](const std::string& k) {
      return k.ends_with("_api_key");
    });
    if (out.kept.copy && secret_left_out && migration.store_answered()) {
      if (auto st = store_secrets(store, s); !st) log::write_log_line("settings: " + st.error().message);
    }
    if (left_out) *left_out = std::move(out);
  }
  return s;
}

Status write_settings_file(const std::filesystem::path& data_dir, secrets::CredentialStore& store,
                           const Settings& settings) {
  auto path = settings_file_path(data_dir);
  if (!path) return fail(path.error());
  auto lock = fs::lock_file(*path);
  if (auto st = store_secrets(store, settings); !st) return st;
  return fs::write_file_atomic(*path, settings_file_text(settings));
}

std::shared_ptr<const Settings> load_settings_snapshot(App& app) {
  const auto kept = kept_file(app);
  auto read = [&app, &kept]() -> std::pair<Settings, bool> {
    std::optional<json_file::Rejection> set_aside;
    std::optional<json_file::LeftOutValues> left_out;
    bool answered = false;
    kept->reads.fetch_add(1);
    Settings s = read_settings_file(app.data_dir(), app.secrets(), &set_aside, &answered, app.new_settings_ui_lang(),
                                    &left_out);
    if (set_aside) remember_set_aside(app, DataFile::settings, *set_aside);
    if (left_out) remember_left_out(app, DataFile::settings, left_out->keys, left_out->kept);
    return {std::move(s), answered};
  };
  const auto file = app.data_dir() / kSettingsFileName;
  std::shared_ptr<const Settings> s;
  // While another thread writes the record (a page's saves on the writer's
  // worker), the record is still the one before that write: a reader gets
  // it at once rather than wait for the write's disk.
  if (!fs::try_lock_file(file).owns_lock()) s = kept->cache.kept();
  // The file's stamp tells whether the folder exists: reading makes it
  // when it must, so a call while the file is unchanged costs one stat.
  if (!s) s = kept->cache.get_shared(file, read);
  accounts::refresh_app_proxy(app, *s);
  return s;
}

Settings load_settings(App& app) { return *load_settings_snapshot(app); }

std::uint64_t settings_file_reads(App& app) { return kept_file(app)->reads.load(); }

Status save_settings(App& app, const Settings& settings) {
  auto path = settings_file_path(app.data_dir());
  if (!path) return fail(path.error());
  {
    // Held until the record is kept, so that no other write comes between.
    auto lock = fs::lock_file(*path);
    if (auto st = write_settings_file(app.data_dir(), app.secrets(), settings); !st) return st;
    kept_file(app)->cache.put(*path, as_read_back(settings));
  }
  accounts::refresh_app_proxy(app, settings);
  return {};
}

Result<Settings> update_settings(App& app, const std::function<Status(Settings&)>& change) {
  auto path = settings_file_path(app.data_dir());
  if (!path) return fail(path.error());
  auto lock = fs::lock_file(*path);
  Settings s = load_settings(app);
  if (auto st = change(s); !st) return fail(st.error());
  if (auto st = save_settings(app, s); !st) return fail(st.error());
  return s;
}

}  // namespace vb::settings
