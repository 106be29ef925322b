#pragma once
// Makes the running program follow a settings record: the app-wide proxy,
// the login item, the global hotkey, the shell's appearance and
// always-on-top state, the appearance and translate configuration of every
// open account page, the other windows' appearance, the tray and the tab
// bar. Every step runs; failures are gathered into one warning text.
//
// Main thread.

#include <optional>
#include <string>
#include <vector>

namespace vb {
class App;
namespace settings {
struct Settings;
}
}  // namespace vb

namespace vb::windows {

// The event an open settings window's "Keep chat windows on top" switch
// follows; its payload is whether the main window is pinned now.
inline constexpr const char* kPinChangedEvent = "pin-changed";

// None when every step succeeded, else the messages joined with "; ".
[[nodiscard]] std::optional<std::string> apply_system_settings(App& app, const settings::Settings& settings);

// What an account page's own saves change for the running program: every
// open account page's translate configuration (which carries the quick
// phrases and the chat-history engine), of which each page is handed the
// members that differ between |before| and |after|, nothing when none
// does. Answers the steps that failed.
[[nodiscard]] std::vector<std::string> apply_page_settings(App& app, const settings::Settings& before,
                                                           const settings::Settings& after);

}  // namespace vb::windows
