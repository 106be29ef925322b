#pragma once
// The desktop façade the program is written against. It names windows and web
// views by label and hides every GTK and WebKit type; src/platform/gtk/
// implements it on GTK 3 + WebKitGTK 4.1, and the unit tests use a fake.
//
// Threads: unless a method says otherwise it must be called on the main
// thread. post_main() and the worker pool are the ways in from other threads.
// Labels and URLs handed in come from program code (trusted); what pages send
// (InvokeRequest::args, event payloads) is untrusted.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace vb::platform {

struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
  friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

enum class Appearance { light, dark };

// The main display as the window system reports it; physical pixels.
struct DisplayInfo {
  double physical_width = 0;
  double physical_height = 0;
  double scale_factor = 1;
};

// The program's own origin: local pages are served at vellum://localhost/.
inline constexpr std::string_view kAppScheme = "vellum";
inline constexpr std::string_view kAppHost = "localhost";
inline constexpr std::string_view kAppOrigin = "vellum://localhost";

// ---------------------------------------------------------------------------
// Page → native calls

// Who made a call, as the platform knows it (never as the page claims it).
struct Caller {
  std::string window_label;   // the top-level window holding the web view
  std::string webview_label;  // the web view itself
  std::string frame_url;      // URL of the frame whose script made the call
};

// The value a command answers with. Objects keep their members in insertion
// order, so a record reaches the page with its keys in declared order; a
// plain nlohmann::json converts implicitly (its keys in byte order).
using Reply = nlohmann::ordered_json;

struct InvokeRequest {
  std::string command;      // e.g. "get_settings" or "plugin:window|close"
  nlohmann::json args;      // untrusted; always an object when it gets here
  Caller caller;
};

// Answers one page call exactly once. Callable from any thread; the platform
// carries the answer to the main thread. Dropping a Responder that was never
// answered answers the page with an error, so no promise hangs forever.
class Responder {
 public:
  using Sink = std::function<void(Result<Reply>)>;
  // Takes a value already written as JSON text (see ok_text).
  using TextSink = std::function<void(std::string)>;
  Responder() = default;
  // Without |text_sink|, ok_text reads its text back into a Reply for |sink|.
  explicit Responder(Sink sink, TextSink text_sink = {});
  Responder(Responder&&) noexcept;
  Responder& operator=(Responder&&) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void ok(Reply value);
  void error(std::string text);
  void reply(Result<Reply> result);
  // Answers with a value the program has already written as JSON text
  // (valid JSON, as Reply::dump writes it): sent as it is, so that an answer
  // kept between calls is not built and written again for each.
  void ok_text(std::string json_text);
  [[nodiscard]] bool answered() const noexcept;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// ---------------------------------------------------------------------------
// Windows and web views

// Where a web view's page comes from.
struct PageSource {
  enum class Kind { app_asset, remote_url, blank };
  Kind kind = Kind::blank;
  std::string value;  // asset path ("tabs.html") or absolute URL

  static PageSource asset(std::string path) { return {Kind::app_asset, std::move(path)}; }
  static PageSource url(std::string u) { return {Kind::remote_url, std::move(u)}; }
  static PageSource blank() { return {Kind::blank, {}}; }
};

enum class PageLoadEvent { started, finished };

struct NavigationRequest {
  std::string url;
  bool main_frame = true;
  bool user_gesture = false;
};

struct NewWindowRequest {
  std::string url;
  std::string frame_name;  // window.open's target name, may be empty
  // The size and position the page asked for, when the engine tells them
  // before the window exists (WebKitGTK does not: both stay empty there).
  std::optional<LogicalSize> size;
  std::optional<LogicalPosition> position;
};

// What the program answers to a page's request for a new window.
struct NewWindowAnswer {
  // Empty: refused (the page's window.open answers null). Otherwise the label
  // of the window the handler has just built, inside the handler, with a web
  // view whose WebViewSpec::opened_by names the requesting web view: the page
  // receives a reference to it and the engine loads the requested page there.
  std::optional<std::string> window;

  static NewWindowAnswer deny() { return {}; }
  static NewWindowAnswer opened(std::string label) { return {std::move(label)}; }
};

struct DownloadRequest {
  std::string url;
  std::string suggested_filename;
};

// What the download handler lets go on.
struct DownloadPlan {
  // Where the engine writes the file (absolute), even when a file is there.
  std::string path;
  // The most bytes the file may have: past it (as received, or as the
  // server announces the length) the host cancels the download. None: no
  // bound.
  std::optional<std::uint64_t> max_bytes;
  // The page started it without a press of the user: the host cancels it
  // when asked to end the pages' own downloads (DownloadControl).
  bool page_own = false;
};

// How a download the handler let go on ended. |cancelled| and |too_large|
// are the host's own cancels, whatever the engine finished meanwhile: the
// file may be whole, partial or gone.
enum class DownloadOutcome { saved, failed, too_large, cancelled };

struct FileDrop {
  std::vector<std::string> paths;
  LogicalPosition position;
};

struct ProxyCredentials {
  std::string username;
  std::string password;
};

struct WebViewHandlers {
  std::function<void(PageLoadEvent, const std::string& url)> on_page_load;
  // Answer false to stop the navigation.
  std::function<bool(const NavigationRequest&)> on_navigation;
  // The engine never opens a window of its own: the request is refused
  // unless the handler answers a window it built for the page.
  std::function<NewWindowAnswer(const NewWindowRequest&)> on_new_window;
  // Answer where the download goes and how far, or nullopt to cancel it.
  // The engine writes the plan's path even when a file is there: the
  // handler picks (and may reserve, as an empty file) a free name.
  std::function<std::optional<DownloadPlan>(const DownloadRequest&)> on_download;
  // A download the handler let go on ended (once each).
  std::function<void(const DownloadPlan& plan, DownloadOutcome outcome)> on_download_finished;
  std::function<void(const FileDrop&)> on_file_drop;
  // The web process of the view's page ended without the program asking for
  // it (a crash, or the system short of memory): the view shows nothing and
  // answers nothing until a page is loaded into it again.
  std::function<void()> on_web_process_ended;
  // The user asked for the page again while it is gone with its web process
  // (no page has started loading since) or a notice stands in its place
  // (Host::show_webview_notice): F5 or Ctrl+R in the view or anywhere else
  // in its window that does not take them (another view, the notice, a
  // window with nothing focused) while the view is shown, or the notice's
  // button.
  std::function<void()> on_reload_asked;
  // The page asked to close its window (window.close(), which the engine
  // allows only for a window a page opened, from that window or from its
  // opener). Nothing closes unless the handler does; none: nothing happens.
  std::function<void()> on_close_asked;
};

// What the program shows in a web view's place while the view has no page
// to show (Host::show_webview_notice). Shown as plain text, never as
// markup; an empty button shows none.
struct WebViewNotice {
  std::string title;
  std::string text;
  std::string button;
  friend bool operator==(const WebViewNotice&, const WebViewNotice&) = default;
};

struct WebViewSpec {
  std::string label;
  PageSource page;
  std::string user_agent;               // empty: the engine's own
  std::string init_script;              // main frame only, at document start
  std::optional<std::string> data_store_id;  // none: the default store
  // Proxy as the command-line arguments the account code computes, one
  // value each ({"--proxy-server=h:p", "--proxy-bypass-list=…"},
  // {"--no-proxy-server", "--proxy-bypass-list=…"}); none follows the
  // desktop's proxy settings.
  std::vector<std::string> additional_browser_args;
  std::optional<ProxyCredentials> proxy_credentials;
  std::optional<Rgba> background;
  // The web view whose page asked for this one (window.open), answered
  // from that view's new-window handler: the new view shares the opener's
  // data store, proxy and web process (data_store_id and the proxy fields are
  // not used), and the engine, not the program, loads its first page.
  std::optional<std::string> opened_by;
  double zoom = 1.0;
  bool zoom_hotkeys = false;
  // The page may open the desktop's file chooser, once for each press of
  // its user in the view and never while the program is locked (an account
  // page's attachments, the settings window's import). Off: every page's
  // ask for one is refused (platform/engine_asks.h).
  bool file_chooser = false;
  bool visible = true;
  LogicalPosition position;  // inside the parent window (child web views)
  LogicalSize size;          // child web views only
  WebViewHandlers handlers;
};

struct WindowEvent {
  enum class Kind { close_requested, resized, moved, focused, unfocused, destroyed };
  Kind kind;
  LogicalSize size;          // for resized: the new inner size
  LogicalPosition position{};  // for moved: the new position on the screen
};

struct WindowSpec {
  std::string label;
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_size;
  bool resizable = true;
  bool decorations = true;
  bool always_on_top = false;
  // The window it belongs to (see set_window_owner); ignored when there is
  // no such window.
  std::optional<std::string> owner;
  bool centered = false;
  bool visible = true;
  bool content_protected = false;
  std::optional<Appearance> appearance;
  std::optional<Rgba> background;
  std::vector<std::uint8_t> icon_png;
  // The window's own web view, filling it, with the window's label. Absent
  // for a container window (the shell) whose web views are added as children.
  std::optional<WebViewSpec> webview;
  // Answer true to let a close request proceed (default when unset).
  std::function<bool()> on_close_requested;
  std::function<void(const WindowEvent&)> on_event;
};

// One entry of a tray menu: a plain, enabled item without accelerator, or a
// separator.
struct TrayMenuEntry {
  bool separator = false;
  std::string id;     // handed to TraySpec::on_menu_event when chosen
  std::string label;  // shown as given (no mnemonics)

  static TrayMenuEntry item(std::string id, std::string label) { return {false, std::move(id), std::move(label)}; }
  static TrayMenuEntry line() { return {true, {}, {}}; }
  friend bool operator==(const TrayMenuEntry&, const TrayMenuEntry&) = default;
};

// How a tray menu that shows |shown| comes to show |next|. A tray host
// activates an item by the number the menu's exporter gave it, and a menu
// made anew numbers its items anew: a menu the user has open would be stale
// by the time of the click. So a menu of the same shape (the same ids and
// separators in the same order) keeps its items, and only those whose label
// changed are relabelled; any other change makes the menu anew. Any thread.
struct TrayMenuChange {
  bool rebuild = false;
  std::vector<std::size_t> relabel;  // positions whose label changed; none when rebuilt
  friend bool operator==(const TrayMenuChange&, const TrayMenuChange&) = default;
};
[[nodiscard]] TrayMenuChange tray_menu_change(const std::vector<TrayMenuEntry>& shown,
                                              const std::vector<TrayMenuEntry>& next);

// The tray icon (a status-notifier item on Linux desktops).
struct TraySpec {
  std::string id;                      // "main-tray"
  std::vector<std::uint8_t> icon_png;  // the program icon
  std::string tooltip;
  // A menu entry was chosen: its id. Main thread.
  std::function<void(const std::string& entry_id)> on_menu_event;
};

class Host {
 public:
  virtual ~Host() = default;

  // --- threads (any thread) ---
  virtual void post_main(std::function<void()> fn) = 0;
  [[nodiscard]] virtual bool is_main_thread() const = 0;

  // --- windows ---
  virtual Status create_window(WindowSpec desc) = 0;
  [[nodiscard]] virtual bool has_window(const std::string& label) const = 0;
  [[nodiscard]] virtual std::vector<std::string> window_labels() const = 0;
  virtual Status show_window(const std::string& label) = 0;
  virtual Status hide_window(const std::string& label) = 0;
  virtual Status focus_window(const std::string& label) = 0;
  virtual Status minimize_window(const std::string& label) = 0;
  virtual Status unminimize_window(const std::string& label) = 0;
  virtual Status toggle_maximize_window(const std::string& label) = 0;
  virtual Result<bool> is_window_maximized(const std::string& label) const = 0;
  virtual Result<bool> is_window_minimized(const std::string& label) const = 0;
  virtual Result<bool> is_window_visible(const std::string& label) const = 0;
  virtual Result<bool> is_window_focused(const std::string& label) const = 0;
  // Asks the window to close: its close handler may refuse.
  virtual Status close_window(const std::string& label) = 0;
  // Closes outright, without asking.
  virtual Status destroy_window(const std::string& label) = 0;
  virtual Status set_window_title(const std::string& label, const std::string& title) = 0;
  virtual Result<std::string> window_title(const std::string& label) const = 0;
  virtual Status set_window_size(const std::string& label, LogicalSize size) = 0;
  virtual Result<LogicalSize> window_inner_size(const std::string& label) const = 0;
  virtual Result<double> window_scale_factor(const std::string& label) const = 0;
  virtual Status set_window_min_size(const std::string& label, std::optional<LogicalSize> size) = 0;
  virtual Status center_window(const std::string& label) = 0;
  virtual Status set_window_decorations(const std::string& label, bool on) = 0;
  virtual Status set_window_always_on_top(const std::string& label, bool on) = 0;
  virtual Result<bool> window_always_on_top(const std::string& label) const = 0;
  // Makes window |label| belong to window |owner| (none: to no window), as a
  // dialog belongs to the window it was opened from: window managers keep it
  // above its owner, in the owner's layer, without pinning it on its own.
  // The owner is told again whenever the owner comes on screen and whenever
  // the window is brought forward (focus_window), so that a window shown
  // before its owner still comes above it.
  virtual Status set_window_owner(const std::string& label, const std::optional<std::string>& owner) = 0;
  virtual Status set_window_resizable(const std::string& label, bool on) = 0;
  // Lets the user move window |label| with the pointer whose primary button
  // is held now; nothing when the button is up already (a click).
  virtual Status start_window_drag(const std::string& label) = 0;
  // Errc::unavailable where the window system cannot withhold a window from
  // capture (X11 cannot).
  virtual Status set_window_content_protected(const std::string& label, bool on) = 0;
  virtual Status set_window_icon(const std::string& label, const std::vector<std::uint8_t>& png) = 0;
  virtual Status set_window_appearance(const std::string& label, Appearance appearance) = 0;
  virtual Status set_window_background(const std::string& label, Rgba colour) = 0;
  [[nodiscard]] virtual std::optional<DisplayInfo> main_display() const = 0;

  // --- web views ---
  // Adds a child web view to an existing window at a logical position.
  virtual Status add_child_webview(const std::string& window_label, WebViewSpec desc) = 0;
  [[nodiscard]] virtual bool has_webview(const std::string& label) const = 0;
  [[nodiscard]] virtual std::vector<std::string> webview_labels() const = 0;
  // The window that holds a web view, or none.
  [[nodiscard]] virtual std::optional<std::string> webview_window(const std::string& label) const = 0;
  virtual Status close_webview(const std::string& label) = 0;
  // Deletes website data that no web view uses any more. With |store_id|:
  // that whole data store, its folder included. Without: the data of the
  // host of |origin| in the default store (which the program's own pages
  // share, so the rest of it stays). Errc::exists while a web view still
  // uses the store.
  virtual Status remove_website_data(const std::optional<std::string>& store_id, const std::string& origin) = 0;
  virtual Status show_webview(const std::string& label) = 0;
  virtual Status hide_webview(const std::string& label) = 0;
  virtual Status focus_webview(const std::string& label) = 0;
  virtual Status set_webview_bounds(const std::string& label, LogicalPosition pos, LogicalSize size) = 0;
  virtual Status set_webview_zoom(const std::string& label, double zoom) = 0;
  virtual Status set_webview_background(const std::string& label, Rgba colour) = 0;
  // The address of the view's page; for a page gone with its web process,
  // the one it last had (the engine forgets it).
  virtual Result<std::string> webview_url(const std::string& label) const = 0;
  virtual Status navigate_webview(const std::string& label, const PageSource& page) = 0;
  // Shows |notice| in the place of web view |label| (a child view at its
  // bounds, shown while the view is meant to be shown; a window's own view
  // filling the window), the view itself kept out of sight, until
  // clear_webview_notice; a second call replaces its texts. Its button runs
  // the view's on_reload_asked. Drawn by the window system: the view's page,
  // gone or loading, bears none of it. Takes the keyboard when the view had
  // it (its button; without one, the window keeps it for the view).
  virtual Status show_webview_notice(const std::string& label, const WebViewNotice& notice) = 0;
  // Takes the notice away and shows the view in its place again, with the
  // keyboard when the notice had it; nothing when none is shown.
  virtual Status clear_webview_notice(const std::string& label) = 0;
  // Runs a script in the main frame's page world; does not wait.
  virtual Status eval(const std::string& webview_label, const std::string& script) = 0;
  // Runs |script| as the body of an async function in the main frame's page
  // world ("return x;" hands back x, an awaited promise its value) and hands
  // the result as JSON (undefined: null), or the exception text, to |done| on
  // the main thread. Unless this answers an error, |done| is called exactly
  // once, also when the web view goes away first.
  virtual Status eval_with_result(const std::string& webview_label, const std::string& script,
                                  std::function<void(Result<nlohmann::json>)> done) = 0;
  // A primary-button click (press, then release) at |point| of the page's
  // viewport (CSS pixels: the view's zoom is applied), delivered to the web
  // view as input from the display, so that the page sees trusted events.
  // Errc::not_found without that view; Errc::unavailable while the view is
  // not shown (not realised, hidden, or in a hidden or minimised window),
  // did not take the events, or is still taking the user's own last press
  // (for a moment after it); Errc::invalid for a point outside the view.
  virtual Status click_webview(const std::string& label, LogicalPosition point) = 0;
  // --- process ---
  // Ends the event loop; run() then returns |code|.
  virtual void exit(int code) = 0;
  // Milliseconds since the user's last keyboard or pointer input anywhere on
  // the display (X11), or as the desktop's idle service on the session bus
  // tells it (other displays); Errc::unavailable, naming why, where neither
  // offers it. Any thread.
  [[nodiscard]] virtual Result<std::uint64_t> system_idle_ms() = 0;

  // --- desktop services (each answers failure as a value) ---
  // Shows a desktop notification; its texts are shown as written (no
  // markup), cut as notification_text (platform/notification_text.h) cuts
  // them. It returns at once: the server is asked without waiting for it,
  // and a failure of the server is written to the host's log. |on_click|
  // (none: a click does nothing) runs on the main thread when the user
  // clicks the notification, and only where the desktop's notification
  // server offers actions; it is kept while the notification lives (the
  // server closed it, or 32 newer ones of its |group| came since: an
  // account's notifications are its id's group, the program's own the
  // empty one, so none pushes out another's), and windows it brings
  // forward (focus_window) get the server's activation token. A click is
  // taken only from the server that showed the notification. Main thread.
  virtual Status show_notification(const std::string& title, const std::string& body,
                                   std::function<void()> on_click, const std::string& group) = 0;
  // The label of the action a click on a notification takes, where the
  // server shows actions as buttons: in the interface language, for the
  // notifications shown from now on. Main thread.
  virtual void set_notification_action_label(const std::string& label) = 0;
  // The program's own notification (the empty group).
  Status show_notification(const std::string& title, const std::string& body, std::function<void()> on_click) {
    return show_notification(title, body, std::move(on_click), std::string());
  }
  virtual Status register_global_shortcut(const std::string& accelerator) = 0;
  virtual Status unregister_global_shortcut(const std::string& accelerator) = 0;
  virtual Status unregister_all_global_shortcuts() = 0;
  // Whether this desktop can have a global shortcut at all: key grabs on
  // X11, else the desktop portal's GlobalShortcuts. Main thread.
  [[nodiscard]] virtual bool global_shortcuts_available() = 0;
  // Builds the tray icon |tray.id| with an empty menu; Errc::exists when it
  // exists, Errc::invalid for an icon that is not a PNG image. Where no tray
  // host runs the icon is kept and shows once one appears.
  virtual Status create_tray(TraySpec tray) = 0;
  [[nodiscard]] virtual bool has_tray(const std::string& id) const = 0;
  // Sets the tray's menu as tray_menu_change says: a menu of the same shape
  // keeps its items (and the numbers a tray host knows them by) and changes
  // their labels in place, so that an item the user is about to click stays
  // usable; another shape is made anew. Errc::not_found without that tray.
  virtual Status set_tray_menu(const std::string& id, std::vector<TrayMenuEntry> entries) = 0;
  // The text desktops show when the pointer rests on the icon (a
  // status-notifier item's title).
  virtual Status set_tray_tooltip(const std::string& id, const std::string& text) = 0;
  // The text shown beside the icon in the panel; none clears it.
  virtual Status set_tray_title(const std::string& id, const std::optional<std::string>& title) = 0;
  // Errc::invalid for an icon that is not a PNG image; the icon stays.
  virtual Status set_tray_icon(const std::string& id, const std::vector<std::uint8_t>& png) = 0;
  // Whether a tray host shows tray icons now, so that a window hidden to the
  // tray can be brought back from it: on Linux desktops a status-notifier
  // host on the session bus, or an XEmbed tray where the desktop runs no
  // status-notifier watcher (framework/tray_host.h). False until known.
  // Changes reach HostDelegate::on_tray_host_changed.
  [[nodiscard]] virtual bool tray_host_present() = 0;
  // The count on the program's launcher icon, shown for a window of the
  // program; none removes it. On Linux desktops the launcher-entry signal
  // (com.canonical.Unity.LauncherEntry.Update) for the program's desktop
  // entry on the session bus. Errc::not_found without that window,
  // Errc::unavailable without a session bus.
  virtual Status set_badge_count(const std::string& window_label, std::optional<std::int64_t> count) = 0;
};

// The program's side of the platform: what the platform calls into.
class HostDelegate {
 public:
  virtual ~HostDelegate() = default;
  // Every page→native call, judged before its arguments are read: the name
  // it gives, its caller and the size in bytes of its argument text. Answers
  // the text the page's call is refused with (its arguments are then never
  // read), or none to have them read and the call handed to on_invoke. Main
  // thread. |command| is untrusted.
  [[nodiscard]] virtual std::optional<std::string> admit_invoke(std::string_view command, const Caller& caller,
                                                                std::size_t args_bytes) = 0;
  // Every page→native call admit_invoke let in, with its arguments read.
  // Main thread. |request| is untrusted.
  virtual void on_invoke(InvokeRequest request, Responder responder) = 0;
  // The event loop is running; the program's setup step.
  virtual Status on_ready() = 0;
  // A registered global shortcut fired (its accelerator text as registered).
  virtual void on_global_shortcut(const std::string& accelerator) = 0;
  // The user re-activated the application while it was running.
  virtual void on_reopen(bool any_window_visible) = 0;
  // A web view started loading a new page (its page state is gone) or was
  // closed; the framework forgets that page's event listeners.
  virtual void on_webview_reset(const std::string& webview_label) = 0;
  // Every event of every window, after the window's own handler
  // (WindowSpec::on_event). Main thread.
  virtual void on_window_event(const std::string& window_label, const WindowEvent& event) = 0;
  // A tray host appeared (true) or went away (false): what
  // Host::tray_host_present() answers changed. Main thread.
  virtual void on_tray_host_changed(bool present) = 0;
};

// What the platform needs to build the application.
struct AssetResponse {
  std::string body;
  std::string content_type;
};

struct HostConfig {
  std::string app_id;        // the bundle identifier
  std::string display_name;  // "Vellumbrook"
  // The application data directory; the website data stores live below it.
  std::filesystem::path data_dir;
  // Window geometry persistence (".window-state.json" in data_dir).
  std::filesystem::path window_state_file;
  // Local pages at the program's own origin, by request path ("/tabs.html").
  std::function<std::optional<AssetResponse>(std::string_view path)> assets;
  // Added to every frame of every page before its own scripts.
  std::string page_api_script;
  // 32 x 32 RGBA, the icon of windows that set none.
  std::vector<std::uint8_t> default_window_icon_rgba;
  // A PEM certificate accepted for |tls_certificate_host| besides the system
  // roots (test servers); empty for none.
  std::string tls_certificate_host;
  std::filesystem::path tls_certificate_file;
  // Developer extras and the inspector server, for end-to-end tests only.
  bool developer_extras = false;
};

class HostLoop : public Host {
 public:
  // Runs the event loop until exit(); the delegate's on_ready() runs once the
  // loop is running. Returns the exit code. Main thread.
  virtual int run(HostDelegate& delegate) = 0;
};

using HostFactory = std::function<Result<std::unique_ptr<HostLoop>>(HostConfig)>;

// What the dialog of a launch that cannot start says, in the user's
// language: its title (the product's name), its headline, the message
// under it and its button's label. The program's own texts.
struct StartupFailureText {
  std::string_view title;
  std::string_view headline;
  std::string_view message;
  std::string_view close;
};

// Shows why the program cannot start, in a small dialog, when a display is
// there; returns once the user closes it or a termination signal comes (at
// once when one came before), at once without a display. Main thread;
// before a host exists or while one runs.
using StartupFailureDialog = std::function<void(const StartupFailureText& text)>;

}  // namespace vb::platform
