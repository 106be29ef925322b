#pragma once
// The tray "main-tray" at work: its menu rebuilt from the files and managed
// state, the menu's actions under the app lock and the cloud session, and
// the unread total in the tooltip and on the launcher badge.

#include <cstdint>
#include <string>

namespace vb {
class App;
}

namespace vb::tray {

// Asks the tab bar to re-read its accounts, then (when the tray exists)
// builds the menu afresh from settings.json, accounts.json, the lock record
// of the run (Lock now only while a lock is set), the unread counts and the
// clock, and replaces the tray's menu. Failures are silent: the tray keeps
// its previous menu. Any thread: the work is posted to the main thread when
// called elsewhere.
void rebuild_tray_menu(App& app);

// A chosen menu entry, by id. While locked every entry but "quit" shows the
// lock window; without a cloud session every entry but "quit" shows the
// sign-in window (the menu offers no other then, but an entry of the menu
// shown before a sign-out may still come). Main thread. |entry_id| comes
// from the program's own menu.
void on_tray_menu_event(App& app, const std::string& entry_id);

// Shows |total| unread messages: clears the text beside the icon, sets the
// tooltip in the interface language, sets the icon again and, while the
// shell window exists, the launcher badge (removed for 0). Nothing without
// the tray. Failures are silent. Any thread, as rebuild_tray_menu.
void set_tray_unread(App& app, std::uint32_t total);

// Body of the thread the "check-update" entry starts: posts the update check
// (with its log line) to the main thread. Any thread.
void tray_check_update(App& app);

// Fills AppHooks::rebuild_tray_menu and AppHooks::set_tray_unread.
void install_tray_hooks(App& app);

}  // namespace vb::tray
