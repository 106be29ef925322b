#include "applock/commands.h"

#include "applock/biometric.h"
#include "applock/config.h"
#include "applock/password.h"
#include "commands/command.h"
#include "core/fs.h"
#include "core/text.h"
#include "lib/app.h"
#include "lib/labels.h"
#include "lock/lock_actions.h"
#include "lock/lock_state.h"
#include "settings/settings.h"
#include "settings/settings_file.h"
#include "windows/window_events.h"

namespace vb::applock {
namespace {

using commands::Call;
using commands::Caller;
using commands::NoArgs;
using commands::Reply;
using commands::sync_command;
using json = nlohmann::json;
namespace rules = commands::rules;

constexpr std::size_t kMinPasswordChars = 4;

// The unlock and reset commands answer the lock window alone.
bool lock_window(const Caller& caller) { return caller.webview_label == kLockLabel; }

struct NewPasswordArgs {
  std::string new_password;
  std::string confirm;
  static constexpr auto json_fields = std::make_tuple(json_read::field("new", &NewPasswordArgs::new_password),
                                                      json_read::field("confirm", &NewPasswordArgs::confirm));
};

struct ChangePasswordArgs {
  std::string current;
  std::string new_password;
  std::string confirm;
  static constexpr auto json_fields = std::make_tuple(json_read::field("current", &ChangePasswordArgs::current),
                                                      json_read::field("new", &ChangePasswordArgs::new_password),
                                                      json_read::field("confirm", &ChangePasswordArgs::confirm));
};

struct CurrentArgs {
  std::string current;
  static constexpr auto json_fields = std::make_tuple(json_read::field("current", &CurrentArgs::current));
};

struct OptionsArgs {
  bool lock_on_launch = true;
  bool lock_on_hide = false;
  std::uint32_t idle_secs = 0;
  static constexpr auto json_fields = std::make_tuple(json_read::field("lockOnLaunch", &OptionsArgs::lock_on_launch),
                                                      json_read::field("lockOnHide", &OptionsArgs::lock_on_hide),
                                                      json_read::field("idleSecs", &OptionsArgs::idle_secs));
};

struct EnabledArgs {
  bool enabled = false;
  static constexpr auto json_fields = std::make_tuple(json_read::field("enabled", &EnabledArgs::enabled));
};

struct PasswordArgs {
  std::string password;
  static constexpr auto json_fields = std::make_tuple(json_read::field("password", &PasswordArgs::password));
};

bool english(App& app) { return settings::ui_lang_code(settings::load_settings(app).ui_lang) == "en"; }

void rebuild_tray_menu(App& app) {
  if (app.hooks().rebuild_tray_menu) app.hooks().rebuild_tray_menu(app);
}

// Mismatch first, then the length in characters (Unicode scalar values).
Status check_new_password(const std::string& password, const std::string& confirm) {
  if (password != confirm) return fail(Errc::invalid, kPasswordsDiffer);
  if (text::utf8_length(password) < kMinPasswordChars) return fail(Errc::invalid, kPasswordTooShort);
  return {};
}

std::shared_ptr<AppLockState> lock_state(App& app) { return app.states().try_get<AppLockState>(); }

// The lock's commands never read the file: it may have been removed,
// damaged or replaced since the program last wrote it, and none of that may
// open the lock, change how it opens or whether one is set. While locked
// they read the record the lock engaged with; unlocked, the record of the
// run (lock_record). |held| is none while locked without a record to hold.
struct LockView {
  bool locked = false;
  std::optional<EngagedLock> held;
  AppLockConfig config;
};

LockView view_lock(App& app) {
  LockView out;
  out.locked = !is_app_unlocked(app);
  if (!out.locked) {
    out.config = lock_record(app);
    return out;
  }
  out.held = engaged_lock(app);
  if (out.held) out.config = out.held->record;
  return out;
}

// The lock's password, or the refusal of a lock that holds none: only the
// reset ends that one.
Result<std::string> held_password(const LockView& view) {
  if (!view.held || !view.held->record_holds_password()) return fail(Errc::denied, kRecordDamaged);
  return *view.held->record.password_phc;
}

// After an unlock proven against the record the lock held: the file holds
// that record again when it was removed, damaged or replaced meanwhile, so
// the next start locks as this one did.
Status keep_held_record(App& app, const EngagedLock& held) {
  auto path = app_lock_config_path(app);
  if (!path) return fail(std::move(path.error()));
  auto lock = fs::lock_file(*path);
  if (load_app_lock_config(app) == held.record) return {};
  return save_lock_record(app, held.record);
}

Result<Reply> get_lock_status(Call& call, NoArgs&) {
  const auto view = view_lock(call.app);
  const auto& config = view.config;
  const bool available = biometrics_available(call.app);
  const auto ui_lang = settings::ui_lang_code(settings::load_settings(call.app).ui_lang);
  Reply out = Reply::object();
  out["enabled"] = config.is_on();
  out["biometric_available"] = available;
  out["biometric_enabled"] = available && config.biometric_enabled;
  out["biometric_label"] = "Touch ID";
  out["lock_on_launch"] = config.lock_on_launch;
  out["lock_on_hide"] = config.lock_on_hide;
  out["idle_secs"] = config.idle_secs;
  out["ui_lang"] = ui_lang;
  // The record could not be read. The lock window still offers the password
  // when its hash was recovered; without one it offers only the reset.
  const bool password = view.held && view.held->record_holds_password();
  out["record_damaged"] = view.locked && (!password || view.held->damaged);
  out["password_recovered"] = view.locked && password && view.held->damaged;
  // The copies of unreadable data files kept beside them, which a reset
  // removes with the rest: the lock window's reset question names them.
  if (lock_window(call.caller)) out["set_aside_copies"] = fs::set_aside_copies(call.app.data_dir());
  // What this desktop offers: the settings panels say when the idle lock,
  // the global shortcut or hiding to the tray cannot work here.
  const auto idle = call.app.host().system_idle_ms();
  out["idle_lock_available"] = idle || idle.error().code != Errc::unavailable;
  out["global_shortcut_available"] = call.app.host().global_shortcuts_available();
  out["tray_available"] = call.app.host().tray_host_present();
  return out;
}

Result<json> set_app_lock_password(Call& call, NewPasswordArgs& args) {
  if (auto st = ensure_unlocked(call.app); !st) return fail(st.error());
  auto config = lock_record(call.app);
  if (config.is_on()) return fail(Errc::exists, kAlreadyEnabled);
  if (auto st = check_new_password(args.new_password, args.confirm); !st) return fail(st.error());
  auto phc = hash_lock_password(args.new_password);
  if (!phc) return fail(phc.error());
  config.password_phc = std::move(*phc);
  config.enabled = true;
  if (auto st = save_lock_record(call.app, config); !st) return fail(st.error());
  rebuild_tray_menu(call.app);
  return nullptr;
}

Result<json> change_app_lock_password(Call& call, ChangePasswordArgs& args) {
  if (auto st = ensure_unlocked(call.app); !st) return fail(st.error());
  auto config = lock_record(call.app);
  if (!config.password_phc) return fail(Errc::invalid, kNotEnabled);
  if (!verify_lock_password(args.current, *config.password_phc)) return fail(Errc::denied, kCurrentIncorrect);
  if (auto st = check_new_password(args.new_password, args.confirm); !st) return fail(st.error());
  auto phc = hash_lock_password(args.new_password);
  if (!phc) return fail(phc.error());
  config.password_phc = std::move(*phc);
  if (auto st = save_lock_record(call.app, config); !st) return fail(st.error());
  return nullptr;
}

Result<json> disable_app_lock(Call& call, CurrentArgs& args) {
  if (auto st = ensure_unlocked(call.app); !st) return fail(st.error());
  const auto config = lock_record(call.app);
  if (!config.password_phc) return fail(Errc::invalid, kNotEnabled);
  if (!verify_lock_password(args.current, *config.password_phc)) return fail(Errc::denied, kCurrentIncorrect);
  if (auto st = save_lock_record(call.app, AppLockConfig{}); !st) return fail(st.error());
  rebuild_tray_menu(call.app);
  return nullptr;
}

Result<json> set_app_lock_options(Call& call, OptionsArgs& args) {
  if (auto st = ensure_unlocked(call.app); !st) return fail(st.error());
  auto config = lock_record(call.app);
  config.lock_on_launch = args.lock_on_launch;
  config.lock_on_hide = args.lock_on_hide;
  config.idle_secs = args.idle_secs;
  if (auto st = save_lock_record(call.app, config); !st) return fail(st.error());
  return nullptr;
}

Result<json> set_biometric_enabled(Call& call, EnabledArgs& args) {
  if (auto st = ensure_unlocked(call.app); !st) return fail(st.error());
  auto config = lock_record(call.app);
  if (args.enabled) {
    if (!config.is_on()) return fail(Errc::invalid, kSetPasswordFirst);
    if (!biometrics_available(call.app)) return fail(Errc::unavailable, kBiometricUnavailable);
    auto ok = prompt_biometric(call.app, english(call.app) ? "Enable biometric unlock for Vellumbrook"
                                                           : "启用 Vellumbrook 生物识别解锁");
    if (!ok) return fail(ok.error());
    if (!*ok) return fail(Errc::denied, kBiometricTestFailed);
  }
  config.biometric_enabled = args.enabled;
  if (auto st = save_lock_record(call.app, config); !st) return fail(st.error());
  return nullptr;
}

Result<json> lock_app(Call& call, NoArgs&) {
  if (!windows::engage_app_lock(call.app, true)) return fail(Errc::invalid, kNotEnabled);
  return nullptr;
}

Result<json> unlock_password(Call& call, PasswordArgs& args) {
  const auto view = view_lock(call.app);
  if (!view.locked) {
    // Nothing to open: the unlock only brings the windows back.
    if (view.config.password_phc && !verify_lock_password(args.password, *view.config.password_phc)) return false;
    lock::release_app_lock(call.app);
    return true;
  }
  auto phc = held_password(view);
  if (!phc) return fail(phc.error());
  if (!verify_lock_password(args.password, *phc)) return false;
  // The password proved the held record: the lock is the user's again.
  if (auto st = keep_held_record(call.app, *view.held); !st) return fail(st.error());
  lock::release_app_lock(call.app);
  return true;
}

Result<json> unlock_biometric(Call& call, NoArgs&) {
  const auto view = view_lock(call.app);
  if (view.locked) {
    if (auto phc = held_password(view); !phc) return fail(phc.error());
  }
  if (!view.config.biometric_enabled) return fail(Errc::invalid, kBiometricNotEnabled);
  auto ok = prompt_biometric(call.app, english(call.app) ? "Unlock Vellumbrook" : "解锁 Vellumbrook");
  if (!ok) return fail(ok.error());
  if (!*ok) return false;
  if (view.locked) {
    if (auto st = keep_held_record(call.app, *view.held); !st) return fail(st.error());
  }
  lock::release_app_lock(call.app);
  return true;
}

Result<json> reset_app_lock(Call& call, NoArgs&) {
  // Whatever the lock held goes with the data: until the program is back,
  // nothing opens it.
  if (auto state = lock_state(call.app)) state->engaged.set(std::nullopt);
  lock::wipe_app_data(call.app);
  lock::restart_app(call.app);
  return nullptr;
}

}  // namespace

void add_app_lock_commands(commands::CommandTable& table) {
  table.add(sync_command<NoArgs>("get_lock_status", rules::not_account_window, get_lock_status));
  table.add(sync_command<NewPasswordArgs>("set_app_lock_password", rules::not_account_window, set_app_lock_password));
  table.add(
      sync_command<ChangePasswordArgs>("change_app_lock_password", rules::not_account_window, change_app_lock_password));
  table.add(sync_command<CurrentArgs>("disable_app_lock", rules::not_account_window, disable_app_lock));
  table.add(sync_command<OptionsArgs>("set_app_lock_options", rules::not_account_window, set_app_lock_options));
  table.add(sync_command<EnabledArgs>("set_biometric_enabled", rules::not_account_window, set_biometric_enabled));
  table.add(sync_command<NoArgs>("lock_app", rules::not_account_window, lock_app));
  table.add(sync_command<PasswordArgs>("unlock_password", lock_window, unlock_password));
  table.add(sync_command<NoArgs>("unlock_biometric", lock_window, unlock_biometric));
  table.add(sync_command<NoArgs>("reset_app_lock", lock_window, reset_app_lock));
}

}  // namespace vb::applock
