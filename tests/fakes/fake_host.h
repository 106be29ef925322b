#pragma once
// An in-memory host for headless tests: windows and web views are records,
// scripts are recorded instead of run, and main-thread posts queue until the
// test drains them.

#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/download_control.h"
#include "platform/host.h"
#include "platform/user_activation.h"

namespace vb::testing {

class FakeHost : public platform::HostLoop, public platform::UserActivation, public platform::DownloadControl {
 public:
  struct Window {
    platform::WindowSpec desc;
    bool visible = false;
    bool focused = false;
    bool minimized = false;
    bool maximized = false;
    bool always_on_top = false;
    std::optional<std::string> owner;
    bool decorations = true;
    bool content_protected = false;
    std::string title;
    platform::LogicalSize size;
    std::optional<platform::LogicalSize> min_size;
    std::optional<platform::Appearance> appearance;
  };
  struct WebView {
    platform::WebViewSpec desc;
    std::string window;
    bool visible = true;
    double zoom = 1.0;
    platform::LogicalPosition position;
    platform::LogicalSize size;
    std::string url;
    // The notice shown in the view's place, if any.
    std::optional<platform::WebViewNotice> notice;
  };
  struct Notification {
    std::string title;
    std::string body;
    std::function<void()> on_click;
    std::string group;
  };

  FakeHost();

  // --- test controls ---
  // Runs everything posted to the main thread so far (and what that posts).
  std::size_t run_posted();
  // Scripts evaluated in a web view, in order.
  std::vector<std::string> scripts(const std::string& webview) const;
  void clear_scripts();
  // Every eval_with_result answers with this (default: null).
  std::function<Result<nlohmann::json>(const std::string& webview, const std::string& script)> eval_answer;
  // When set, create_window fails with this error.
  std::optional<Error> create_window_error;
  // When set, show_notification fails with this error.
  std::optional<Error> notification_error;
  std::optional<platform::DisplayInfo> display = platform::DisplayInfo{1920, 1080, 1};

  std::map<std::string, Window> windows;
  std::map<std::string, WebView> webviews;
  std::vector<Notification> notifications;
  std::string notification_action_label = "Open";
  std::vector<std::string> shortcuts;
  std::map<std::string, platform::TraySpec> trays;
  // What was set on each tray after its creation.
  struct TrayShown {
    std::vector<platform::TrayMenuEntry> menu;
    std::size_t menu_sets = 0;
    std::string tooltip;
    std::optional<std::string> title;
    std::size_t title_sets = 0;
    std::size_t icon_sets = 0;
  };
  std::map<std::string, TrayShown> tray_shown;
  // The fake launcher-entry sink: every badge count set, in order (none:
  // removed).
  std::vector<std::optional<std::int64_t>> badges;
  // When set, set_tray_menu fails with this error.
  std::optional<Error> tray_menu_error;
  // When set, unregister_all_global_shortcuts fails with this error.
  std::optional<Error> unregister_error;
  // Windows whose appearance cannot be set.
  std::set<std::string> appearance_failures;
  // Clicks delivered by click_webview: (web view, point), in order.
  std::vector<std::pair<std::string, platform::LogicalPosition>> clicks;
  // Presses of the user in each web view not yet taken by
  // take_user_activation (a click_webview makes none).
  std::map<std::string, int> user_presses;
  // The link those presses landed on (none: plain content, or keys).
  std::map<std::string, std::string> pressed_links;
  // How often the pages' own downloads were cancelled (cancel_page_downloads).
  std::size_t page_download_cancels = 0;
  // Web views in which eval fails.
  std::set<std::string> eval_failures;
  // Web views that close_webview leaves in place (a view slow to go away).
  std::set<std::string> lingering_webviews;
  // remove_website_data calls that succeeded: (store id, origin).
  std::vector<std::pair<std::optional<std::string>, std::string>> removed_website_data;
  std::optional<int> exit_code;
  // "show <label>" and "destroy <label>", in the order they happened.
  std::vector<std::string> window_log;
  // What system_idle_ms answers.
  Result<std::uint64_t> idle_ms = std::uint64_t{0};
  // What global_shortcuts_available answers.
  bool shortcuts_available = true;
  // What tray_host_present answers.
  bool tray_host = true;

  // --- Host ---
  void post_main(std::function<void()> fn) override;
  bool is_main_thread() const override;
  Status create_window(platform::WindowSpec desc) override;
  bool has_window(const std::string& label) const override;
  std::vector<std::string> window_labels() const override;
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
  Status set_window_size(const std::string& label, platform::LogicalSize size) override;
  Result<platform::LogicalSize> window_inner_size(const std::string& label) const override;
  Result<double> window_scale_factor(const std::string& label) const override;
  Status set_window_min_size(const std::string& label, std::optional<platform::LogicalSize> size) override;
  Status center_window(const std::string& label) override;
  Status set_window_decorations(const std::string& label, bool on) override;
  Status set_window_always_on_top(const std::string& label, bool on) override;
  Result<bool> window_always_on_top(const std::string& label) const override;
  Status set_window_owner(const std::string& label, const std::optional<std::string>& owner) override;
  Status set_window_resizable(const std::string& label, bool on) override;
  Status start_window_drag(const std::string& label) override;
  Status set_window_content_protected(const std::string& label, bool on) override;
  Status set_window_icon(const std::string& label, const std::vector<std::uint8_t>& png) override;
  Status set_window_appearance(const std::string& label, platform::Appearance appearance) override;
  Status set_window_background(const std::string& label, platform::Rgba colour) override;
  std::optional<platform::DisplayInfo> main_display() const override;
  Status add_child_webview(const std::string& window_label, platform::WebViewSpec desc) override;
  // Web views add_child_webview built, over the fake's life.
  std::size_t webviews_built = 0;
  bool has_webview(const std::string& label) const override;
  std::vector<std::string> webview_labels() const override;
  std::optional<std::string> webview_window(const std::string& label) const override;
  Status close_webview(const std::string& label) override;
  Status remove_website_data(const std::optional<std::string>& store_id, const std::string& origin) override;
  Status show_webview(const std::string& label) override;
  Status hide_webview(const std::string& label) override;
  Status focus_webview(const std::string& label) override;
  Status set_webview_bounds(const std::string& label, platform::LogicalPosition pos,
                            platform::LogicalSize size) override;
  Status set_webview_zoom(const std::string& label, double zoom) override;
  Status set_webview_background(const std::string& label, platform::Rgba colour) override;
  Result<std::string> webview_url(const std::string& label) const override;
  Status navigate_webview(const std::string& label, const platform::PageSource& page) override;
  Status show_webview_notice(const std::string& label, const platform::WebViewNotice& notice) override;
  Status clear_webview_notice(const std::string& label) override;
  Status eval(const std::string& webview_label, const std::string& script) override;
  Status eval_with_result(const std::string& webview_label, const std::string& script,
                          std::function<void(Result<nlohmann::json>)> done) override;
  // Recorded in |clicks|; the view must be visible in a visible window and
  // the point inside its size (zoom applied).
  Status click_webview(const std::string& label, platform::LogicalPosition point) override;
  // Takes one of |user_presses| of the view.
  bool take_user_activation(const std::string& label) override;
  // Takes one of |user_presses| when |pressed_links| names |url| for the view.
  bool take_user_activation_for_link(const std::string& label, const std::string& url) override;
  // Counted in |page_download_cancels|; none is under way.
  std::size_t cancel_page_downloads() override {
    ++page_download_cancels;
    return 0;
  }
  void exit(int code) override;
  Result<std::uint64_t> system_idle_ms() override;
  void set_notification_action_label(const std::string& label) override { notification_action_label = label; }
  using Host::show_notification;
  Status show_notification(const std::string& title, const std::string& body, std::function<void()> on_click,
                           const std::string& group) override;
  Status register_global_shortcut(const std::string& accelerator) override;
  Status unregister_global_shortcut(const std::string& accelerator) override;
  Status unregister_all_global_shortcuts() override;
  bool global_shortcuts_available() override { return shortcuts_available; }
  bool tray_host_present() override { return tray_host; }
  Status create_tray(platform::TraySpec tray) override;
  bool has_tray(const std::string& id) const override;
  Status set_tray_menu(const std::string& id, std::vector<platform::TrayMenuEntry> entries) override;
  Status set_tray_tooltip(const std::string& id, const std::string& text) override;
  Status set_tray_title(const std::string& id, const std::optional<std::string>& title) override;
  Status set_tray_icon(const std::string& id, const std::vector<std::uint8_t>& png) override;
  Status set_badge_count(const std::string& window_label, std::optional<std::int64_t> count) override;
  int run(platform::HostDelegate& delegate) override;

 private:
  Window* window(const std::string& label);
  const Window* window(const std::string& label) const;
  WebView* webview(const std::string& label);

  std::thread::id main_thread_;
  mutable std::mutex posted_mu_;
  std::deque<std::function<void()>> posted_;
  std::map<std::string, std::vector<std::string>> scripts_;
};

}  // namespace vb::testing
