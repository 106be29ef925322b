#pragma once
// The program's own windows: the shell (tab bar and one web view per
// account), the settings, sign-in and lock windows; bringing a window forward
// by label; the sign-in gate; the shell's layout and the geometry every
// window builder uses.
//
// Main thread only: window work happens there (the host requires it).

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/host.h"
#include "settings/settings.h"

namespace vb {
class App;
}

namespace vb::windows {

inline constexpr double kTabBarHeight = 68;
inline constexpr double kMinAccountViewHeight = 100;
inline constexpr double kMinWindowSide = 320;

// Native appearance and background colour of a window by colour theme.
struct ThemeLook {
  platform::Appearance appearance;
  platform::Rgba background;
};
ThemeLook theme_look(settings::Theme theme);

// The program icon: a 128 x 128 RGBA PNG built into the program, shared by
// the shell window and the tray. An error when it is missing or not such an
// image.
[[nodiscard]] Result<std::vector<std::uint8_t>> program_icon_png();

// A default size (w0, h0) fitted to the main display: each side at most
// 96 % of the display's logical side, never more than the default, never
// under 320. The defaults when no display is known.
platform::LogicalSize fit_to_main_display(const platform::Host& host, double w0, double h0);
// A window's inner size in logical pixels, each side at least 320;
// 1100 x 800 when it cannot be read.
platform::LogicalSize window_logical_size(const platform::Host& host, const std::string& label);

// "<product> v<version> | <text>".
std::string format_shell_title(const App& app, std::string_view text);
// The title the desktop shows for the settings, sign-in or lock window
// (their pages draw their own title bars), in the interface language
// |ui_lang| as their pages are; none for any other label.
std::optional<std::string> local_window_title(const App& app, std::string_view label, std::string_view ui_lang);

// True when |label| names a window that holds its own web view of the same
// label (the local-page windows).
bool find_webview_window(App& app, const std::string& label);

// A window with its own web view showing the local page |page_path|, with
// the host's default attributes; callers set size, title and the rest.
platform::WindowSpec new_app_window_builder(const std::string& label, const std::string& page_path);

// The shell window, built when missing (icon, size, handlers). An error of
// the icon or the build.
[[nodiscard]] Status ensure_shell_window(App& app);
// The tab-bar web view of the shell, added when missing.
[[nodiscard]] Status ensure_tabs_webview(App& app);
// Tab bar at (0, 0) (W x B); every account view at (0, B) (W x max(H-B, 100)),
// B being tab_bar_height (68 without a notice).
void layout_shell_webviews(App& app);

// The tab bar's height: its own rows (kTabBarHeight) and the room a notice
// below them asked for.
double tab_bar_height(App& app);
// Gives the notice in the tab bar |height| pixels below the bar's own rows
// (0: no notice), at most kMaxTabBarNoticeHeight and never so much that the
// account view gets less than kMinAccountViewHeight, and lays the shell out
// again.
void fit_tab_bar_notice(App& app, double height);
inline constexpr double kMaxTabBarNoticeHeight = 360;

// The main window, pinned above other programs, is in the layer window
// managers keep above every other window, where a window of the program's
// own would open and come forward under it. While it is pinned, the windows
// opened from it (the settings window, an account's popup) belong to it and
// come above it; unpinned, they are windows of their own again. Neither is
// ever pinned itself.
// The owner window |label| is to have now: the shell while it is pinned.
std::optional<std::string> main_window_owner(App& app, std::string_view label);
// Gives the open windows that follow the pin their owner anew (after the
// pin changed).
void follow_main_window_pin(App& app);

// Opens or reuses the settings window on |panel| (blank: none). Without a
// cloud session the sign-in window opens instead; while the app is locked
// the lock window.
void open_settings_window_to(App& app, std::optional<std::string> panel);
// The settings window with a cloud session, else the sign-in window.
void open_settings_or_login(App& app);
// Marks the sign-in gate and brings the sign-in window forward, building it
// when missing. An open one is kept as it is (what the user typed stays);
// while locked it waits for the unlock.
void open_login_window(App& app);
// Shows the lock window, building it when missing; |minimised|: in the
// taskbar only. Its page is loaded again when its web process ends: the
// window is the only way to the unlock.
void open_lock_window(App& app, bool minimised = false);
// What the lock window shows, in the interface language, while its page
// waits out a pause before it is loaded again: that the program is locked
// and the lock screen on its way.
platform::WebViewNotice lock_pause_notice(App& app);

// Brings a window forward by label: "shell" and account labels through the
// sign-in gate and the account activation; others when they exist. While the
// app is locked no window but the lock window is shown: the lock window is
// brought forward instead.
void show_window_by_label(App& app, std::string_view label);
// Puts the shell window out of sight where the user can bring it back:
// hidden while a tray host shows the icon (the tray's menu brings it back),
// else minimised to the taskbar, since nothing could show a hidden window
// again. What hiding the shell does without lock_on_hide.
void put_shell_away(App& app);
// Puts a shell window that is on screen away (hide_shell: locking first
// with lock_on_hide), else (hidden, minimised or missing) brings the main
// window forward.
void toggle_shell_window(App& app);
// The lock window while locked, the sign-in window without a cloud session,
// else the shell with the active account (another open account, or the
// settings window, when that has no view).
void show_main_window(App& app);
// What a click on one of the program's own notifications does (a download's,
// a drop's, the test notification): show_main_window, while the program
// lives. The function runs on the main thread.
[[nodiscard]] std::function<void()> main_window_on_click(App& app);
// The main window as show_main_window picks it, but minimised: the shell
// with the active account, or the lock window while locked (the sign-in
// window, which shows itself, as show_main_window does).
void show_main_window_minimised(App& app);
// Whether the shell, the lock or the sign-in window is shown (minimised
// counts: the taskbar holds it).
[[nodiscard]] bool main_window_showing(App& app);

}  // namespace vb::windows
