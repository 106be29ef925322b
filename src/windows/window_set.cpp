/*
 * Builds the shell and the settings, sign-in and lock windows, and decides which of them comes
 * forward. The shell is put together from below: ensure_tabs_webview calls ensure_shell_window,
 * and layout_shell_webviews divides the room between the tab bar and the account views.
 * show_main_window, show_window_by_label and open_settings_window_to ask for the lock first and
 * for the cloud session second, and turn to the lock or sign-in window when one stands in the way.
 * Windows are looked up by label at the host each time; the one state kept here is the notice
 * height in app.states(). Window callbacks hold a bare App pointer, so the App has to outlive the
 * windows.
 */
#include "windows/window_set.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "context/assets.h"
#include "core/log.h"
#include "core/text.h"
#include "lib/app.h"
#include "lib/app_handle.h"
#include "lib/labels.h"
#include "lib/states.h"
#include "lock/lock_state.h"
#include "membership/session.h"
#include "settings/page_scripts.h"
#include "settings/settings_file.h"
#include "windows/account_views.h"
#include "windows/downloads.h"
#include "windows/page_revival.h"
#include "windows/window_events.h"
#include "windows/shared_helpers.h"

namespace vb::windows {
namespace {

using platform::Appearance;
using platform::LogicalPosition;
using platform::LogicalSize;
using platform::Rgba;

// Takes 0xRRGGBB and makes it opaque: 0xedf4f1 gives red 237, green 244, blue 241 and alpha 255.
constexpr Rgba rgb(std::uint32_t hex) {
  return Rgba{static_cast<std::uint8_t>((hex >> 16) & 0xff), static_cast<std::uint8_t>((hex >> 8) & 0xff),
              static_cast<std::uint8_t>(hex & 0xff), 255};
}

// The label constants are string views, which do not turn into a std::string by themselves, and
// the host's calls are handed strings.
std::string label_of(std::string_view l) { return std::string(l); }

// One side of fit_to_main_display.
double fit_side(double physical, double scale, double fallback) {
  // Physical pixels become logical ones, less 4 % so that the window does not fill the display.
  // 1080 pixels at scale 1.5 are 720 logical, which gives 691.2.
  double side = physical / scale * 0.96;
  // A scale of 0 makes the division infinite or NaN. NaN would pass the comparison with the
  // default unnoticed, hence the separate test; both cases end at the default.
  if (!std::isfinite(side) || side > fallback) side = fallback;
  // The least side is applied last and so wins over the default too: a default under 320 would
  // come out as 320.
  return std::max(side, kMinWindowSide);
}

// Brings an existing window forward: show, unminimize, focus; with its
// page, or the shell's tab bar, loaded again when gone with its web process.
void raise_window(App& app, const std::string& label) {
  // The shell has no page of its own label; what can be gone there is the tab bar's web view, so
  // that label is looked up instead.
  auto& host = app.host();
  (void)load_gone_page(app, label == kShellLabel ? std::string(kTabsLabel) : label);
  // The three steps are best effort: a failed one is dropped and the next is still tried.
  ignore(host.show_window(label));
  ignore(host.unminimize_window(label));
  ignore(host.focus_window(label));
}

// The settings and sign-in windows: a hidden, centred, undecorated local
// page in the theme's colours, with the theme and version scripts, shown
// once its first page load has finished. |on_first_load| runs then, before
// the window is shown.
platform::WindowSpec themed_page_window(App& app, const std::string& label, const std::string& page,
                                        const settings::Settings& settings, std::function<void()> on_first_load,
                                        bool keeps_place = false) {
  // The colours come from the settings handed in, and both the window and its web view get the
  // background, so neither shows another colour before the page has painted.
  const auto look = theme_look(settings.theme);
  auto builder = new_app_window_builder(label, page);
  builder.decorations = false;
  builder.centered = true;
  builder.visible = false;
  builder.appearance = look.appearance;
  builder.background = look.background;
  builder.webview->background = look.background;
  builder.webview->init_script = settings::shell_theme_script(settings.theme) + "\n" +
                              settings::app_version_script(app.context().identity.version);
  // Shared because the handler is stored in a std::function, which must be copyable, while an
  // atomic is not. All copies then see the same flag.
  auto first_load = std::make_shared<std::atomic<bool>>(true);
  App* a = &app;
  builder.webview->handlers.on_page_load = [a, first_load, label, on_first_load = std::move(on_first_load)](
                                            platform::PageLoadEvent event, const std::string&) {
    auto& h = a->host();
    ignore(h.set_window_decorations(label, false));
    // The event is tested first, so only a finished load uses up the flag. Later loads of the same
    // window, such as after its web process ended, stop here and neither show the window again nor
    // take the focus.
    if (event != platform::PageLoadEvent::finished || !first_load->exchange(false)) return;
    if (on_first_load) on_first_load();
    // The lock may have engaged while the page loaded.
    if (!may_show_window(*a, label)) {
      show_after_unlock(*a, label);
      return;
    }
    // The window was built hidden, and this is where it first appears. If the page never finishes
    // loading, this handler does not show it.
    ignore(h.show_window(label));
    ignore(h.focus_window(label));
  };
  // The revival gets the same asset page the window was built with. |keeps_place| is set by the
  // settings window alone, whose page keeps its panel in the address.
  PageRevival revival{platform::PageSource::asset(page), nullptr, true};
  revival.keeps_place = keeps_place;
  keep_page_alive(app, label, std::move(revival), builder.webview->handlers);
  return builder;
}

}  // namespace

// The system theme gets the same look as the dark one; the desktop's own preference is not asked
// here.
ThemeLook theme_look(settings::Theme theme) {
  using settings::Theme;
  // There is no default case, so a compiler that checks switches over enums can point out a theme
  // added without a look. The return after the switch serves values outside the enum, with the
  // light look.
  switch (theme) {
    case Theme::system: return {Appearance::dark, rgb(0x0b1210)};
    case Theme::light: return {Appearance::light, rgb(0xedf4f1)};
    case Theme::dark: return {Appearance::dark, rgb(0x0b1210)};
    case Theme::midnight: return {Appearance::dark, rgb(0x06101d)};
    case Theme::forest: return {Appearance::dark, rgb(0x06130e)};
    case Theme::graphite: return {Appearance::dark, rgb(0x0d1013)};
    case Theme::ocean: return {Appearance::dark, rgb(0x06151b)};
    case Theme::blush: return {Appearance::light, rgb(0xfff2f4)};
    case Theme::lavender: return {Appearance::light, rgb(0xf5f1fc)};
    case Theme::candy: return {Appearance::light, rgb(0xfff3f9)};
    case Theme::aurora: return {Appearance::light, rgb(0xf7f3fb)};
  }
  return {Appearance::light, rgb(0xedf4f1)};
}

// Only the header is checked, the pixel data is not decoded: an image cut off after its header
// still passes.
Result<std::vector<std::uint8_t>> program_icon_png() {
  auto bytes = context::get_asset("/icons/128x128.png");
  if (!bytes) return fail(Errc::not_found, "the program icon is missing");
  // PNG signature, then the IHDR chunk: width and height (big-endian), bit
  // depth 8 and colour type 6 (RGBA).
  static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const auto& b = *bytes;
  // Reads four bytes without a bounds check, so it may only be called after the size test below.
  // The casts to unsigned char keep bytes of 0x80 and above from being sign-extended: 00 00 00 80
  // must read as 128.
  auto u32 = [&](std::size_t at) {
    return (std::uint32_t{static_cast<unsigned char>(b[at])} << 24) |
           (std::uint32_t{static_cast<unsigned char>(b[at + 1])} << 16) |
           (std::uint32_t{static_cast<unsigned char>(b[at + 2])} << 8) | std::uint32_t{static_cast<unsigned char>(b[at + 3])};
  };
  // 33 bytes are the 8 of the signature and the whole IHDR chunk: 4 for its length, 4 for its
  // type, 13 of data and 4 of checksum. The size is tested first, since the comparisons after it
  // and the reads up to offset 25 rely on it.
  if (b.size() < 33 || !std::equal(std::begin(kSignature), std::end(kSignature), b.begin(),
                                   [](unsigned char x, char y) { return x == static_cast<unsigned char>(y); }) ||
      b.compare(12, 4, "IHDR") != 0)
    return fail(Errc::invalid, "the program icon is not a PNG image");
  if (u32(16) != 128 || u32(20) != 128 || b[24] != 8 || b[25] != 6)
    return fail(Errc::invalid, "the program icon is not a 128 x 128 RGBA image");
  return std::vector<std::uint8_t>(b.begin(), b.end());
}

// The sides are fitted separately, so the proportions may change. On a 1920 x 1080 display at
// scale 1.5, 1100 x 800 becomes 1100 x 691.2: the width would have room for 1228.8 and stays at
// its default.
LogicalSize fit_to_main_display(const platform::Host& host, double w0, double h0) {
  const auto display = host.main_display();
  if (!display) return {w0, h0};
  const double scale = display->scale_factor;
  return {fit_side(display->physical_width, scale, w0), fit_side(display->physical_height, scale, h0)};
}

LogicalSize window_logical_size(const platform::Host& host, const std::string& label) {
  // The host reports logical sizes itself (GTK applies the scale factor).
  auto size = host.window_inner_size(label);
  // One unreadable side discards both, so the answer is never a mix of a measured side and a
  // default one.
  if (!size || !std::isfinite(size->width) || !std::isfinite(size->height)) return {1100, 800};
  return {std::max(size->width, kMinWindowSide), std::max(size->height, kMinWindowSide)};
}

std::string format_shell_title(const App& app, std::string_view text) {
  return context::display_title(app.context().identity) + " | " + std::string(text);
}

// The window builders below dereference the answer unchecked. That holds because the settings,
// sign-in and lock labels each have a row in the table; a row taken out would leave them an empty
// optional.
std::optional<std::string> local_window_title(const App& app, std::string_view label, std::string_view ui_lang) {
  struct Names {
    std::string_view label, en, zh;
  };
  // The words the windows' own pages use for themselves.
  static constexpr Names kNames[] = {
      {kSettingsLabel, "Settings", "设置"}, {kLoginLabel, "Sign in", "登录"}, {kLockLabel, "Locked", "已锁定"}};
  // Every language code other than "en" gets the Chinese words.
  const bool english = settings::ui_lang_code(ui_lang) == "en";
  for (const auto& n : kNames)
    if (n.label == label) return format_shell_title(app, english ? n.en : n.zh);
  return std::nullopt;
}

// The last test tells a window with its own page from a view placed in another window: the tab bar
// is a web view of the shell and is not found here.
bool find_webview_window(App& app, const std::string& label) {
  auto& host = app.host();
  if (!host.has_window(label) || !host.has_webview(label)) return false;
  return host.webview_window(label) == label;
}

// Window and web view get the same label, which is what find_webview_window later looks for.
platform::WindowSpec new_app_window_builder(const std::string& label, const std::string& page_path) {
  platform::WindowSpec builder;
  builder.label = label;
  platform::WebViewSpec view;
  view.label = label;
  view.page = platform::PageSource::asset(page_path);
  builder.webview = std::move(view);
  return builder;
}

// May be called again at any time: an existing shell is left as it is. An icon that cannot be used
// stops the build before any window exists.
Status ensure_shell_window(App& app) {
  auto& host = app.host();
  if (host.has_window(label_of(kShellLabel))) return {};
  auto icon = program_icon_png();
  if (!icon) return fail(std::move(icon.error()));
  const auto settings = settings::load_settings(app);

  platform::WindowSpec builder;
  builder.label = std::string(kShellLabel);
  builder.title = context::display_title(app.context().identity);
  builder.inner_size = fit_to_main_display(host, 1100, 800);
  builder.min_size = LogicalSize{560, 480};
  builder.decorations = false;
  // Hidden until something brings it forward (the reveal of the active
  // account, the main window): a hidden or locked start shows no shell.
  builder.visible = false;
  builder.icon_png = std::move(*icon);
  App* a = &app;
  // The answer decides whether the window closes; shell_close_requested may instead put the shell
  // out of sight and refuse.
  builder.on_close_requested = [a] { return shell_close_requested(*a); };
  builder.on_event = [a](const platform::WindowEvent& event) { on_shell_window_event(*a, event); };
  if (auto built = host.create_window(std::move(builder)); !built) return built;

  const std::string shell(kShellLabel);
  ignore(host.set_window_decorations(shell, false));
  // The pin has to be set before follow_main_window_pin runs below, because main_window_owner
  // reads it back from the host.
  ignore(host.set_window_always_on_top(shell, settings.always_on_top));
  ignore(host.set_window_appearance(shell, theme_look(settings.theme).appearance));
  // A settings window opened before the shell (a start with --settings).
  follow_main_window_pin(app);
  return {};
}

// The existence test comes first, so a second call adds no second tab bar. An error of the shell's
// build is passed on, and no view is added then.
Status ensure_tabs_webview(App& app) {
  auto& host = app.host();
  if (host.has_webview(label_of(kTabsLabel))) return {};
  if (auto shell = ensure_shell_window(app); !shell) return shell;
  const auto size = window_logical_size(host, label_of(kShellLabel));
  platform::WebViewSpec view;
  view.label = std::string(kTabsLabel);
  view.page = platform::PageSource::asset("tabs.html");
  view.position = LogicalPosition{0, 0};
  // This is the bar's height without a notice. layout_shell_webviews sets the real bounds, with
  // any notice included.
  view.size = LogicalSize{size.width, kTabBarHeight};
  App* a = &app;
  view.handlers.on_file_drop = [a](const platform::FileDrop& drop) { on_shell_file_drop(*a, drop); };
  // The shell's title bar, close button, tab strip and gear are this page.
  keep_page_alive(app, view.label, PageRevival{view.page, nullptr, true}, view.handlers);
  return host.add_child_webview(label_of(kShellLabel), std::move(view));
}

void layout_shell_webviews(App& app) {
  auto& host = app.host();
  const std::string shell(kShellLabel);
  if (!host.has_window(shell)) return;
  const auto [w, h] = window_logical_size(host, shell);
  const double bar = tab_bar_height(app);
  if (host.has_webview(label_of(kTabsLabel)))
    ignore(host.set_webview_bounds(label_of(kTabsLabel), {0, 0}, {w, bar}));
  // Each account view gets the same bounds whether or not it is the active one, so changing
  // accounts needs no new layout. In a window 800 high without a notice that is a view at 68 with
  // a height of 732.
  for (const auto& label : host.webview_labels()) {
    if (!is_account_window_label(label)) continue;
    ignore(host.set_webview_bounds(label, {0, bar}, {w, std::max(h - bar, kMinAccountViewHeight)}));
  }
}

namespace {
// The room the tab bar's notice asked for, before the window's limit.
struct TabBarNotice {
  double height = 0;
};

// Created on first use with height 0, which means no notice. The state belongs to the App, so it
// is separate for each App and ends with it.
std::shared_ptr<Guarded<TabBarNotice>> tab_bar_notice(App& app) {
  return app.states().get_or_manage_new<Guarded<TabBarNotice>>();
}
}  // namespace

double tab_bar_height(App& app) {
  const double wanted = tab_bar_notice(app)->get().height;
  if (wanted <= 0) return kTabBarHeight;
  // The account view keeps its least height; the notice scrolls in what
  // is left.
  const double window_h = window_logical_size(app.host(), label_of(kShellLabel)).height;
  // For a shell 480 high the room is 480 - 68 - 100 = 312. A notice that wants 360 then makes the
  // bar 380 high and leaves the account view exactly 100.
  const double room = std::max(0.0, window_h - kTabBarHeight - kMinAccountViewHeight);
  return kTabBarHeight + std::min({wanted, kMaxTabBarNoticeHeight, room});
}

void fit_tab_bar_notice(App& app, double height) {
  // A height that is not finite counts as no notice, infinity included; 500 is cut to 360 and a
  // negative value becomes 0.
  const double wanted = std::isfinite(height) ? std::clamp(height, 0.0, kMaxTabBarNoticeHeight) : 0.0;
  // What is stored is the wish, not the height that fitted. A later layout in a taller window can
  // therefore give the notice more room without the page asking again.
  tab_bar_notice(app)->set(TabBarNotice{wanted});
  layout_shell_webviews(app);
}

// The shell is never its own owner. A pin state that cannot be read counts as unpinned, so the
// window then stands on its own.
std::optional<std::string> main_window_owner(App& app, std::string_view label) {
  const std::string shell(kShellLabel);
  if (label == kShellLabel || !app.host().has_window(shell)) return std::nullopt;
  const auto pinned = app.host().window_always_on_top(shell);
  if (!pinned || !*pinned) return std::nullopt;
  return shell;
}

void follow_main_window_pin(App& app) {
  auto& host = app.host();
  for (const auto label : {kSettingsLabel, kContentPopupLabel}) {
    const std::string window(label);
    // An empty owner is handed on as well: that is how a window is released again after the shell
    // is unpinned.
    if (host.has_window(window)) ignore(host.set_window_owner(window, main_window_owner(app, label)));
  }
}

// The order matters: the lock is asked before the session, so a locked program shows the lock
// window even when nobody is signed in.
void open_settings_window_to(App& app, std::optional<std::string> panel) {
  if (!is_app_unlocked(app)) {
    open_lock_window(app);
    return;
  }
  if (!membership::has_cloud_session(app)) {
    log::write_log_line("open_settings_window_to: not logged in → login");
    open_login_window(app);
    return;
  }
  if (panel) {
    panel = std::string(text::trim(*panel));
    // A panel of blanks only counts as none, so an open settings window stays on the panel it
    // shows.
    if (panel->empty()) panel.reset();
  }
  auto& host = app.host();
  const std::string label(kSettingsLabel);
  if (find_webview_window(app, label)) {
    log::write_log_line("open_settings_window_to: reuse existing settings window");
    if (panel) {
      // dump() writes the panel as a quoted, escaped string literal, so a quote in it cannot end
      // the script's string. The event is sent by hand because setting the hash to the value it
      // already has raises none; on a real change the browser's own event comes as well.
      ignore(host.eval(label, "try{location.hash=" + nlohmann::json(*panel).dump() +
                                  ";window.dispatchEvent(new HashChangeEvent('hashchange'));}catch(_){}"));
    }
    ignore(host.set_window_always_on_top(label, false));
    // The owner is set before the window is raised: under a pinned shell it would otherwise come
    // forward beneath it.
    ignore(host.set_window_owner(label, main_window_owner(app, label)));
    raise_window(app, label);
    return;
  }

  log::write_log_line("open_settings_window_to: creating settings window");
  const auto settings = settings::load_settings(app);
  App* a = &app;
  // Loaded again after its web process ended, it comes back on the panel
  // the user was on (its page keeps it in its address).
  auto builder = themed_page_window(
      app, label, "index.html", settings,
      [a, label] {
        log::write_log_line("open_settings_window_to: page load finished → show");
        ignore(a->host().set_window_always_on_top(label, false));
      },
      true);
  builder.inner_size = fit_to_main_display(host, 1000, 820);
  builder.title = *local_window_title(app, label, settings.ui_lang);
  builder.min_size = LogicalSize{680, 640};
  builder.resizable = true;
  // The import of a saved settings file.
  builder.webview->file_chooser = true;
  builder.always_on_top = false;
  // This is the owner at the time of the build. When the pin changes later, follow_main_window_pin
  // has to be called to renew it.
  builder.owner = main_window_owner(app, label);
  // Only where the page has no place yet: loaded again, it keeps its own.
  if (panel)
    builder.webview->init_script +=
        "\ntry{if(!location.hash)location.hash=" + nlohmann::json(*panel).dump() + ";}catch(_){}";
  // The files the window makes (contacts exports, settings backups) land in
  // the Downloads folder (else the program's private one) under a free name,
  // with a notice naming where.
  builder.webview->handlers.on_download = [a](const platform::DownloadRequest& r) {
    return on_account_download(*a, r);
  };
  builder.webview->handlers.on_download_finished = [a](const platform::DownloadPlan& plan,
                                                        platform::DownloadOutcome outcome) {
    on_account_download_finished(*a, plan, outcome);
  };
  if (auto built = host.create_window(std::move(builder)); built) {
    log::write_log_line("open_settings_window_to: build ok");
  } else {
    // The failure is only logged; the caller gets no answer and cannot tell that no window came.
    log::write_log_line("settings window creation failed: " + built.error().message);
  }
}

// When the app is locked the two ways differ: with a session the lock window comes forward,
// without one the sign-in window is prepared and waits for the unlock.
void open_settings_or_login(App& app) {
  if (membership::has_cloud_session(app)) {
    open_settings_window_to(app, std::nullopt);
  } else {
    open_login_window(app);
  }
}

void open_login_window(App& app) {
  // The gate is marked even when the window is already open or has to wait for the unlock, so
  // login_mode does not depend on the window being visible.
  set_login_mode(app, true);
  auto& host = app.host();
  const std::string label(kLoginLabel);
  // Built again, an open window would vanish while its page loads anew and
  // take what the user typed with it.
  if (find_webview_window(app, label)) {
    // themed_page_window makes this check only at the first finished load, so a window that is
    // already there needs it here.
    if (!may_show_window(app, label)) return show_after_unlock(app, label);
    return raise_window(app, label);
  }

  const auto settings = settings::load_settings(app);
  // No callback for the first load is needed: the shared handler shows the window, or leaves it
  // for the unlock.
  auto builder = themed_page_window(app, label, "login.html", settings, nullptr);
  builder.inner_size = fit_to_main_display(host, 360, 500);
  builder.title = *local_window_title(app, label, settings.ui_lang);
  builder.min_size = LogicalSize{340, 460};
  builder.resizable = false;
  builder.always_on_top = true;
  App* a = &app;
  // Closing the sign-in window while nobody is signed in ends the program.
  builder.on_close_requested = [a] {
    // The session is asked for at the moment of closing, not when the window is built: once
    // somebody has signed in, the same window closes without ending the program.
    if (membership::has_cloud_session(*a)) return true;
    a->host().exit(0);
    return false;
  };
  if (auto built = host.create_window(std::move(builder)); !built)
    log::write_log_line("login window creation failed: " + built.error().message);
}

// Does not ask whether the app is locked; that is up to the caller.
void open_lock_window(App& app, bool minimised) {
  auto& host = app.host();
  const std::string label(kLockLabel);
  // Minimised before it is shown: it goes straight to the taskbar.
  auto show_minimised = [&] {
    ignore(host.minimize_window(label));
    ignore(host.show_window(label));
  };
  if (find_webview_window(app, label)) {
    if (minimised) return show_minimised();
    ignore(host.show_window(label));
    ignore(host.focus_window(label));
    return;
  }
  const auto settings = settings::load_settings(app);
  // Built without themed_page_window, whose handler shows a window only when the lock allows it
  // and only after the page has loaded.
  auto builder = new_app_window_builder(label, "lock.html");
  builder.inner_size = LogicalSize{420, 540};
  builder.title = *local_window_title(app, label, settings.ui_lang);
  builder.resizable = false;
  builder.decorations = false;
  builder.always_on_top = true;
  builder.centered = true;
  builder.content_protected = true;
  App* a = &app;
  builder.on_close_requested = [a] { return lock_close_requested(*a); };
  // The window is the only way to the unlock: without its page it would
  // hold the user out with nothing to type into. While its page waits out
  // a pause the window says that it is on its way.
  PageRevival revival{builder.webview->page, nullptr};
  // The notice is made when it is asked for, so it follows the interface language set by then
  // rather than the one at the build.
  revival.pause_notice = [a] { return lock_pause_notice(*a); };
  keep_page_alive(app, label, std::move(revival), builder.webview->handlers);
  // A minimised start builds the window hidden, so it does not appear on screen before
  // show_minimised has sent it to the taskbar. Otherwise it is visible at once, without waiting
  // for its page.
  builder.visible = !minimised;
  if (!host.create_window(std::move(builder))) return;
  ignore(host.set_window_appearance(label, theme_look(settings.theme).appearance));
  if (minimised) show_minimised();
}

platform::WebViewNotice lock_pause_notice(App& app) {
  const auto& name = app.context().identity.product_name;
  if (settings::ui_lang_code(settings::load_settings(app).ui_lang) == "en")
    return {name + " is locked", "The lock screen closed unexpectedly and is loading again.", ""};
  return {name + " 已锁定", "锁定界面意外关闭，正在重新加载。", ""};
}

// The lock is checked for every label, the session only for the shell and the accounts. The
// sign-in window can therefore be raised with nobody signed in.
void show_window_by_label(App& app, std::string_view label) {
  auto& host = app.host();
  if (!may_show_window(app, label)) {
    open_lock_window(app);
    return;
  }
  if (is_account_window_label(label) || label == kShellLabel) {
    if (!membership::has_cloud_session(app)) {
      open_login_window(app);
      return;
    }
    if (label == kShellLabel) {
      if (host.has_window(label_of(kShellLabel))) raise_window(app, label_of(kShellLabel));
    } else {
      activate_account(app, account_id_of_label(label), true);
    }
    return;
  }
  // A label without a window of its own, or with none open, is passed over silently; nothing is
  // built here.
  if (find_webview_window(app, std::string(label))) raise_window(app, std::string(label));
}

void put_shell_away(App& app) {
  auto& host = app.host();
  const std::string shell(kShellLabel);
  // Asked at each call, as a tray host may come or go while the program runs. One that leaves
  // after the shell was hidden is handled by on_tray_host_changed.
  if (host.tray_host_present()) {
    ignore(host.hide_window(shell));
    return;
  }
  log::write_log_line("shell: no tray host → minimised instead of hidden to the tray");
  ignore(host.minimize_window(shell));
}

void toggle_shell_window(App& app) {
  auto& host = app.host();
  const std::string shell(kShellLabel);
  if (host.has_window(shell)) {
    auto visible = host.is_window_visible(shell);
    // A minimised shell is out of sight already: the key brings it back
    // (without a tray host it is where the last press put it).
    auto minimised = host.is_window_minimized(shell);
    // Only a shell known to be visible and not known to be minimised is put away. If its
    // visibility cannot be read it is brought forward, so a failed query does not make it vanish.
    if (visible && *visible && !(minimised && *minimised)) {
      hide_shell(app);
      return;
    }
  }
  show_main_window(app);
}

void show_main_window(App& app) {
  if (!is_app_unlocked(app)) {
    open_lock_window(app);
    return;
  }
  if (!membership::has_cloud_session(app)) {
    open_login_window(app);
    return;
  }
  auto& host = app.host();
  std::string active;
  // The state may not be managed yet, early in a start; the label then stays empty and the search
  // below takes over.
  if (auto state = app.states().try_get<Guarded<ActiveAccountLabel>>()) active = state->get().label;
  if (!active.empty() && host.has_webview(active)) {
    show_window_by_label(app, active);
    return;
  }
  // Takes the first account view in the host's order, which need not be the one used last.
  for (const auto& label : host.webview_labels()) {
    if (is_account_window_label(label)) {
      show_window_by_label(app, label);
      return;
    }
  }
  // With neither an account view nor an open settings window nothing happens: an empty shell is
  // not brought forward.
  if (find_webview_window(app, label_of(kSettingsLabel))) raise_window(app, label_of(kSettingsLabel));
}

std::function<void()> main_window_on_click(App& app) {
  // Holds a handle instead of the bare pointer the window callbacks use, since a notification can
  // be clicked after the App is gone.
  return [handle = app_handle(app)] { handle->with([](App& a) { show_main_window(a); }); };
}

void show_main_window_minimised(App& app) {
  if (!is_app_unlocked(app)) return open_lock_window(app, true);
  auto& host = app.host();
  const std::string shell(kShellLabel);
  std::string active;
  if (auto state = app.states().try_get<Guarded<ActiveAccountLabel>>()) active = state->get().label;
  // Without a session, a view for the active account or a shell there is nothing to minimise.
  // show_main_window then chooses, and what it picks comes forward at full size.
  if (!membership::has_cloud_session(app) || !host.has_webview(active) || !host.has_window(shell))
    return show_main_window(app);
  activate_account(app, account_id_of_label(active), false);
  // Minimised before it is shown, as for the lock window; the other way round the shell could
  // flash up on screen first.
  ignore(host.minimize_window(shell));
  ignore(host.show_window(shell));
}

// The settings window does not count. A sign-in window whose first page is still loading is hidden
// and does not count yet either.
bool main_window_showing(App& app) {
  auto& host = app.host();
  for (const auto label : {kShellLabel, kLockLabel, kLoginLabel}) {
    // A missing window answers an error.
    auto shown = host.is_window_visible(label_of(label));
    if (shown && *shown) return true;
  }
  return false;
}

}  // namespace vb::windows
