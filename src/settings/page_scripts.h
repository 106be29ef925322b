#pragma once
// The short scripts that carry the settings into pages: theme and version
// bootstraps of the program's local pages, and the appearance and translate
// configuration of the account pages. Every call into the page is guarded,
// so a page without the function skips it. Pure; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "settings/settings.h"

namespace vb::settings {

// Stands in the translate configuration for an API key that is set: the
// pages only learn whether a key exists, never the key.
inline constexpr std::string_view kApiKeyMarker = "1";

// The doodle wallpaper goes with the first three themes only.
bool doodles_enabled(Theme theme);

std::string shell_theme_script(Theme theme);
std::string app_version_script(std::string_view version);
std::string appearance_script(Theme theme);
// The translate configuration object as a script object literal.
std::string translate_config_object(const Settings& settings);
std::string translate_config_script(const Settings& settings);
// What an account page that follows |before| needs to follow |after|: the
// members of the translate configuration that differ, merged into the boot
// object and applied; none when none differs (the rest of the record is
// not the pages').
std::optional<std::string> translate_config_change_script(const Settings& before, const Settings& after);

}  // namespace vb::settings
