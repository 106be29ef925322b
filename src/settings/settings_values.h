#pragma once
// The rules of the values of the settings record that the program hands on
// (to the global-shortcut service, to an HTTP header or request, to the
// account pages): one rule per key, judged where the user types the value
// (set_settings refuses it) and where settings.json is read (the value is
// left out of effect: its key reads as its default). Any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"

namespace vb::settings {

// The translation font size the pages show, in CSS pixels.
inline constexpr std::uint32_t kMinFontSize = 10;
inline constexpr std::uint32_t kMaxFontSize = 28;
// How long a notification preview may stay, in seconds.
inline constexpr std::uint32_t kMinPreviewSecs = 2;
inline constexpr std::uint32_t kMaxPreviewSecs = 30;
// The longest API key (a header value), model name and system prompt.
inline constexpr std::size_t kMaxApiKeyChars = 512;
inline constexpr std::size_t kMaxModelChars = 128;
inline constexpr std::size_t kMaxPromptChars = 20000;

// The refusal (settings/refusals.h) of the first value of |s| the user may
// type that its rule refuses, in the order of the record; none when all are
// usable. API keys are judged trimmed, as they are used.
[[nodiscard]] std::optional<std::string_view> typed_value_problem(const Settings& s);

// Every value of |s| read from the file that cannot be used, by the rules
// above and the ones that depend on the time (a focus deadline more than a
// day ahead) or a page's clamp (the preview duration): each is set to its
// key's default. Answers the keys, in record order.
std::vector<std::string> leave_out_unusable_values(Settings& s, std::uint64_t now_epoch_secs);

}  // namespace vb::settings
