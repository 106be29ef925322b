#pragma once
// The app-lock commands of the settings window's security panel and of the
// lock window: status, first password, change, removal, triggers, biometric
// switch, lock now, the two unlocks and the reset. All run in the
// dispatcher on the main thread; a password check or a new hash costs one
// Argon2 computation there.

namespace vb::commands {
class CommandTable;
}

namespace vb::applock {

// The error texts the pages show as they are.
inline constexpr const char* kAlreadyEnabled = "app lock is already enabled";
inline constexpr const char* kPasswordsDiffer = "passwords do not match";
inline constexpr const char* kPasswordTooShort = "password must be at least 4 characters";
inline constexpr const char* kNotEnabled = "app lock is not enabled";
inline constexpr const char* kCurrentIncorrect = "current password is incorrect";
inline constexpr const char* kSetPasswordFirst = "set an app-lock password first";
inline constexpr const char* kBiometricTestFailed = "biometric test did not succeed";
inline constexpr const char* kBiometricNotEnabled = "biometric unlock is not enabled";
// Answered to the lock window while the app is locked on a record that could
// not be read and held no password hash: only the reset ends that lock.
inline constexpr const char* kRecordDamaged = "the app-lock record was damaged; reset the app to continue";

void add_app_lock_commands(commands::CommandTable& table);

}  // namespace vb::applock
