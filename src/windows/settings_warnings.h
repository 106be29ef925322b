#pragma once
// The lead words of what a saved record could not change on the desktop,
// each followed by the system's reason; the save answers them joined by
// "; ". The settings window shows each lead in its own language
// (settings-ui/refusals.js) and the reason as it comes.

namespace vb::windows {

inline constexpr const char* kAutostartUnread = "autostart status could not be read: ";
inline constexpr const char* kAutostartNotEnabled = "autostart could not be enabled: ";
inline constexpr const char* kAutostartNotDisabled = "autostart could not be disabled: ";
inline constexpr const char* kShortcutNotReleased = "previous shortcut could not be released: ";
inline constexpr const char* kShortcutNotRegistered = "shortcut could not be registered: ";

}  // namespace vb::windows
