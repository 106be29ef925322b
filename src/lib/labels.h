#pragma once
// Window and web-view labels of the program.

#include <string_view>

namespace vb {

inline constexpr std::string_view kShellLabel = "shell";
inline constexpr std::string_view kTabsLabel = "tabs";
inline constexpr std::string_view kSettingsLabel = "settings";
inline constexpr std::string_view kLoginLabel = "login";
inline constexpr std::string_view kLockLabel = "lock";
inline constexpr std::string_view kUpdateLabel = "update";
inline constexpr std::string_view kContentPopupLabel = "wa-content";

// True for an account web view: begins "wa-", is not the popup "wa-content"
// and is not a call window "wa-call-…".
constexpr bool is_account_window_label(std::string_view label) {
  return label.starts_with("wa-") && label != kContentPopupLabel && !label.starts_with("wa-call-");
}

// The account id of a web-view label: the label without its leading "wa-";
// the empty id when it has none.
constexpr std::string_view account_id_of_label(std::string_view label) {
  return label.starts_with("wa-") ? label.substr(3) : std::string_view();
}

}  // namespace vb
