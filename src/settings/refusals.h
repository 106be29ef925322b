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

// Values the settings window checks where the user types them; each names
// its field and what is wrong (settings/settings_values.h holds the rules).
inline constexpr const char* kBadHotkey =
    "The global shortcut must be modifier keys and one key joined by \"+\", such as Alt+W.";
inline constexpr const char* kBadDeeplKey =
    "The DeepL API key can hold only letters, digits and signs, without spaces, up to 512 characters.";
inline constexpr const char* kBadChatgptKey =
    "The ChatGPT API key can hold only letters, digits and signs, without spaces, up to 512 characters.";
inline constexpr const char* kBadOpenaiCustomKey =
    "The custom OpenAI-compatible API key can hold only letters, digits and signs, without spaces, up to 512 "
    "characters.";
inline constexpr const char* kBadDeepseekCustomKey =
    "The custom DeepSeek API key can hold only letters, digits and signs, without spaces, up to 512 characters.";
inline constexpr const char* kBadChatgptModel =
    "The ChatGPT model name must be one line of at most 128 characters.";
inline constexpr const char* kBadOpenaiCustomModel =
    "The custom OpenAI-compatible model name must be one line of at most 128 characters.";
inline constexpr const char* kBadDeepseekCustomModel =
    "The custom DeepSeek model name must be one line of at most 128 characters.";
inline constexpr const char* kBadTextColor = "The translation text colour must be a colour such as #333333.";
inline constexpr const char* kBadFontSize = "The translation font size must be from 10 to 28.";
inline constexpr const char* kPromptTooLong = "An AI system prompt can be at most 20000 characters long.";

}  // namespace vb::settings
