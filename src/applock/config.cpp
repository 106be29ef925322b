#include "applock/config.h"

#include "core/fs.h"
#include "core/json_file.h"
#include "core/json_write.h"
#include "lib/app.h"

namespace vb::applock {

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

Status save_app_lock_config(const App& app, const AppLockConfig& config) {
  auto path = app_lock_config_path(app);
  if (!path) return fail(std::move(path.error()));
  return json_file::save_pretty(*path, json_write::to_ojson(config));
}

}  // namespace vb::applock
