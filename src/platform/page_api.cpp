/*
 * Supplies the JavaScript that native code runs in pages. Two functions return embedded scripts,
 * or not_found when a name is absent; the other two format a call on window.__VELLUM_INTERNALS__
 * with JSON arguments. They share no state.
 */
#include "platform/page_api.h"

#include <array>

#include <fmt/format.h>

#include "core/embedded_text.h"

namespace vb::platform {
namespace {

std::string json_text(const nlohmann::json& value) {
  // Replace invalid UTF-8 rather than throw: texts may come from pages.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Result<std::string> page_api_script() {
  static constexpr std::array<std::string_view, 5> kOrder = {
      "core.js", "autostart.js", "global-shortcut.js", "notification.js", "window-state.js"};
  std::string joined;
  for (const auto name : kOrder) {
    const auto text = embedded::find_text(embedded::page_api(), name);
    if (!text) return fail(Errc::not_found, fmt::format("page API script {} is not built in", name));
    joined.append(*text);
    // Without the newline, a script ending in a line comment would swallow the start of the next
    // one.
    joined.push_back('\n');
  }
  return joined;
}

Result<std::string> press_watch_script() {
  const auto text = embedded::find_text(embedded::page_api(), "press-watch.js");
  if (!text) return fail(Errc::not_found, "page API script press-watch.js is not built in");
  return std::string(*text);
}

std::string event_dispatch_script(std::string_view event, const nlohmann::json& payload) {
  // Doubled braces are fmt's escape for literal ones; each {} takes JSON, so an event named a"b
  // arrives as the string "a\"b". The typeof test makes the script do nothing where dispatchEvent
  // is not installed.
  return fmt::format(
      "(function(){{var i=window.__VELLUM_INTERNALS__;if(i&&typeof i.dispatchEvent==='function')"
      "i.dispatchEvent({},{});}})();",
      json_text(std::string(event)), json_text(payload));
}

std::string page_metadata_script(std::string_view window_label, std::string_view webview_label) {
  return fmt::format(
      "(function(){{var i=window.__VELLUM_INTERNALS__;if(i&&typeof i.setMetadata==='function')"
      "i.setMetadata({},{});}})();",
      json_text(std::string(window_label)), json_text(std::string(webview_label)));
}

}  // namespace vb::platform
