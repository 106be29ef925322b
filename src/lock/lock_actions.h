#pragma once
// Ending a lock, and the reset of the whole program that the lock window
// offers for a forgotten password: removing the program's data, then
// starting the program anew.

namespace vb {
class App;
}

namespace vb::lock {

// Ends the lock: sets the unlocked flag, closes the lock window, then shows
// again what the lock hid — the settings, sign-in, popup and call windows by
// label, and the main window (through show_main_window) when the shell or an
// account view was among them or nothing was remembered. The lock window
// goes first so that nothing of the app is on screen beside it. Main thread.
void release_app_lock(App& app);

// Removes the program's data before a restart: every keyring item of the
// program (cloud password and tokens, engine keys, proxy passwords), then
// accounts.json, app-lock.json and the data directory with everything in it
// — the accounts' website data stores (their signed-in sessions) included.
// Follows no symbolic link: a link is removed, never what it points to. An
// empty or relative data directory removes nothing. Failures are logged and
// skipped; files outside the directory, such as the log, stay. Any thread.
void wipe_app_data(App& app);

// Ends this process and starts the program anew, through the restart hook
// of the running program (AppHooks::restart_app); without one (headless
// tests) the event loop is asked to end. Main thread.
void restart_app(App& app);

}  // namespace vb::lock
