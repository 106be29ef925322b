#pragma once
// Native reactions that belong to no single page command: the shell and lock
// window events, the app-lock engagement, the unread total, the global
// hotkey, and the deferred window steps with which other threads open or
// close windows on the main thread (the sign-in gate among them).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/host.h"

namespace vb {
class App;
}

namespace vb::windows {

// The sign-in gate is showing. Managed by setup (false); any thread.
struct LoginModeFlag {
  std::atomic<bool> on{false};
};
void set_login_mode(App& app, bool on);
[[nodiscard]] bool login_mode(App& app);

// When the shell's focus last started a cloud-status refresh, or a refresh
// last succeeded, whichever came later (Unix ms by the window clock). Any
// thread.
struct FocusRefreshMark {
  std::uint64_t last_ms = 0;
};
inline constexpr std::uint64_t kFocusRefreshIntervalMs = 90'000;

// Serialises every deferred window step of the program: each holds it from
// before its pause until the main thread has run its action. Never taken on
// the main thread.
std::mutex& window_op_lock();

// Starts a thread that takes window_op_lock(), sleeps |delay|, posts |action|
// to the main thread and waits until it has run (or was dropped with the
// event loop). Returns at once. Any thread.
void start_deferred_window_step(App& app, std::chrono::milliseconds delay, std::function<void(App&)> action);

inline constexpr std::chrono::milliseconds kWindowStepDelay{120};

// The sign-in gate: marks it, hides the shell, and 120 ms later closes the
// settings window, opens the sign-in window and rebuilds the tray's menu for
// a program nobody is signed in to. Any thread.
void enter_login_mode(App& app);
// After a sign-in: 120 ms later closes the sign-in window, rebuilds the
// tray's menu and brings the main window forward. Any thread.
void finish_login_gate(App& app);
// The settings window on |panel|, 120 ms later. Any thread.
void open_settings_deferred(App& app, std::optional<std::string> panel);
// The settings window (or the sign-in window), 120 ms later. Any thread.
void open_accounts_settings_deferred(App& app);

// Runs the cloud-status refresh (AppHooks::refresh_membership_status) on a
// thread of its own, never joined; a failure is logged after
// |failure_prefix|, or dropped when that is empty. Any thread.
void start_status_refresh(App& app, std::string failure_prefix);

// The 90-second gate of the focus refresh: with a signed-in session and 90 s
// or more since the last mark, sets the mark and starts the refresh on a
// thread of its own (a failure is logged). Returns at once. Main thread.
void start_focus_refresh(App& app);
// Marks a successful status refresh now: the next focus refresh waits 90 s.
// Any thread.
void note_status_refresh(App& app);

// --- main thread ---

void on_shell_window_event(App& app, const platform::WindowEvent& event);
// Files dropped on the shell outside an account page (its tab bar) go to
// the active account's page.
void on_shell_file_drop(App& app, const platform::FileDrop& drop);
// The shell's close request: answers whether the window may close. With
// close_to_tray the program runs on and the shell goes out of sight
// (hide_shell) while a tray host shows the icon. Without one there is no
// tray menu with its Quit: the close ends the program, as without
// close_to_tray.
bool shell_close_requested(App& app);
// Puts the shell out of sight as the user asked (the close button with
// close_to_tray, the global hotkey, "--toggle"): with a lock set and
// lock_on_hide the app locks first, hiding the shell with every other
// window; then the lock window waits minimised where no tray host could
// bring a hidden one back. Otherwise put_shell_away: hidden to the tray, or
// minimised without a tray host.
void hide_shell(App& app);
// The lock window's close request: refused while the app is locked, where
// the tray's Quit ends the program (the lock page says so); without a tray
// host to show that menu it ends the program, still locked.
bool lock_close_requested(App& app);

// A tray host appeared or went away. Gone while the main window was hidden
// (to the tray, or at start): it comes back, as show_main_window brings it.
void on_tray_host_changed(App& app, bool present);

// After a start with nothing shown (start minimised or "--minimized"), a
// tray host has kStartTrayHostGrace to show the icon (a panel started with
// the same session may register its host late); when none has by then and
// still nothing is shown, the main window shows minimised. Any thread.
inline constexpr std::chrono::milliseconds kStartTrayHostGrace{5000};
void keep_hidden_start_reachable(App& app);

// Locks the app, the one way every lock but the launch's goes (the settings'
// and the tray's Lock now, the idle time, hiding the shell): the lock takes
// hold of the record of the run (lock_record: the password that will unlock
// it), hides the visible shell, account, settings and sign-in windows
// (remembering them for the unlock), then opens the lock window when |show|,
// else hides it. Already locked: only opens the lock window when |show|, and
// the record held stays. Where no lock is set (or no lock state is managed)
// nothing locks. Answers whether the app is locked afterwards.
bool engage_app_lock(App& app, bool show);

// Sums the unread counts and hands the total to the tray.
void refresh_unread_total(App& app);

// The global hotkey: |pressed| toggles the shell; the release does nothing.
void on_global_shortcut(App& app, bool pressed);

}  // namespace vb::windows
