#pragma once
// Hands a link to the desktop's default browser: starts `xdg-open`, found on
// PATH, with the link as its only argument — no shell — and does not wait
// for it. Any thread. |url| must already be checked by the caller (an http or
// https URL); it is passed on as one argument whatever it holds.

#include <string>

#include "core/result.h"

namespace vb::framework {

inline constexpr const char* kBrowserLauncher = "xdg-open";

// Errc::unavailable with the reason when the launcher cannot be started.
[[nodiscard]] Status launch_default_browser(const std::string& url);

}  // namespace vb::framework
