#include "lib/setup.h"

#include <algorithm>
#include <thread>

#include "accounts/accounts_file.h"
#include "contacts/backup_channel.h"
#include "context/app_context.h"
#include "core/fs.h"
#include "core/log.h"
#include "lib/app.h"
#include "lib/app_handle.h"
#include "lib/labels.h"
#include "lib/run.h"
#include "lib/states.h"
#include "lock/lock_state.h"
#include "membership/session.h"
#include "platform/engine_asks.h"
#include "settings/settings_file.h"
#include "tray/tray.h"
#include "tray/tray_menu.h"
#include "updates/update_records.h"
#include "windows/account_views.h"
#include "windows/account_web.h"
#include "windows/launch_routes.h"
#include "windows/system_settings.h"
#include "windows/window_events.h"
#include "windows/window_set.h"

namespace vb {
namespace {

bool has_argument(const std::vector<std::string>& args, std::string_view flag) {
  return std::any_of(args.begin() + (args.empty() ? 0 : 1), args.end(), [&](const std::string& a) { return a == flag; });
}

// The hidden popup window, without its web view: a web view would start a
// web process (and touch the default data store) for a page nobody has asked
// for. The first popup routed here builds the window again with the opening
// account's web view (see windows/navigation.cpp), which it always did,
// since the pre-created window belongs to no account.
void create_content_popup(App& app) {
  const std::string label(kContentPopupLabel);
  if (app.host().has_window(label)) return;
  platform::WindowSpec window;
  window.label = label;
  window.title = context::display_title(app.context().identity);
  window.inner_size = {940, 640};
  window.min_size = platform::LogicalSize{320, 240};
  window.visible = false;
  if (auto built = app.host().create_window(std::move(window)); built) {
    log::write_log_line("content popup: pre-created hidden (freeze-safe popup path)");
  } else {
    log::write_log_line("content popup: pre-creation failed (" + built.error().message + ")");
  }
}

}  // namespace

Status setup_app(App& app) {
  auto& states = app.states();

  // 1. The log holds this run's lines only.
  log::empty_log();
  log::write_log_line("=== session start ===");

  // What a write cut short by a crash or a kill left in the data folder:
  // this process holds the instance lock and has written nothing yet, so
  // no temporary file there is anybody's write in progress.
  for (const auto& name : fs::remove_interrupted_writes(app.data_dir()))
    log::write_log_line("start: removed " + name + ", left by an interrupted write");

  // 2-3. The update dialog's offer (none) and the contacts-backup requests
  // waiting for their answers (none).
  states.manage_new<updates::UpdateDialogState>();
  states.manage_new<contacts::PendingBackupState>();

  // 4-5. The cloud session. Signed in is decided by the file; the status
  // refresh runs in the background.
  auto session = membership::load_membership_auth(app);
  const bool signed_in = membership::is_signed_in(session);
  states.manage(std::make_shared<membership::MembershipState>(std::move(session)));
  states.manage_new<windows::LoginModeFlag>();
  // The refresh runs off the main thread: the first window does not wait for
  // the network. Its failures are dropped.
  if (signed_in) windows::start_status_refresh(app, {});

  // 6. Settings and the command line.
  const auto settings = settings::load_settings(app);
  const auto& args = app.args();
  const bool start_hidden = settings.start_minimized || has_argument(args, "--minimized");

  // 7. Accounts: store ids, device ids and fingerprints completed.
  accounts::prepare_accounts_on_start(app);
  const auto accounts_file = accounts::load_accounts(app);

  // 8-9. The app lock.
  // A record that is there but cannot be read never leaves the app open.
  auto lock = read_record_at_launch(app);
  const bool locked_at_launch = lock.damaged || (lock.record.is_on() && lock.record.lock_on_launch);
  {
    auto lock_state = std::make_shared<AppLockState>();
    // The record of the run: every later lock engages with it, whatever
    // becomes of the file meanwhile.
    lock_state->known.set(lock.record);
    if (locked_at_launch) (void)engage_lock(*lock_state, std::move(lock));
    states.manage(std::move(lock_state));
  }
  const bool show_lock_window = locked_at_launch && !start_hidden;
  // The engine's windows for a page (a file chooser, a list's menu) show
  // where one of the program's windows may show now: never past the lock.
  platform::set_engine_window_gate(app.host(), [handle = app_handle(app)](const std::string& window_label) {
    bool may = false;
    handle->with([&](App& live) { may = may_show_window(live, window_label); });
    return may;
  });
  const bool suppress_reveal = start_hidden || locked_at_launch || !signed_in;

  // 10. The account web views.
  if (signed_in && !accounts_file.accounts.empty()) {
    const auto& list = accounts_file.accounts;
    // The smallest order wins; the first in the file among equals.
    const auto active = std::min_element(list.begin(), list.end(),
                                         [](const auto& a, const auto& b) { return a.order < b.order; });
    if (auto label = states.try_get<Guarded<ActiveAccountLabel>>())
      label->set(ActiveAccountLabel{windows::account_label(active->id)});
    std::vector<std::string> others;
    for (const auto& account : list)
      if (&account != &*active) others.push_back(account.id);
    if (auto s = windows::start_accounts(app, *active, std::move(others), suppress_reveal); !s) return s;
  }

  // 11. The hidden popup for the messaging service's own popup pages.
  create_content_popup(app);

  // 12. The tray.
  {
    auto icon = windows::program_icon_png();
    if (!icon) return fail(std::move(icon.error()));
    platform::TraySpec tray{tray::kTrayId, std::move(*icon), app.context().identity.product_name,
                            [&app](const std::string& id) { tray::on_tray_menu_event(app, id); }};
    if (!app.host().has_tray(tray.id)) {
      if (auto s = app.host().create_tray(std::move(tray)); !s) return s;
    }
    if (app.hooks().rebuild_tray_menu) app.hooks().rebuild_tray_menu(app);
  }

  // 13. The system settings; a warning is not used here.
  (void)windows::apply_system_settings(app, settings);

  // 14-15. A notification route or deep link given on the command line.
  windows::queue_cold_start_arguments(app, args);

  // 16. The first window. While locked nothing but the lock window shows,
  // not even the sign-in window; started hidden, not even that. The unlock
  // brings up the main window, which is the sign-in window while nobody is
  // signed in.
  if (locked_at_launch) {
    if (show_lock_window) windows::open_lock_window(app);
  } else if (!signed_in) {
    windows::enter_login_mode(app);
  } else if (has_argument(args, "--settings")) {
    windows::open_settings_or_login(app);
  }
  // Hidden, the program is found again through the tray: without a tray
  // host it shows minimised instead. The sign-in gate shows its window
  // whatever the start.
  if (start_hidden && (signed_in || locked_at_launch)) windows::keep_hidden_start_reachable(app);

  // 17. The idle-lock watcher, for the life of the process.
  try {
    App* a = &app;
    std::thread([a, watch = app.hooks().watch_idle_lock] {
      try {
        if (watch) watch(*a);
      } catch (...) {
      }
    }).detach();
  } catch (const std::system_error&) {
    stop_process("failed to spawn thread");
  }
  return {};
}

}  // namespace vb
