#pragma once
// The page commands of the settings: get_settings, get_theme, set_settings,
// set_network_proxy, set_chat_history_engine, get_productivity_status,
// set_focus_mode and the account pages' save_quick_phrases. All run in the
// dispatcher; the account pages' saves are written behind (page_saves.h).

#include <cstdint>

#include "core/result.h"
#include "settings/settings.h"

namespace vb {
class App;
namespace commands {
class CommandTable;
}
}  // namespace vb

namespace vb::settings {

inline constexpr std::uint32_t kMaxFocusMinutes = 1440;

// The chat-history engines an account page may choose.
bool is_chat_history_engine(std::string_view engine);

// The end of a focus period of |minutes| from |now| (Unix seconds): 0 for
// 0 minutes, else now + minutes × 60, stopping at the largest value.
std::uint64_t focus_deadline(std::uint64_t now, std::uint32_t minutes);

// Sets focus mode for |minutes| from now (0: off; the end stops at the
// largest value instead of overflowing) and answers the saved settings; an
// open settings window is told (kFocusModeChangedEvent). Every change of
// focus mode passes here, from the settings window or the tray.
inline constexpr const char* kFocusModeChangedEvent = "focus-mode-changed";
[[nodiscard]] Result<Settings> set_focus_minutes(App& app, std::uint32_t minutes);

// How many times get_settings has written its answer in |app|: once per
// change of the record and kind of caller (the settings window, or another),
// whatever the number of calls.
[[nodiscard]] std::uint64_t settings_answers_written(App& app);

void add_settings_commands(commands::CommandTable& table);

}  // namespace vb::settings
