#pragma once
// The GTK 3 + WebKitGTK 4.1 implementation of Host.
//
// Windows are GtkWindows; a window either holds its own web view or is a
// container (a GtkLayout) to which child web views are added at logical
// positions (GTK works in logical pixels and applies the monitor's scale
// factor itself). Every website data store is a WebKitWebContext with its own
// WebKitWebsiteDataManager under <data_dir>/webkit/<store-id>/{data,cache}
// (the default store under <data_dir>/webkit/default), so deleting the data
// directory wipes every store. A store's proxy lives on its data manager:
// web views sharing a store share one proxy, and the last one applied wins.
//
// This header includes no GTK type, so the program's start-up can use it.
// Main thread only unless a method says otherwise.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/download_control.h"
#include "platform/engine_asks.h"
#include "platform/host.h"
#include "platform/user_activation.h"

namespace vb::platform {

// A certificate the web views accept for one host although no authority
// signed it (loopback test servers only).
struct TrustedCertificate {
  std::filesystem::path pem_file;
  std::string host;
};

struct HostOptions {
  // Application id (reverse-DNS), names notifications.
  std::string app_id = "app.ombrelin.desktop";
  std::string app_name = "Vellumbrook";
  // The application data directory: web data stores, ".window-state.json".
  std::filesystem::path data_dir;
  // Answers requests for pages at vellum://localhost/<path>; the path comes
  // from page content (untrusted). Called on the main thread. None: not found.
  std::function<std::optional<AssetResponse>(std::string_view path)> asset_provider;
  // Directory holding the web-process extension; empty: next to the build
  // tree, else the installed location.
  std::filesystem::path webext_dir;
  // The page API scripts; empty: the built-in ones.
  std::string page_api_script;
  // Developer extras (web inspector) in every web view: for tests and
  // automation only.
  bool inspector = false;
  std::vector<TrustedCertificate> trusted_certificates;
  // Window geometry is saved to and restored from this file; empty: not kept.
  std::filesystem::path window_state_file;
  // 32 x 32 RGBA, rows top to bottom: the icon of windows that set none.
  std::vector<std::uint8_t> default_window_icon_rgba;
  // Diagnostics of the platform layer (failures it cannot hand back).
  std::function<void(const std::string&)> log;
  // For tests: runs on the thread that reads a page call's arguments, as the
  // read starts, with their size in bytes; it may hold the read.
  std::function<void(std::size_t bytes)> on_args_read;
};


class GtkHost final : public HostLoop, public UserActivation, public EngineWindows, public DownloadControl {
 public:
  // Initialises GTK (once per process). Errc::unavailable without a display.
  [[nodiscard]] static Result<std::unique_ptr<GtkHost>> create(HostOptions options);
  ~GtkHost() override;
  GtkHost(const GtkHost&) = delete;
  GtkHost& operator=(const GtkHost&) = delete;

  // Runs the event loop until exit(): calls delegate.on_ready() once the loop
  // runs. Answers the exit code; 1 when on_ready failed (the loop stops).
  int run(HostDelegate& delegate) override;

  // For tests and tools that drive the loop themselves: installs |delegate|
  // (null removes it) and iterates the loop until |done| is true or |timeout|
  // passes. Answers whether |done| became true.
  void set_delegate(HostDelegate* delegate);
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  // Host
  void post_main(std::function<void()> fn) override;
  [[nodiscard]] bool is_main_thread() const override;
  Status create_window(WindowSpec desc) override;
  [[nodiscard]] bool has_window(const std::string& label) const override;
  [[nodiscard]] std::vector<std::string> window_labels() const override;
  Status show_window(const std::string& label) override;
  Status hide_window(const std::string& label) override;
  Status focus_window(const std::string& label) override;
  Status minimize_window(const std::string& label) override;
  Status unminimize_window(const std::string& label) override;
  Status toggle_maximize_window(const std::string& label) override;
  Result<bool> is_window_maximized(const std::string& label) const override;
  Result<bool> is_window_minimized(const std::string& label) const override;
  Result<bool> is_window_visible(const std::string& label) const override;
  Result<bool> is_window_focused(const std::string& label) const override;
  Status close_window(const std::string& label) override;
  Status destroy_window(const std::string& label) override;
  Status set_window_title(const std::string& label, const std::string& title) override;
  Result<std::string> window_title(const std::string& label) const override;
  Status set_window_size(const std::string& label, LogicalSize size) override;
  Result<LogicalSize> window_inner_size(const std::string& label) const override;
  Result<double> window_scale_factor(const std::string& label) const override;
  Status set_window_min_size(const std::string& label, std::optional<LogicalSize> size) override;
  Status center_window(const std::string& label) override;
  Status set_window_decorations(const std::string& label, bool on) override;
  Status set_window_always_on_top(const std::string& label, bool on) override;
  Result<bool> window_always_on_top(const std::string& label) const override;
  Status set_window_owner(const std::string& label, const std::optional<std::string>& owner) override;
  Status set_window_resizable(const std::string& label, bool on) override;
  Status start_window_drag(const std::string& label) override;
  Status set_window_content_protected(const std::string& label, bool on) override;
  Status set_window_icon(const std::string& label, const std::vector<std::uint8_t>& png) override;
  Status set_window_appearance(const std::string& label, Appearance appearance) override;
  Status set_window_background(const std::string& label, Rgba colour) override;
  [[nodiscard]] std::optional<DisplayInfo> main_display() const override;

  Status add_child_webview(const std::string& window_label, WebViewSpec desc) override;
  [[nodiscard]] bool has_webview(const std::string& label) const override;
  [[nodiscard]] std::vector<std::string> webview_labels() const override;
  [[nodiscard]] std::optional<std::string> webview_window(const std::string& label) const override;
  Status close_webview(const std::string& label) override;
  Status remove_website_data(const std::optional<std::string>& store_id, const std::string& origin) override;
  Status show_webview(const std::string& label) override;
  Status hide_webview(const std::string& label) override;
  Status focus_webview(const std::string& label) override;
  Status set_webview_bounds(const std::string& label, LogicalPosition pos, LogicalSize size) override;
  Status set_webview_zoom(const std::string& label, double zoom) override;
  Status set_webview_background(const std::string& label, Rgba colour) override;
  Result<std::string> webview_url(const std::string& label) const override;
  Status navigate_webview(const std::string& label, const PageSource& page) override;
  Status show_webview_notice(const std::string& label, const WebViewNotice& notice) override;
  Status clear_webview_notice(const std::string& label) override;
  Status eval(const std::string& webview_label, const std::string& script) override;
  Status eval_with_result(const std::string& webview_label, const std::string& script,
                          std::function<void(Result<nlohmann::json>)> done) override;
  Status click_webview(const std::string& label, LogicalPosition point) override;
  bool take_user_activation(const std::string& label) override;
  bool take_user_activation_for_link(const std::string& label, const std::string& url) override;

  // EngineWindows (gtk_engine_asks.cpp)
  void set_engine_window_gate(std::function<bool(const std::string& window_label)> may_show) override;
  void close_engine_windows() override;
  std::size_t cancel_page_downloads() override;
  void exit(int code) override;
  // The XScreenSaver idle time of an X11 display, read on the main thread
  // (a call from another thread waits for it, at most 2 seconds); on other
  // displays the desktop's idle service on the session bus.
  Result<std::uint64_t> system_idle_ms() override;

  void set_notification_action_label(const std::string& label) override;
  using Host::show_notification;
  Status show_notification(const std::string& title, const std::string& body, std::function<void()> on_click,
                           const std::string& group) override;
  Status register_global_shortcut(const std::string& accelerator) override;
  Status unregister_global_shortcut(const std::string& accelerator) override;
  Status unregister_all_global_shortcuts() override;
  bool global_shortcuts_available() override;
  Status create_tray(TraySpec tray) override;
  [[nodiscard]] bool has_tray(const std::string& id) const override;
  Status set_tray_menu(const std::string& id, std::vector<TrayMenuEntry> entries) override;
  Status set_tray_tooltip(const std::string& id, const std::string& text) override;
  Status set_tray_title(const std::string& id, const std::optional<std::string>& title) override;
  Status set_tray_icon(const std::string& id, const std::vector<std::uint8_t>& png) override;
  // Follows the trays from the first call (or the first tray) on.
  bool tray_host_present() override;
  Status set_badge_count(const std::string& window_label, std::optional<std::int64_t> count) override;

  struct State;

 private:
  explicit GtkHost(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;

};

// The program's factory: a GtkHost for |config| (the web-process extension
// from the build tree or the installed location).
[[nodiscard]] Result<std::unique_ptr<HostLoop>> make_gtk_host(HostConfig config);

// The program's StartupFailureDialog: a modal error dialog when GTK can open
// the display, nothing otherwise; a termination signal closes it (none is
// shown after one the program's start-up caught). Main thread.
void show_startup_failure(const StartupFailureText& text);

}  // namespace vb::platform
