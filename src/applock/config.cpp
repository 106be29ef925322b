/*
 * Turns the app-lock record into JSON text and back, and keeps it in the data directory. Two
 * readers share one path and one format: load_app_lock_config flattens every failure to the
 * default record, while read_app_lock_record reports a damaged file and tries to save its password
 * hash. Both get the path from app_lock_config_path, which creates the directory first.
 */
#include "applock/config.h"

#include <regex>

#include "core/fs.h"
#include "core/json_file.h"
#include "core/json_write.h"
#include "lib/app.h"

namespace vb::applock {
namespace {
// A record is a few hundred bytes; a larger file is not one.
constexpr std::size_t kMaxRecordBytes = 64 * 1024;
}  // namespace

Result<AppLockConfig> parse_app_lock_config(std::string_view text) {
  return json_file::read_record<AppLockConfig>(text);
}

std::string app_lock_config_text(const AppLockConfig& config) {
  return json_write::pretty(json_write::to_ojson(config));
}

Result<std::filesystem::path> app_lock_config_path(const App& app) {
  if (auto made = fs::ensure_private_dir(app.data_dir()); !made) return fail(std::move(made.error()));
  return app.data_dir() / kAppLockFile;
}

AppLockConfig load_app_lock_config(const App& app) {
  auto path = app_lock_config_path(app);
  if (!path) return AppLockConfig{};
  return json_file::load_record_file<AppLockConfig>(*path, "app-lock").value_or(AppLockConfig{});
}

LockRecordRead read_app_lock_record(const App& app) {
  LockRecordRead out;
  auto path = app_lock_config_path(app);
  if (!path) return out;
  // Taken before the read and held until the file is set aside, so the text judged and the file
  // rejected stay the same one for writers using this lock.
  auto lock = fs::lock_file(*path);
  auto text = fs::read_file(*path, kMaxRecordBytes);
  if (!text) {
    // A missing file is no damage: the default record stands. Other read errors leave no text to
    // search, so recovered_phc stays empty.
    if (text.error().code == Errc::not_found) return out;
    out.damaged = true;
    out.rejection = json_file::reject_file(*path, "app-lock", json_file::read_failure(*path, text.error()));
    return out;
  }
  auto record = parse_app_lock_config(*text);
  if (record) {
    out.config = std::move(*record);
    return out;
  }
  out.damaged = true;
  out.recovered_phc = recover_password_phc(*text);
  out.rejection = json_file::reject_file(*path, "app-lock", record.error());
  return out;
}

std::optional<std::string> recover_password_phc(std::string_view text) {
  // A PHC string holds only base64 characters, "$", "=", "," and letters.
  static const std::regex key(R"re("password_phc"\s*:\s*"(\$argon2(?:id|i|d)\$[A-Za-z0-9+/=,$]{1,400})")re");
  // Checks only the rough shape; verify_lock_password parses the string strictly later.
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_search(text.begin(), text.end(), m, key)) return std::nullopt;
  return m[1].str();
}

Status save_app_lock_config(const App& app, const AppLockConfig& config) {
  auto path = app_lock_config_path(app);
  if (!path) return fail(std::move(path.error()));
  return json_file::save_pretty(*path, json_write::to_ojson(config));
}

}  // namespace vb::applock
