/*
 * Connects the tray to the rest of the application: it collects current state for the menu,
 * carries out the chosen entries and shows the unread total. Updates requested on other threads
 * are passed to the main thread through an app handle. Menu actions go through the lock check,
 * then the session check, and only then are matched by id. Actions that change what the menu shows
 * store the change first and rebuild afterwards, since build_menu sees only what is read at that
 * moment.
 */
#include "tray/tray.h"

#include <thread>

#include "lib/app.h"
#include "lib/app_handle.h"
#include "lib/labels.h"
#include "lib/states.h"
#include "lock/lock_state.h"
#include "membership/session.h"
#include "settings/settings_commands.h"
#include "settings/settings_file.h"
#include "tray/tray_menu.h"
#include "updates/update_commands.h"
#include "windows/account_views.h"
#include "windows/page_revival.h"
#include "windows/window_events.h"
#include "windows/window_set.h"

namespace vb::tray {
namespace {

bool english(App& app) { return settings::ui_lang_code(settings::load_settings(app).ui_lang) == "en"; }

// Runs |fn| on the main thread: at once there, else posted (dropped when the
// application is gone by then).
void on_main_thread(App& app, std::function<void(App&)> fn) {
  // On the main thread the work is finished when this returns; from elsewhere it may still be
  // waiting, so callers cannot rely on its effect yet.
  if (app.host().is_main_thread()) return fn(app);
  app.host().post_main([handle = app_handle(app), fn = std::move(fn)] { handle->with(fn); });
}

// Does nothing when no active account is recorded or its webview no longer exists. The label is
// copied out, so the guarded state is not held during the host calls.
void reload_active_account(App& app) {
  auto state = app.states().try_get<Guarded<ActiveAccountLabel>>();
  if (!state) return;
  const std::string label = state->get().label;
  if (!app.host().has_webview(label)) return;
  // A page gone with its web process runs no script: it is loaded anew.
  if (windows::load_gone_page(app, label)) return;
  (void)app.host().eval(label, "window.location.reload()");
}

void set_focus_and_rebuild(App& app, std::uint32_t minutes) {
  (void)settings::set_focus_minutes(app, minutes);
  // Must follow the store, because the rebuild reads the end of the focus time back from the
  // settings. If storing failed, the menu shows the state still in force.
  rebuild_tray_menu(app);
}

}  // namespace

void rebuild_tray_menu(App& app) {
  // The tabs are refreshed before the tray is checked, so they stay current even where no tray
  // exists.
  on_main_thread(app, [](App& a) {
    windows::refresh_account_tabs(a);
    if (!a.host().has_tray(kTrayId)) return;
    MenuInputs in;
    in.lock_available = lock_record(a).is_on();
    in.signed_in = membership::has_cloud_session(a);
    // Loaded once, so language and focus time come from the same read.
    const auto s = settings::load_settings(a);
    in.english = settings::ui_lang_code(s.ui_lang) == "en";
    in.product_name = a.context().identity.product_name;
    in.now_epoch_secs = settings::now_epoch_secs();
    in.focus_until_epoch_secs = s.focus_until_epoch_secs;
    in.accounts = accounts::load_accounts(a).accounts;
    if (auto counts = a.states().try_get<Guarded<UnreadCounts>>()) in.unread = counts->get().by_account;
    (void)a.host().set_tray_menu(kTrayId, build_menu(in));
  });
}

void on_tray_menu_event(App& app, const std::string& id) {
  // The lock is tested before the session, so a locked application shows the lock window even when
  // it is also signed out.
  if (!is_app_unlocked(app)) {
    if (id == kQuitId) return app.host().exit(0);
    return windows::open_lock_window(app);
  }
  if (!membership::has_cloud_session(app)) {
    if (id == kQuitId) return app.host().exit(0);
    return windows::open_login_window(app);
  }
  // The rest of the id is the account's id, put there by build_menu: an account "7" is shown
  // through the window label "wa-7".
  if (id.size() >= kAccountPrefix.size() && id.starts_with(kAccountPrefix)) {
    return windows::show_window_by_label(app, "wa-" + id.substr(kAccountPrefix.size()));
  }
  if (id == kShowId) return windows::show_main_window(app);
  // A menu built while a lock was set may outlive it: the lock decides.
  if (id == kLockId) return (void)windows::engage_app_lock(app, true);
  if (id == kQuitId) return app.host().exit(0);
  if (id == kReloadId) return reload_active_account(app);
  if (id == kAccountsId || id == kSettingsId) return windows::open_settings_or_login(app);
  if (id == kFocus30Id) return set_focus_and_rebuild(app, 30);
  if (id == kFocus60Id) return set_focus_and_rebuild(app, 60);
  if (id == kFocusOffId) return set_focus_and_rebuild(app, 0);
  if (id == kCheckUpdateId) {
    // std::thread throws system_error when no thread can be started; the click then has no effect.
    // The detached thread holds a handle because it may outlast the application.
    try {
      std::thread([handle = app_handle(app)] { handle->with([](App& a) { tray_check_update(a); }); }).detach();
    } catch (const std::system_error&) {
    }
  }
}

void tray_check_update(App& app) {
  app.host().post_main([handle = app_handle(app)] {
    handle->with([](App& a) { (void)updates::run_update_check(a, true); });
  });
}

void set_tray_unread(App& app, std::uint32_t total) {
  on_main_thread(app, [total](App& a) {
    auto& host = a.host();
    // Checked before the language is looked up, so without a tray the settings are not read.
    if (!host.has_tray(kTrayId)) return;
    const bool en = english(a);
    (void)host.set_tray_title(kTrayId, std::nullopt);
    (void)host.set_tray_tooltip(kTrayId, unread_tooltip(total, en, a.context().identity.product_name));
    if (auto icon = windows::program_icon_png()) (void)host.set_tray_icon(kTrayId, *icon);
    const std::string shell(kShellLabel);
    if (!host.has_window(shell)) return;
    (void)host.set_badge_count(shell, total > 0 ? std::optional<std::int64_t>(total) : std::nullopt);
  });
}

// Lets code that knows only AppHooks update the tray; both hooks may be called from other threads,
// as the functions behind them switch threads themselves.
void install_tray_hooks(App& app) {
  app.hooks().rebuild_tray_menu = [](App& a) { rebuild_tray_menu(a); };
  app.hooks().set_tray_unread = [](App& a, std::uint32_t total) { set_tray_unread(a, total); };
}

}  // namespace vb::tray
