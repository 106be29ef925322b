#pragma once
// The app-lock record, app-lock.json in the application data directory,
// read and written whole. The running program holds its own record of the
// run (lock_record, lock/lock_state.h) and changes the file only through
// it; the file is what the next start reads. Any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>

#include "core/json_file.h"
#include "core/json_read.h"
#include "core/result.h"

namespace vb {
class App;
}

namespace vb::applock {

inline constexpr const char* kAppLockFile = "app-lock.json";

struct AppLockConfig {
  bool enabled = false;
  // The lock password as an Argon2 PHC string (password.h).
  std::optional<std::string> password_phc;
  bool biometric_enabled = false;
  bool lock_on_launch = true;
  bool lock_on_hide = false;
  // Seconds of system idle time after which the app locks; 0: never.
  std::uint32_t idle_secs = 0;

  // The lock is on: switched on and holding a password hash.
  [[nodiscard]] bool is_on() const { return enabled && password_phc.has_value(); }

  friend bool operator==(const AppLockConfig&, const AppLockConfig&) = default;

  // File order; every key may be missing (it keeps its default).
  static constexpr auto json_fields = std::make_tuple(
      json_read::field("enabled", &AppLockConfig::enabled, true),
      json_read::field("password_phc", &AppLockConfig::password_phc),
      json_read::field("biometric_enabled", &AppLockConfig::biometric_enabled, true),
      json_read::field("lock_on_launch", &AppLockConfig::lock_on_launch, true),
      json_read::field("lock_on_hide", &AppLockConfig::lock_on_hide, true),
      json_read::field("idle_secs", &AppLockConfig::idle_secs, true));
};

// The record read from |text|: one JSON object; a key given twice, a value
// of the wrong type (idle_secs only as an integer from 0 to 2^32-1) or text
// after the object rejects the whole text. Unknown keys are skipped.
[[nodiscard]] Result<AppLockConfig> parse_app_lock_config(std::string_view text);

// The saved text: two-space pretty JSON in field order, password_phc null
// when absent, no line feed at the end.
[[nodiscard]] std::string app_lock_config_text(const AppLockConfig& config);

// The file's path; creates the data directory (private) when missing.
[[nodiscard]] Result<std::filesystem::path> app_lock_config_path(const App& app);

// The record, or the default record (lock off) for a missing or unusable
// file. A file that could not be read is set aside. Never fails.
[[nodiscard]] AppLockConfig load_app_lock_config(const App& app);

// What start-up learns from the file: the record, and whether a file was
// there that could not be read. Such a file is set aside (as the loader
// does), but the app must not come up unlocked because of it: the caller
// starts locked and unlocks against |recovered_phc|, the hash found in the
// damaged text, or offers only the reset when there is none.
struct LockRecordRead {
  AppLockConfig config;
  bool damaged = false;
  std::optional<std::string> recovered_phc;
  // How the damaged file was set aside.
  std::optional<json_file::Rejection> rejection;
};
[[nodiscard]] LockRecordRead read_app_lock_record(const App& app);

// The password hash of a damaged record's text, found without the strict
// rules: the first "password_phc" string holding an Argon2 PHC text,
// whatever else is wrong with the text. None when there is no such string.
[[nodiscard]] std::optional<std::string> recover_password_phc(std::string_view text);

// Replaces the file with |config| (atomically, mode 0600).
[[nodiscard]] Status save_app_lock_config(const App& app, const AppLockConfig& config);

}  // namespace vb::applock
