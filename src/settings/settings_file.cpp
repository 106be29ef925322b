#include "settings/settings_file.h"

#include <fmt/format.h>

#include "accounts/proxy.h"
#include "core/fs.h"
#include "core/json_file.h"
#include "lib/app.h"
#include "lib/log.h"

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

// Stores the secrets of |s|; an entry that already holds the value is left
// alone. An empty value deletes its entry, except that an unreachable store
// only fails the save when there is a secret to keep.
Status store_secrets(secrets::CredentialStore& store, const Settings& settings) {
  Settings s = settings;
  std::string proxy_password = s.proxy_custom ? s.proxy_custom->password : std::string();
  for (const auto& slot : secret_slots(s, proxy_password)) {
    const auto key = secret_key(slot.name);
    auto current = store.get(key);
    if (current && current->value_or("") == *slot.value) continue;
    Status st = current ? secrets::store_or_remove(store, key, *slot.value)
                        : Status(std::unexpected(current.error()));
    if (!st && !slot.value->empty())
      return fail(Errc::unavailable, fmt::format("the API keys and proxy passwords could not be saved: {}",
                                                 st.error().message));
  }
  return {};
}

void apply_fixes(Settings& s) {
  if (s.hotkey == "CmdOrCtrl+Shift+W") s.hotkey = "Alt+W";
  if (s.theme == Theme::dark) s.theme = Theme::system;
  s.ui_lang = ui_lang_code(s.ui_lang);
}

}  // namespace

secrets::SecretKey secret_key(std::string_view field) {
  return secrets::SecretKey{std::string(kSecretService), std::string(field)};
}

Result<std::filesystem::path> settings_file_path(const std::filesystem::path& data_dir) {
  if (auto st = fs::ensure_private_dir(data_dir); !st) return fail(st.error());
  return data_dir / kSettingsFileName;
}

std::string settings_file_text(const Settings& settings) {
  return json_write::pretty(settings_to_json(settings, /*with_secrets=*/false));
}

Settings read_settings_file(const std::filesystem::path& data_dir, secrets::CredentialStore& store) {
  Settings s;
  std::optional<std::filesystem::path> path;
  if (auto p = settings_file_path(data_dir)) path = *p;
  auto lock = path ? fs::lock_file(*path) : fs::FileLock();
  if (path) {
    if (auto read = json_file::load_record_file<Settings>(*path, "settings")) s = std::move(*read);
  }

  std::string proxy_password = s.proxy_custom ? s.proxy_custom->password : std::string();
  bool found_in_file = false, moved = true;
  for (const auto& slot : secret_slots(s, proxy_password)) {
    const auto key = secret_key(slot.name);
    if (!slot.value->empty()) {
      // An older file: the value moves into the credential store.
      found_in_file = true;
      if (!store.set(key, *slot.value)) moved = false;
    } else if (slot.name != kProxyPasswordField || s.proxy_custom) {
      if (auto stored = store.get(key); stored && *stored) *slot.value = **stored;
    }
  }
  if (s.proxy_custom) s.proxy_custom->password = proxy_password;

  if (found_in_file && path) {
    if (!moved) {
      log::write_log_line("settings: secrets found in settings.json could not be moved to the system keyring; "
                          "the file keeps them for now");
    } else if (auto st = fs::write_file_atomic(*path, settings_file_text(s)); !st) {
      log::write_log_line("settings: settings.json could not be rewritten without its secrets: " +
                          st.error().message);
    }
  }
  apply_fixes(s);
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

Settings load_settings(App& app) {
  Settings s = read_settings_file(app.data_dir(), app.secrets());
  accounts::refresh_app_proxy(app, s);
  return s;
}

Status save_settings(App& app, const Settings& settings) {
  if (auto st = write_settings_file(app.data_dir(), app.secrets(), settings); !st) return st;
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
