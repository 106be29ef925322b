#pragma once
// The page API every frame gets before its own scripts (core API, then the
// autostart, global-shortcut, notification and window-state plugins), and the
// scripts the native side evaluates in pages to reach it. GTK-free.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace vb::platform {

// The five page-API scripts joined in their fixed order. Fails when one is
// missing from the build (a packaging fault).
[[nodiscard]] Result<std::string> page_api_script();

// The script the web-process extension evaluates in every frame after the
// page API: a function that takes the native report of the user's presses
// and watches them. Fails when it is missing from the build.
[[nodiscard]] Result<std::string> press_watch_script();

// Script that delivers |event| with |payload| to the page's listeners.
// |event| and |payload| may come from pages: both are encoded as JSON, never
// pasted as code.
[[nodiscard]] std::string event_dispatch_script(std::string_view event, const nlohmann::json& payload);

// Script that tells the page API the labels of its window and web view.
[[nodiscard]] std::string page_metadata_script(std::string_view window_label, std::string_view webview_label);

}  // namespace vb::platform
