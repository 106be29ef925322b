#include "windows/window_events.h"

#include <algorithm>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "core/log.h"
#include "lib/app.h"
#include "lib/app_handle.h"
#include "lib/labels.h"
#include "lib/states.h"
#include "lock/lock_state.h"
#include "platform/download_control.h"
#include "platform/engine_asks.h"
#include "membership/session.h"
#include "settings/settings_file.h"
#include "windows/clock.h"
#include "windows/file_drop.h"
#include "windows/launch_routes.h"
#include "windows/window_set.h"
#include "windows/shared_helpers.h"

namespace vb::windows {
namespace {

std::shared_ptr<LoginModeFlag> login_flag(App& app) {
  return app.states().get_or_manage_new<LoginModeFlag>();
}

std::shared_ptr<Guarded<FocusRefreshMark>> focus_mark(App& app) {
  return app.states().get_or_manage_new<Guarded<FocusRefreshMark>>();
}

// Signals the waiting step thread when the posted action has run, and also
// when the action is dropped unrun (the event loop is gone).
struct Completion {
  std::promise<void> done;
  ~Completion() {
    try {
      done.set_value();
    } catch (const std::future_error&) {
    }
  }
};

// The tray's menu offers what works with the session as it is now.
void rebuild_menu(App& app) {
  if (app.hooks().rebuild_tray_menu) app.hooks().rebuild_tray_menu(app);
}

bool visible(platform::Host& host, const std::string& label) {
  auto v = host.is_window_visible(label);
  return v && *v;
}

}  // namespace

void set_login_mode(App& app, bool on) { login_flag(app)->on.store(on); }
bool login_mode(App& app) { return login_flag(app)->on.load(); }

std::mutex& window_op_lock() {
  static std::mutex lock;
  return lock;
}

void start_deferred_window_step(App& app, std::chrono::milliseconds delay, std::function<void(App&)> action) {
  auto handle = app_handle(app);
  auto body = [handle, delay, action = std::move(action)]() mutable {
    std::lock_guard lock(window_op_lock());
    std::this_thread::sleep_for(delay);
    auto completion = std::make_shared<Completion>();
    auto finished = completion->done.get_future();
    const bool posted = handle->with([&](App& a) {
      a.host().post_main([handle, action = std::move(action), completion = std::move(completion)]() mutable {
        handle->with([&](App& live) {
          try {
            action(live);
          } catch (const std::exception& e) {
            log::write_log_line(std::string("window step failed: ") + e.what());
          }
        });
        completion.reset();
      });
    });
    // Posted: wait until the step ran (or was dropped with the event loop).
    if (posted) finished.wait();
  };
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    log::write_log_line(std::string("window step could not start: ") + e.what());
  }
}

void enter_login_mode(App& app) {
  set_login_mode(app, true);
  const std::string shell(kShellLabel);
  if (app.host().is_main_thread()) {
    if (app.host().has_window(shell)) ignore(app.host().hide_window(shell));
  } else {
    app.host().post_main([handle = app_handle(app), shell] {
      handle->with([&](App& a) {
        if (a.host().has_window(shell)) ignore(a.host().hide_window(shell));
      });
    });
  }
  start_deferred_window_step(app, kWindowStepDelay, [](App& a) {
    const std::string settings(kSettingsLabel);
    if (a.host().has_window(settings)) ignore(a.host().destroy_window(settings));
    open_login_window(a);
    rebuild_menu(a);
  });
}

void finish_login_gate(App& app) {
  start_deferred_window_step(app, kWindowStepDelay, [](App& a) {
    const std::string login(kLoginLabel);
    if (a.host().has_window(login)) ignore(a.host().destroy_window(login));
    rebuild_menu(a);
    show_main_window(a);
    // Routes and links that came while signed out open their chats now.
    deliver_held_chats(a);
  });
}

void open_settings_deferred(App& app, std::optional<std::string> panel) {
  start_deferred_window_step(app, kWindowStepDelay,
                             [panel = std::move(panel)](App& a) { open_settings_window_to(a, panel); });
}

void open_accounts_settings_deferred(App& app) {
  start_deferred_window_step(app, kWindowStepDelay, [](App& a) {
    log::write_log_line("open_accounts_settings: opening settings");
    open_settings_or_login(a);
  });
}

void start_status_refresh(App& app, std::string failure_prefix) {
  auto refresh = app.hooks().refresh_membership_status;
  if (!refresh) return;
  App* a = &app;
  auto report = [prefix = std::move(failure_prefix)](const std::string& error) {
    if (!prefix.empty()) log::write_log_line(prefix + error);
  };
  // On a worker of the runtime, which the end waits for before the App
  // goes: the refresh's request, cancelled at the end, returns while the
  // App is still there to read.
  app.runtime().spawn_blocking_task([a, refresh, report = std::move(report)] {
    try {
      if (auto s = refresh(*a); !s) report(s.error().message);
    } catch (const std::exception& e) {
      report(e.what());
    } catch (...) {
      report("unknown failure");
    }
  });
}

void start_focus_refresh(App& app) {
  auto session = membership::membership_state(app);
  if (!session) return;
  auto copy = membership::snapshot_session(*session);
  if (!copy || copy->token.empty() || copy->email.empty()) return;
  const auto now = window_clock(app).now_unix_ms();
  auto mark = focus_mark(app);
  // Read and set in one step: two focus events never both pass.
  const bool due = mark->with([&](FocusRefreshMark& m) {
                         // A clock set back waits until it passes the mark again.
                         if ((now > m.last_ms ? now - m.last_ms : 0) < kFocusRefreshIntervalMs) return false;
                         m.last_ms = now;
                         return true;
                       })
                       .value_or(false);
  if (due) start_status_refresh(app, "membership: focus refresh failed: ");
}

void note_status_refresh(App& app) {
  const auto now = window_clock(app).now_unix_ms();
  (void)focus_mark(app)->with([&](FocusRefreshMark& m) { m.last_ms = now; });
}

bool shell_close_requested(App& app) {
  const auto settings = settings::load_settings(app);
  if (!settings.close_to_tray) {
    // Nothing could bring the shell back once it is gone (no dock to click
    // here): closing it ends the program.
    log::write_log_line("shell: closed without close_to_tray → exit");
    app.host().exit(0);
    return true;
  }
  // Hidden, the shell comes back through the tray's menu, which also holds
  // Quit. Without a tray host to show that menu nothing in the program's
  // windows would end it: the close ends it as Quit does, as the lock
  // window's does then. The minimise button keeps it running.
  if (!app.host().tray_host_present()) {
    log::write_log_line("shell: closed without a tray host → exit");
    app.host().exit(0);
    return true;
  }
  hide_shell(app);
  return false;
}

void hide_shell(App& app) {
  // Hidden, the shell comes back only through the tray's menu.
  const auto lock = lock_record(app);
  if (lock.is_on() && lock.lock_on_hide) {
    const bool to_tray = app.host().tray_host_present();
    if (!to_tray) log::write_log_line("shell: no tray host → the lock window waits minimised");
    if (engage_app_lock(app, false)) {
      if (!to_tray) open_lock_window(app, true);
      return;
    }
  }
  put_shell_away(app);
}

void on_tray_host_changed(App& app, bool present) {
  log::write_log_line(present ? "tray: a tray host shows the icon" : "tray: no tray host shows the icon");
  if (present || main_window_showing(app)) return;
  // Without a session the sign-in gate shows its own window.
  if (is_app_unlocked(app) && !membership::has_cloud_session(app)) return;
  log::write_log_line("tray: the main window comes back");
  show_main_window(app);
}

void keep_hidden_start_reachable(App& app) {
  auto handle = app_handle(app);
  window_clock(app).run_after(kStartTrayHostGrace, [handle] {
    handle->with([&](App& a) {
      a.host().post_main([handle] {
        handle->with([](App& live) {
          if (live.host().tray_host_present() || main_window_showing(live)) return;
          log::write_log_line("start: no tray host → the main window shows minimised");
          show_main_window_minimised(live);
        });
      });
    });
  });
}

bool lock_close_requested(App& app) {
  if (is_app_unlocked(app)) return true;
  // While locked the window stays, and the tray's Quit ends the program.
  // Without a tray host there is no tray menu: the window's close is then
  // the only way out of a program that waits for a password nobody may
  // know. It ends the program as Quit does, still locked and showing
  // nothing else.
  if (app.host().tray_host_present()) {
    // Refused with no word, the × would look broken.
    log::write_log_line("lock: not closed while locked; the tray's Quit ends the program");
    (void)app.host().eval(std::string(kLockLabel),
                          "try{typeof window.__ombrelinLockCloseRefused==='function'&&"
                          "window.__ombrelinLockCloseRefused()}catch(e){}");
    return false;
  }
  log::write_log_line("lock: closed without a tray host → exit, still locked");
  app.host().exit(0);
  return false;
}

void on_shell_window_event(App& app, const platform::WindowEvent& event) {
  using Kind = platform::WindowEvent::Kind;
  switch (event.kind) {
    case Kind::resized:
      layout_shell_webviews(app);
      return;
    case Kind::focused:
      refresh_unread_total(app);
      start_focus_refresh(app);
      return;
    case Kind::close_requested:
    case Kind::unfocused:
    case Kind::moved:
    case Kind::destroyed:
      return;
  }
}

void on_shell_file_drop(App& app, const platform::FileDrop& drop) {
  auto state = app.states().try_get<Guarded<ActiveAccountLabel>>();
  if (!state) return;
  feed_dropped_files(app, state->get().label, drop.paths, drop.position);
}

bool engage_app_lock(App& app, bool show) {
  auto state = app.states().try_get<AppLockState>();
  if (!state) return false;
  auto& host = app.host();
  if (!state->unlocked.get()) {
    if (show) open_lock_window(app);
    return true;
  }
  // The record of the run, not the file: a file removed or damaged since
  // would lock the user out behind a password nobody knows, with only the
  // reset (and every account's sign-in with it) to get back in.
  auto record = lock_record(app);
  if (!record.is_on()) {
    log::write_log_line("app-lock: no lock is set; nothing to lock");
    return false;
  }
  (void)engage_lock(*state, EngagedLock{std::move(record), false});
  // What the pages had open (a file chooser, a list's menu) goes with
  // their windows.
  platform::close_engine_windows(host);
  // And what they download of their own accord: nothing of it is saved
  // while locked (the downloads the user pressed for go on).
  if (const auto cancelled = platform::cancel_page_downloads(host); cancelled > 0)
    log::write_log_line(fmt::format("download: {} of the pages' own downloads cancelled at the lock", cancelled));

  // In the order the unlock shows them again: the main window after the
  // others, and the window that had the keyboard last of all, so that it
  // has it again (a window that belongs to the pinned main window stays
  // above it either way).
  std::vector<std::string> shown;
  const std::string shell(kShellLabel);
  for (const auto& label : host.window_labels()) {
    if (label == shell) continue;  // below
    const bool hides = label == kSettingsLabel || label == kLoginLabel || label.starts_with("wa-");
    if (hides && find_webview_window(app, label) && visible(host, label)) shown.push_back(label);
  }
  if (host.has_window(shell) && visible(host, shell)) shown.push_back(shell);
  const auto had_keyboard = std::ranges::find_if(shown, [&](const std::string& label) {
    return host.is_window_focused(label).value_or(false);
  });
  if (had_keyboard != shown.end()) std::rotate(had_keyboard, had_keyboard + 1, shown.end());
  std::vector<std::string> hidden;
  for (const auto& label : shown)
    if (host.hide_window(label)) hidden.push_back(label);
  state->hidden_labels.set(std::move(hidden));

  if (show) {
    open_lock_window(app);
  } else if (host.has_window(std::string(kLockLabel))) {
    ignore(host.hide_window(std::string(kLockLabel)));
  }
  return true;
}

void refresh_unread_total(App& app) {
  std::uint32_t total = 0;
  if (auto counts = app.states().try_get<Guarded<UnreadCounts>>()) {
    for (const auto& [_, n] : counts->get().by_account) total += n;  // wraps, as the tray expects
  }
  if (app.hooks().set_tray_unread) app.hooks().set_tray_unread(app, total);
}

void on_global_shortcut(App& app, bool pressed) {
  if (pressed) toggle_shell_window(app);
}

}  // namespace vb::windows
