#include "windows/system_settings.h"

#include <vector>

#include "accounts/proxy.h"
#include "core/log.h"
#include "core/text.h"
#include "framework/accelerator.h"
#include "framework/autostart.h"
#include "lib/app.h"
#include "lib/labels.h"
#include "settings/page_scripts.h"
#include "settings/settings.h"
#include "windows/account_views.h"
#include "windows/settings_warnings.h"
#include "windows/window_events.h"
#include "windows/window_set.h"

namespace vb::windows {
namespace {

constexpr const char* kRefreshPin =
    "try{typeof window.__ombrelinRefreshPin==='function'&&window.__ombrelinRefreshPin()}catch(e){}";
constexpr const char* kRefreshChromeTheme =
    "try{typeof window.__ombrelinRefreshChromeTheme==='function'&&window.__ombrelinRefreshChromeTheme()}catch(e){}";
constexpr const char* kRefreshTabsLang =
    "try{typeof window.__ombrelinRefreshTabsLang==='function'&&window.__ombrelinRefreshTabsLang()}catch(e){}";

void eval_in_tabs(App& app, const char* script) {
  const std::string tabs(kTabsLabel);
  if (app.host().has_webview(tabs)) (void)app.host().eval(tabs, script);
}

// "System", "Ocean": the theme's name as the log shows it.
std::string theme_log_name(settings::Theme theme) {
  std::string name(settings::theme_name(theme));
  if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return name;
}

}  // namespace

std::vector<std::string> apply_page_settings(App& app, const settings::Settings& before,
                                             const settings::Settings& after) {
  auto& host = app.host();
  std::vector<std::string> warnings;
  const auto translate = settings::translate_config_change_script(before, after);
  if (!translate) return warnings;
  for (const auto& label : host.webview_labels()) {
    if (!is_account_window_label(label)) continue;
    if (auto s = host.eval(label, *translate); !s)
      warnings.push_back(label + " translate config could not be applied: " + s.error().message);
  }
  return warnings;
}

std::optional<std::string> apply_system_settings(App& app, const settings::Settings& settings) {
  auto& host = app.host();
  std::vector<std::string> warnings;

  // 1. The app-wide proxy; an account view that stood without its page for
  // a proxy that could not be used is built again once it changed.
  accounts::refresh_app_proxy(app, settings);
  rebuild_mended_proxy_views(app);

  // 2. Start at login.
  const auto& entry = app.autostart_entry();
  if (auto enabled = framework::is_autostart_enabled(entry); !enabled) {
    warnings.push_back(kAutostartUnread + enabled.error().message);
  } else if (settings.autostart && !*enabled) {
    if (auto s = framework::enable_autostart(entry); !s)
      warnings.push_back(kAutostartNotEnabled + s.error().message);
  } else if (!settings.autostart && *enabled) {
    if (auto s = framework::disable_autostart(entry); !s)
      warnings.push_back(kAutostartNotDisabled + s.error().message);
  }

  // 3. The global hotkey.
  if (auto s = host.unregister_all_global_shortcuts(); !s)
    warnings.push_back(kShortcutNotReleased + s.error().message);
  if (settings.hotkey_enabled && !text::trim(settings.hotkey).empty()) {
    Status registered;
    if (auto parsed = framework::parse_accelerator(settings.hotkey); !parsed) {
      registered = fail(std::move(parsed.error()));
    } else {
      registered = host.register_global_shortcut(settings.hotkey);
    }
    if (!registered) warnings.push_back(kShortcutNotRegistered + registered.error().message);
  }

  // 4. The shell window.
  const std::string shell(kShellLabel);
  const auto look = theme_look(settings.theme);
  if (host.has_window(shell)) {
    if (auto s = host.set_window_appearance(shell, look.appearance); !s)
      warnings.push_back("shell window theme could not be applied: " + s.error().message);
    const auto was_pinned = host.window_always_on_top(shell);
    if (auto s = host.set_window_always_on_top(shell, settings.always_on_top); !s)
      warnings.push_back("shell always-on-top could not be applied: " + s.error().message);
    follow_main_window_pin(app);
    eval_in_tabs(app, kRefreshPin);
    // The settings window's switch follows a pin changed elsewhere (the
    // title bar's); a save that left it as it was leaves the switch alone.
    const auto& emit = app.hooks().emit_event_to;
    if (emit && (!was_pinned || *was_pinned != settings.always_on_top) && host.has_webview(std::string(kSettingsLabel)))
      emit(kPinChangedEvent, settings.always_on_top, std::string(kSettingsLabel));
    eval_in_tabs(app, kRefreshChromeTheme);
  }

  // 5. The log line.
  log::write_log_line("appearance: theme=" + theme_log_name(settings.theme) +
                      " doodles=" + (settings::doodles_enabled(settings.theme) ? "true" : "false"));

  // 6. Open account pages.
  const auto appearance = settings::appearance_script(settings.theme);
  const auto translate = settings::translate_config_script(settings);
  for (const auto& label : host.webview_labels()) {
    if (!is_account_window_label(label)) continue;
    if (auto s = host.eval(label, appearance); !s)
      warnings.push_back(label + " chat appearance could not be applied: " + s.error().message);
    if (auto s = host.eval(label, translate); !s)
      warnings.push_back(label + " translate config could not be applied: " + s.error().message);
  }

  // 7. The other windows; the titles of those whose pages follow the
  // interface language.
  for (const auto& label : host.window_labels()) {
    if (label == shell || !find_webview_window(app, label)) continue;
    if (auto s = host.set_window_appearance(label, look.appearance); !s)
      warnings.push_back(label + " window theme could not be applied: " + s.error().message);
    if (const auto title = local_window_title(app, label, settings.ui_lang))
      if (auto s = host.set_window_title(label, *title); !s)
        warnings.push_back(label + " window title could not be applied: " + s.error().message);
  }

  // 8. Tray and unread total; 9. the tab bar's language; 10. the
  // notifications' action.
  host.set_notification_action_label(settings::ui_lang_code(settings.ui_lang) == "en" ? "Open" : "打开");
  if (app.hooks().rebuild_tray_menu) app.hooks().rebuild_tray_menu(app);
  refresh_unread_total(app);
  eval_in_tabs(app, kRefreshTabsLang);

  if (warnings.empty()) return std::nullopt;
  std::string text;
  for (std::size_t i = 0; i < warnings.size(); ++i) {
    if (i) text += "; ";
    text += warnings[i];
  }
  return text;
}

}  // namespace vb::windows
