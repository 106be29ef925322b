#include "windows/account_views.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "accounts/fingerprint.h"
#include "core/embedded_text.h"
#include "core/log.h"
#include "core/text.h"
#include "core/unseen.h"
#include "lib/app.h"
#include "lib/app_handle.h"
#include "lib/labels.h"
#include "lib/states.h"
#include "lock/lock_state.h"
#include "membership/page_script.h"
#include "membership/session.h"
#include "membership/unsynced.h"
#include "settings/page_scripts.h"
#include "settings/settings_file.h"
#include "windows/account_commands.h"
#include "windows/account_web.h"
#include "windows/clock.h"
#include "windows/window_events.h"
#include "windows/messaging_hosts.h"
#include "windows/page_features.h"
#include "windows/page_load.h"
#include "windows/page_revival.h"
#include "windows/window_set.h"
#include "windows/shared_helpers.h"

namespace vb::windows {
namespace {

// A text as a JSON string literal; the empty literal when it cannot be one.
std::string json_string(const std::string& text) {
  try {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    return "\"\"";
  }
}

std::string fingerprint_part(const accounts::Fingerprint& fp) {
  try {
    return accounts::fingerprint_script(fp);
  } catch (const std::exception&) {
    // A fingerprint that cannot be written as JSON becomes an empty object.
    const auto spoof = embedded::find_text(embedded::page_scripts(), "fingerprint-spoof.js");
    return "window.__waFingerprint={};\n" + std::string(spoof.value_or(""));
  }
}

std::string current_membership_script(App& app) {
  const auto& version = app.context().identity.version;
  if (auto state = membership::membership_state(app)) {
    auto script = state->with([&](membership::MembershipAuth& auth) {
      return membership::membership_page_script(auth, version, membership::sync_key(app, auth));
    });
    if (script) return *script;
  }
  return membership::membership_page_script(membership::MembershipAuth{}, version);
}

std::shared_ptr<Guarded<WaitingAccountStarts>> waiting_starts(App& app) {
  return app.states().get_or_manage_new<Guarded<WaitingAccountStarts>>();
}

#ifdef VB_BENCH_SWITCHES
// The press benchmark's account page (bench builds only): with
// VB_BENCH_PAGE_SCRIPTS=no-press-listeners, the listeners for the events of
// a press that the initialisation script puts on the window and the document
// are left out; with "none", the page scripts themselves.
void bench_page_scripts(std::vector<std::string>& parts) {
  const char* mode = std::getenv("VB_BENCH_PAGE_SCRIPTS");
  if (!mode) return;
  if (std::string_view(mode) == "none") {
    for (auto& part : parts)
      for (const auto name : kAccountPageScripts)
        if (part == embedded::find_text(embedded::page_scripts(), name).value_or(std::string_view{})) part.clear();
  } else if (std::string_view(mode) == "no-press-listeners") {
    parts.insert(parts.begin(),
                 "(() => { const add = EventTarget.prototype.addEventListener;"
                 " const press = ['pointerdown', 'pointerup', 'mousedown', 'mouseup', 'click', 'dblclick',"
                 " 'auxclick', 'contextmenu', 'focusin', 'focusout', 'focus', 'blur', 'selectstart'];"
                 " Object.defineProperty(window, '__vbBenchListen', {value: add, configurable: true});"
                 " EventTarget.prototype.addEventListener = function (type, fn, options) {"
                 " if ((this === window || this === document) && press.includes(String(type))) return;"
                 " return add.call(this, type, fn, options); }; })();");
    parts.push_back("EventTarget.prototype.addEventListener = window.__vbBenchListen; delete window.__vbBenchListen;");
  }
}
#endif

std::shared_ptr<UnusableProxyViews> unusable_proxy_views(App& app) {
  return app.states().get_or_manage_new<UnusableProxyViews>();
}

// The view of an account whose proxy cannot be used: no page (the page would
// go out without the proxy and show the user's own address), every
// navigation refused, and in its area what is wrong and a button to the
// place that mends it. Built again only when the proxy changes (the settings
// window's save), never by a timer or a reveal.
Status create_unusable_proxy_view(App& app, const accounts::Account& account, const AccountWebProfile& profile,
                                  const UnusableProxy& unusable, bool is_active, bool reveals, bool in_place) {
  auto& host = app.host();
  const std::string label = account_label(account.id);
  const std::string shell(kShellLabel);
  const auto [w, h] = window_logical_size(host, shell);
  platform::WebViewSpec view;
  view.label = label;
  view.page = platform::PageSource::blank();
  view.data_store_id = profile.data_store_id;
  view.visible = is_active;
  const double bar = tab_bar_height(app);
  view.position = {0, bar};
  view.size = {w, std::max(h - bar, kMinAccountViewHeight)};
  view.handlers.on_navigation = [](const platform::NavigationRequest& r) {
    return r.url.empty() || r.url == "about:blank";
  };
  view.handlers.on_new_window = [](const platform::NewWindowRequest&) { return platform::NewWindowAnswer::deny(); };
  view.handlers.on_reload_asked = [owner = &app, wide = unusable.program_wide] {
    open_settings_deferred(*owner, std::string(wide ? "preferences" : "accounts"));
  };
  forget_loaded_view(app, label);
  if (auto added = host.add_child_webview(shell, std::move(view)); !added) return added;
  unusable_proxy_views(app)->by_label[label] = unusable;
  log::write_log_line(fmt::format("account webview {} not loaded: its {} proxy cannot be used: {}", label,
                                  unusable.program_wide ? "program-wide" : "own", unusable.problem.refusal));
  const auto notice = unusable_proxy_notice(app, account, unusable);
  if (auto s = host.show_webview_notice(label, notice); !s) {
    log::write_log_line(fmt::format("{}: its notice could not be shown: {}", label, s.error().message));
  } else {
    log::write_log_line(fmt::format("{}: its notice shows: {} {}", label, notice.title, notice.text));
  }
  if (is_active) {
    ignore(host.show_webview(label));
  } else {
    ignore(host.hide_webview(label));
  }
  layout_shell_webviews(app);
  refresh_account_tabs(app);
  // No page will say it loaded: the reveal its load would bring comes now,
  // once.
  if (reveals) {
    host.post_main([handle = app_handle(app), id = account.id, in_place] {
      handle->with([&](App& live) { reveal_account(live, id, in_place); });
    });
  }
  return {};
}

}  // namespace

bool is_unusable_proxy_view(App& app, const std::string& label) {
  auto views = app.states().try_get<UnusableProxyViews>();
  return views && views->by_label.contains(label);
}

void rebuild_mended_proxy_views(App& app) {
  auto views = app.states().try_get<UnusableProxyViews>();
  if (!views || views->by_label.empty()) return;
  const auto held = views->by_label;
  for (const auto& account : accounts::load_accounts(app).accounts) {
    const std::string label = account_label(account.id);
    const auto it = held.find(label);
    if (it == held.end()) continue;
    if (!app.host().has_webview(label)) {
      views->by_label.erase(label);
      continue;
    }
    if (account_proxy_args(app, account.id).unusable == it->second) continue;
    log::write_log_line("account webview " + label + " is built again: its proxy changed");
    ignore(app.host().close_webview(label));
    if (auto s = create_account_window(app, account, true, false); !s)
      log::write_log_line("account webview " + label + " could not be built again: " + s.error().message);
    if (active_label(app) == label) activate_account(app, account.id, false);
  }
}

platform::WebViewNotice unusable_proxy_notice(App& app, const accounts::Account& account,
                                              const UnusableProxy& unusable) {
  const std::string name = account.name.empty() ? account.id : account.name;
  const std::string lang = settings::ui_lang_code(settings::load_settings(app).ui_lang);
  const std::string problem = accounts::proxy_problem_words(unusable.problem, lang);
  if (lang == "en") {
    return {fmt::format("“{}” is not loaded", name),
            fmt::format("{} {} {} The account stays offline until then, so that it never connects without its "
                        "proxy.",
                        unusable.program_wide ? "The program-wide proxy it uses cannot be used." :
                                                "Its proxy cannot be used.",
                        problem,
                        unusable.program_wide ? "Mend it in Settings → Preferences → Network, or give the account "
                                                "a proxy of its own in Settings → Accounts → Proxy." :
                                                "Mend it in Settings → Accounts → Proxy."),
            "Open settings"};
  }
  return {fmt::format("“{}”未加载", name),
          fmt::format("{}{}{}修正之前该账号保持离线，绝不会不经代理直接连接。",
                      unusable.program_wide ? "它使用的全局代理无法使用：" : "它的代理无法使用：", problem,
                      unusable.program_wide ? "请在“设置 → 偏好 → 网络”中修正，或在“设置 → 账号 → 代理”中为该账号单独设置代理。" :
                                              "请在“设置 → 账号 → 代理”中修正。"),
          "打开设置"};
}

double clamp_zoom(double zoom) {
  if (!std::isfinite(zoom)) return 1.0;
  return std::clamp(zoom, accounts::kMinZoom, accounts::kMaxZoom);
}

std::string shortest_number_text(double value) { return fmt::format("{}", value); }

std::vector<std::string> account_init_script_parts(
    const AccountScriptInputs& inputs, const std::function<std::string_view(std::string_view)>& script_text) {
  auto script = [&](std::size_t n) { return std::string(script_text(kAccountPageScripts[n - 1])); };
  std::vector<std::string> parts;
  parts.reserve(kAccountPageScripts.size() + 6);
  parts.push_back(fingerprint_part(inputs.fingerprint));                                 // 1
  // 2: the account, and what the page cannot learn by itself: the messaging
  // service's origin and hosts, and the desktop whose keys the user presses
  // (the spoofed profile names another platform).
  parts.push_back("window.__ombrelinAccountId=" + json_string(inputs.account_id) +
                  ";window.__ombrelinZoomPlatform=" + json_string(std::string(kZoomPlatform)) + ";" +
                  inputs.messaging_hosts);                                               // 2
  parts.push_back("window.__ombrelinZoom=" + shortest_number_text(inputs.zoom) + ";");   // 3
  for (std::size_t n = 1; n <= kScriptsBeforeConfig; ++n) parts.push_back(script(n));
  parts.push_back(settings::appearance_script(inputs.settings.theme));
  parts.push_back(settings::translate_config_script(inputs.settings));
  parts.push_back(inputs.membership_script);
  for (std::size_t n = kScriptsBeforeConfig + 1; n <= kAccountPageScripts.size(); ++n) parts.push_back(script(n));
  return parts;
}

std::string join_init_script(const std::vector<std::string>& parts) {
  std::size_t size = parts.size();
  for (const auto& p : parts) size += p.size();
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '\n';
    out += parts[i];
  }
  return out;
}

std::string messaging_page_url(const App& app) { return app.services().messaging_origin + "/"; }

Status create_account_window(App& app, const accounts::Account& account, bool suppress_reveal,
                             bool reveal_on_load, bool reveal_in_place) {
  auto& host = app.host();
  const std::string label = account_label(account.id);
  if (auto s = ensure_shell_window(app); !s) return s;
  if (auto s = ensure_tabs_webview(app); !s) return s;
  if (host.has_webview(label)) return {};

  const auto settings = settings::load_settings(app);
  AccountScriptInputs inputs;
  inputs.membership_script = current_membership_script(app);
  inputs.messaging_hosts = messaging_hosts_script(app.services());
  inputs.fingerprint = accounts::ensure_account_fingerprint(app, account);
  inputs.account_id = account.id;
  inputs.zoom = clamp_zoom(account.zoom);
  inputs.settings = settings;
  auto with_fingerprint = account;
  with_fingerprint.fingerprint = inputs.fingerprint;
  const auto profile = account_web_profile(app, with_fingerprint);
  auto parts = account_init_script_parts(inputs, [](std::string_view name) {
    return embedded::find_text(embedded::page_scripts(), name).value_or(std::string_view{});
  });
#ifdef VB_BENCH_SWITCHES
  bench_page_scripts(parts);
#endif

  const bool is_active = active_label(app) == label;
  const bool reveals = (is_active || reveal_on_load) && !suppress_reveal;
  const std::string shell(kShellLabel);
  if (!host.has_window(shell)) return fail(Errc::not_found, "window not found: " + shell);
  if (profile.unusable_proxy) {
    return create_unusable_proxy_view(app, account, profile, *profile.unusable_proxy, is_active, reveals,
                                      reveal_in_place);
  }
  unusable_proxy_views(app)->by_label.erase(label);

  auto flags = std::make_shared<RevealFlags>();
  flags->was_active.store(is_active && !suppress_reveal);
  flags->on_load.store(reveal_on_load);
  flags->in_place.store(reveal_in_place);
  const auto [w, h] = window_logical_size(host, shell);

  platform::WebViewSpec view;
  view.label = label;
  view.page = platform::PageSource::url(messaging_page_url(app));
  view.user_agent = profile.user_agent;
  view.init_script = ascii_script(join_init_script(parts));
  view.zoom_hotkeys = true;
  view.zoom = inputs.zoom;
  view.data_store_id = profile.data_store_id;
  view.additional_browser_args = profile.browser_args;
  view.proxy_credentials = profile.proxy_credentials;
  if (!profile.browser_args.empty())
    log::write_log_line(fmt::format("account webview {} proxy args: {}", label, profile.browser_args));
  // Attaching a file is ordinary use of the page.
  view.file_chooser = true;
  view.visible = is_active;
  const double bar = tab_bar_height(app);
  view.position = {0, bar};
  view.size = {w, std::max(h - bar, kMinAccountViewHeight)};
  install_account_view_handlers(app, account.id, flags, view.handlers);
  // A page gone with its web process takes no routes until it is loaded
  // again; one that keeps going says so in its area and on its tab.
  App* a = &app;
  view.handlers.on_web_process_ended = [a, label] { forget_loaded_view(*a, label); };
  PageRevival revival{view.page, [a, id = account.id] { return stopped_page_notice(*a, id); }};
  revival.on_stopped_changed = [a] { refresh_account_tabs(*a); };
  keep_page_alive(app, label, std::move(revival), view.handlers);
  // A new view (the account's view rebuilt, or closed and opened again) has
  // loaded nothing yet, whatever its predecessor had.
  forget_loaded_view(app, label);
  if (auto added = host.add_child_webview(shell, std::move(view)); !added) return added;
  // Only a view that was built is revealed: a view that could not be built
  // is not built again by its own reveal, over and over.
  if (reveals) {
    auto handle = app_handle(app);
    window_clock(app).run_after(kRevealFallback, [handle, id = account.id, label, flags] {
      handle->with([&](App& owner) {
        if (!flags->take()) return;
        owner.host().post_main([handle, id, label, flags] {
          handle->with([&](App& live) {
            reveal_account(live, id, flags->in_place.load());
            log::write_log_line("account webview " + label + " revealed by fallback timer");
          });
        });
      });
    });
  }

  if (is_active) {
    ignore(host.show_webview(label));
  } else {
    ignore(host.hide_webview(label));
  }
  ignore(host.set_webview_zoom(label, inputs.zoom));
  layout_shell_webviews(app);
  return {};
}

Status start_accounts(App& app, const accounts::Account& shown, std::vector<std::string> others,
                      bool suppress_reveal) {
  if (auto s = create_account_window(app, shown, suppress_reveal, false); !s) return s;
  if (others.empty()) return {};
  (void)waiting_starts(app)->with([&](WaitingAccountStarts& w) {
    w.ids = std::move(others);
    w.suppress_reveal = suppress_reveal;
  });
  auto handle = app_handle(app);
  if (is_unusable_proxy_view(app, account_label(shown.id))) {
    // Its page will never load: the others need not wait for it.
    app.host().post_main([handle] { handle->with([](App& live) { start_waiting_accounts(live); }); });
    return {};
  }
  window_clock(app).run_after(kOtherAccountsFallback, [handle] {
    handle->with([&](App& a) {
      a.host().post_main([handle] { handle->with([](App& live) { start_waiting_accounts(live); }); });
    });
  });
  return {};
}

void start_waiting_accounts(App& app) {
  auto waiting = app.states().try_get<Guarded<WaitingAccountStarts>>();
  if (!waiting) return;
  const auto taken = waiting->with([](WaitingAccountStarts& w) { return std::exchange(w, WaitingAccountStarts{}); });
  if (!taken || taken->ids.empty()) return;
  // The file as it is now: an account removed meanwhile is not started.
  for (const auto& account : accounts::load_accounts(app).accounts) {
    if (std::find(taken->ids.begin(), taken->ids.end(), account.id) == taken->ids.end()) continue;
    if (auto s = create_account_window(app, account, taken->suppress_reveal, false); !s)
      log::write_log_line("account webview " + account_label(account.id) + " not started: " + s.error().message);
  }
}

void activate_account(App& app, std::string_view account_id, bool show) {
  auto& host = app.host();
  const std::string label = account_label(account_id);
  const auto file = accounts::load_accounts(app);
  const accounts::Account* account = nullptr;
  for (const auto& a : file.accounts)
    if (a.id == account_id) account = &a;

  if (!host.has_webview(label) && account) (void)create_account_window(app, *account, !show, false);

  const std::string shell(kShellLabel);
  if (show && !may_show_window(app, shell)) {
    // A step that waited (an account worker's pause) while the lock engaged:
    // the unlock shows the shell with this account.
    show_after_unlock(app, shell);
  } else if (show) {
    // The shell's title bar, buttons and tabs come with it.
    (void)load_gone_page(app, std::string(kTabsLabel));
    ignore(host.show_window(shell));
    ignore(host.unminimize_window(shell));
    ignore(host.focus_window(shell));
  }
  for (const auto& other : host.webview_labels()) {
    if (!is_account_window_label(other)) continue;
    if (other == label) {
      ignore(host.show_webview(other));
      ignore(host.focus_webview(other));
    } else {
      ignore(host.hide_webview(other));
    }
  }
  if (auto state = app.states().try_get<Guarded<ActiveAccountLabel>>()) state->set(ActiveAccountLabel{label});

  const std::string display = account ? account_title_text(*account) : std::string(account_id);
  if (host.has_window(shell)) ignore(host.set_window_title(shell, format_shell_title(app, display)));
  refresh_shell_title(app);
  refresh_account_tabs(app);
  // Brought forward, a page gone with its web process is loaded again.
  (void)load_gone_page(app, label);
}

void reveal_account(App& app, std::string_view account_id, bool in_place) {
  if (in_place) {
    activate_account(app, account_id, false);
    return;
  }
  if (!is_app_unlocked(app)) {
    activate_account(app, account_id, false);
    open_lock_window(app);
    return;
  }
  activate_account(app, account_id, true);
}

std::string account_title_text(const accounts::Account& account) {
  if (!account.profile_name) return account.name;
  std::string profile = text::visible_line(*account.profile_name);
  for (const std::string_view quote : {"\u201c", "\u201d"})
    for (auto at = profile.find(quote); at != std::string::npos; at = profile.find(quote, at + 1))
      profile.replace(at, quote.size(), "\"");
  const auto trimmed = text::trim(profile);
  if (trimmed.empty() || trimmed == account.name) return account.name;
  return account.name + " \u2014 \u201c" + std::string(trimmed) + "\u201d";
}

platform::WebViewNotice stopped_page_notice(App& app, std::string_view account_id) {
  std::string name(account_id);
  for (const auto& account : accounts::load_accounts(app).accounts)
    if (account.id == account_id && !account.name.empty()) name = account.name;
  if (settings::ui_lang_code(settings::load_settings(app).ui_lang) == "en")
    return {fmt::format("“{}” stopped", name),
            "Its page closed unexpectedly several times in a row: no new messages arrive until it is loaded again.",
            "Reload"};
  return {fmt::format("“{}”已停止运行", name), "页面连续多次意外关闭：重新加载之前不会收到新消息。", "重新加载"};
}

void refresh_shell_title(App& app) {
  const std::string tabs(kTabsLabel);
  if (app.host().has_webview(tabs))
    ignore(app.host().eval(
        tabs, "try{typeof window.__ombrelinRefreshTitle==='function'&&window.__ombrelinRefreshTitle()}catch(e){}"));
}

void refresh_account_tabs(App& app) {
  const std::string tabs(kTabsLabel);
  if (app.host().has_webview(tabs))
    ignore(app.host().eval(tabs,
                           "try{typeof window.__ombrelinRefreshAccountTabs==='function'&&"
                           "window.__ombrelinRefreshAccountTabs()}catch(e){}"));
  notify_settings_rows(app);
}

namespace {
std::shared_ptr<Guarded<SettingsRowsShown>> settings_rows_shown(App& app) {
  return app.states().get_or_manage_new<Guarded<SettingsRowsShown>>();
}

std::string rows_text(const platform::Reply& rows) {
  return rows.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
}  // namespace

platform::Reply settings_rows(App& app) {
  platform::Reply rows = platform::Reply::array();
  for (const auto& row : list_accounts_sorted(app)) rows.push_back(summary_to_json(row));
  return rows;
}

void settings_rows_told(App& app, const platform::Reply& rows) {
  settings_rows_shown(app)->set(SettingsRowsShown{rows_text(rows)});
}

void notify_settings_rows(App& app) {
  auto shown = settings_rows_shown(app);
  const std::string settings(kSettingsLabel);
  if (!app.host().has_webview(settings)) {
    // A window opened later reads the list itself.
    shown->set(SettingsRowsShown{});
    return;
  }
  auto text = rows_text(settings_rows(app));
  const bool changed = shown->with([&](SettingsRowsShown& s) {
    if (s.rows && *s.rows == text) return false;
    s.rows = std::move(text);
    return true;
  }).value_or(true);
  const auto& emit = app.hooks().emit_event_to;
  if (changed && emit) emit(kAccountsChangedEvent, nullptr, settings);
}

}  // namespace vb::windows
