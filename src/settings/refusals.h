#pragma once
// The refusals of the settings commands, in the words the pages receive. The
// settings window words each again in its own language (settings-ui/refusals.js,
// which its test holds to this list). A text ending in ": " is followed by a
// detail (a name, a reason) that the page shows as it comes.

namespace vb::settings {

inline constexpr const char* kProxyNeedsHostPort = "Enter the proxy's host and port.";
inline constexpr const char* kFocusTooLong = "Focus mode can be enabled for at most 24 hours.";
inline constexpr const char* kEngineEmpty = "engine empty";
inline constexpr const char* kUnsupportedChatEngine = "unsupported chat history engine: ";
inline constexpr const char* kNotEndpointSetting = "not an endpoint setting: ";
inline constexpr const char* kSettingsNotMerged = "the settings could not be merged: ";
inline constexpr const char* kSettingsNotSaved = "the settings could not be saved";

}  // namespace vb::settings
