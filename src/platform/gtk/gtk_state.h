#pragma once
// Private state of GtkHost, shared by its source files. Main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <filesystem>
#include <cmath>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/accelerator.h"
#include "framework/portal_shortcuts.h"
#include "framework/proxy_args.h"
#include "framework/session_idle.h"
#include "framework/tray_host.h"
#include "framework/window_state.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk_host.h"
#include "platform/gtk/gtk_loop.h"
#include "platform/engine_asks.h"
#include "platform/freed_memory_trim.h"
#include "platform/gtk/gtk_notifications.h"
#include "platform/press_record.h"
#include "platform/user_activation.h"

namespace vb::platform {

namespace gtk {

struct WindowRec {
  std::string label;
  GRefPtr<GtkWindow> window;
  GtkWidget* layout = nullptr;  // container windows: child web views live here
  bool has_own_view = false;
  // Windows of one view: what holds the view and, while one stands in for
  // it, its notice.
  GtkWidget* holder = nullptr;
  std::function<bool()> on_close_requested;
  std::function<void(const WindowEvent&)> on_event;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool always_on_top = false;
  bool geometry_check_pending = false;
  LogicalSize last_size;
  LogicalPosition last_position;
  // Geometry while neither maximized nor fullscreen, for the state file.
  framework::WindowGeometry normal;
  // Where the window was when it was last hidden: GTK forgets a hidden
  // window's place and lets the window manager place it anew when shown.
  std::optional<std::pair<int, int>> hidden_at;
  GRefPtr<GtkCssProvider> background;
  // What the key being handed round the window now is (the program's
  // held_keys judged it): a held key's repeat is no press of the user's,
  // and a key that asks for something once (F5 for a gone page) asks once
  // however long it is held. Every key of the window's views comes here
  // first.
  platform::HeldKeys::Verdict key;
};

struct StoreRec {
  std::string key;  // "default" or the store id
  GRefPtr<WebKitWebContext> context;
  GRefPtr<WebKitWebsiteDataManager> data_manager;
  std::optional<framework::ProxyConfig> proxy;  // last applied
};

// One held call's share of HeldArgs::read_cost, set once its arguments are
// read, and whether the document that made it is gone (HeldArgs::orphan_*);
// under HeldArgs::mu.
struct HeldCost {
  std::size_t read = 0;
  bool orphaned = false;
};

// A page's call that came while an earlier call of the same page had its
// arguments read on a worker, or is that call (gtk_webview.cpp).
struct WaitingCall {
  std::uint64_t id = 0;
  std::uint64_t document = 0;  // the calling document, as the page's process names it
  std::string command;
  Caller caller;
  GRefPtr<GVariant> args_text;                  // the page's JSON text, a string
  std::optional<Result<nlohmann::json>> args;  // once read
  Responder responder;
  std::shared_ptr<HeldCost> held_cost;  // a large call's share (HeldArgs); none for others
};

// What a view's calls with large arguments hold in the program, from their
// arrival to their answer (framework::kMaxLargeCallsHeld). Any thread: the
// answers come from workers too.
struct HeldArgs {
  std::mutex mu;
  std::size_t calls = 0;
  std::size_t bytes = 0;
  // What the arguments of those of them read so far cost in memory
  // (framework::kMaxLargeReadCost).
  std::size_t read_cost = 0;
  // The same of the calls whose document is gone (a reload, a navigation, a
  // removed frame): answered at once and no longer the page's, but held
  // until their work ends. A page's new document has its own bound beside
  // them, and the two together stay within twice the bound.
  std::size_t orphan_calls = 0;
  std::size_t orphan_bytes = 0;
  std::size_t orphan_read_cost = 0;
};

// A large call's answer to its page (gtk_webview.cpp), which the program
// may answer and forget when the calling document goes.
struct HeldAnswer;
struct HeldEntry {
  std::uint64_t document = 0;
  std::weak_ptr<HeldAnswer> answer;
};

struct ViewRec {
  std::string label;
  std::string window_label;
  std::string store_key;
  GRefPtr<WebKitWebView> view;
  WebViewHandlers handlers;
  // Set for a view built for a page's window.open (WebViewSpec::opened_by).
  std::string opened_by;
  // Whether the view may hold the program's own pages: only views built for
  // one of them, and never a view a page opened.
  bool local_pages = false;
  bool drop_in_progress = false;
  // The refusal of one of the program's own pages to this view was logged:
  // the next are not, so that a page asking in a loop cannot fill the log.
  bool local_page_refusal_logged = false;
  LogicalPosition drop_position;
  // The user's presses in the view and what they landed on, as leave for
  // its page to act on the desktop.
  platform::PressRecord presses{kUserActivation};
  // The page went with its web process and no page has started loading
  // since: the engine has nothing to hand the user's keys to.
  bool process_gone = false;
  // The address of the last page the view showed: the engine forgets it
  // when the page goes with its web process.
  std::string last_uri;
  // Whether the program means the view to be shown (child views): what
  // shows in its place while a notice stands in for it.
  bool shown = true;
  // What stands in the view's place while its page is gone
  // (Host::show_webview_notice); a child of the view's layout, taken out
  // with the record.
  struct Notice {
    GRefPtr<GtkWidget> box;
    GtkWidget* title = nullptr;
    GtkWidget* text = nullptr;
    GtkWidget* button = nullptr;
    // The view had the keyboard when the notice came: it gets it back.
    bool took_keys = false;
    Notice() = default;
    Notice(const Notice&) = delete;
    Notice& operator=(const Notice&) = delete;
    ~Notice() {
      if (box) gtk_widget_destroy(box.get());
    }
  };
  std::unique_ptr<Notice> notice;
  // The page's calls, in the order they came, from the first whose
  // arguments are too large to read on the main thread until all before
  // the last have gone to the program; a worker reads the arguments of the
  // first that needs it (|reading_args|). Dropped with the record, which
  // answers each with an error.
  std::deque<WaitingCall> waiting_calls;
  bool reading_args = false;
  std::shared_ptr<HeldArgs> held_args = std::make_shared<HeldArgs>();
  // The page's large calls not answered yet, by their document.
  std::vector<HeldEntry> held_calls;
  std::uint64_t calls_seen = 0;
  // The page may open the file chooser for its user's press
  // (WebViewSpec::file_chooser).
  bool file_chooser = false;
  // The file chooser open for the page (gtk_engine_asks.cpp): its request
  // is cancelled, unless answered, and the dialog goes with the record.
  struct Chooser {
    GRefPtr<GtkFileChooserNative> dialog;
    GRefPtr<WebKitFileChooserRequest> request;
    bool answered = false;
    Chooser() = default;
    Chooser(const Chooser&) = delete;
    Chooser& operator=(const Chooser&) = delete;
    ~Chooser() {
      if (request && !answered) webkit_file_chooser_request_cancel(request.get());
      if (dialog) gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog.get()));
    }
  };
  std::unique_ptr<Chooser> chooser;
  // The list of a <select> open for the page (gtk_engine_asks.cpp): the
  // program's own menu of the options the engine handed over, so that the
  // program holds both. Unless answered, the engine's request is closed
  // (the page's value unchanged) as the record goes: at the lock, at the
  // quit, when the next list opens or the view goes.
  struct OptionList {
    GRefPtr<WebKitOptionMenu> options;
    GRefPtr<GtkWidget> menu;  // a GtkMenu
    gulong close_handler = 0;
    // An option was taken, the user dismissed the list, or the engine
    // closed it: nothing more goes to the engine.
    bool answered = false;
    OptionList() = default;
    OptionList(const OptionList&) = delete;
    OptionList& operator=(const OptionList&) = delete;
    ~OptionList() {
      if (options && close_handler) g_signal_handler_disconnect(options.get(), close_handler);
      if (options && !answered) webkit_option_menu_close(options.get());
      if (menu) gtk_widget_destroy(menu.get());
    }
  };
  std::unique_ptr<OptionList> option_list;
  // When each kind of the page's refused asks was last logged.
  std::array<platform::LogPace, platform::kEngineAskCount> ask_logs;
};

// A download the engine handed the program (gtk_webview.cpp), held from its
// start to its end, so that the host can cancel it.
struct DownloadRec {
  GRefPtr<WebKitDownload> download;
  // The web view it came from, while that is still the same widget.
  std::string label;
  const void* widget = nullptr;
  // Set once the view's handler let it go on.
  std::optional<DownloadPlan> plan;
  bool failed = false;
  // Set when the host cancelled it: how it ends, whatever the engine says.
  std::optional<DownloadOutcome> cancelled;
};

struct TrayRec {
  GRefPtr<GObject> indicator;  // AppIndicator
  GRefPtr<GtkWidget> menu;
  // What |menu| shows: entries of the same shape keep it and relabel its
  // items (platform::tray_menu_change), and with them the numbers a tray
  // host knows its items by.
  std::vector<platform::TrayMenuEntry> entries;
  // |menu|'s items, one for each of |entries|; |menu| holds them.
  std::vector<GtkWidget*> items;
  std::filesystem::path icon_dir;
  std::filesystem::path icon_file;
  std::vector<std::uint8_t> icon_png;  // as last written to icon_file
  // Shared with the menu items' signal closures, which may outlive the record.
  std::shared_ptr<std::function<void(const std::string&)>> on_menu_event;
};

struct Shortcut {
  std::string text;  // as registered
  framework::Accelerator accelerator;
  unsigned keycode = 0;
  unsigned modifiers = 0;
};

}  // namespace gtk

struct GtkHost::State : std::enable_shared_from_this<GtkHost::State> {
  HostOptions options;
  HostDelegate* delegate = nullptr;
  std::thread::id main_thread;
  std::string page_api;
  std::string press_watch;
  std::filesystem::path webext_dir;
  std::map<std::string, std::unique_ptr<gtk::WindowRec>> windows;
  std::map<std::string, std::unique_ptr<gtk::ViewRec>> views;
  std::map<std::string, std::unique_ptr<gtk::StoreRec>> stores;
  int exit_code = 0;
  bool quit_requested = false;
  // Set for good once the program is to end: by exit(), or by a termination
  // signal as soon as it arrives, before the busy loop gets to it. From then
  // on the pages get nothing more from the program: their navigations, new
  // windows, downloads and calls are refused at once. Any thread.
  std::shared_ptr<std::atomic<bool>> closing = std::make_shared<std::atomic<bool>>(false);
  // SIGTERM, SIGINT and SIGHUP, which quit the loop.
  std::unique_ptr<gtk::SignalWatch> signal_watch;
  // What post_main() handed to the loop; dropped once the loop is over.
  std::shared_ptr<gtk::PostedTasks> posted = std::make_shared<gtk::PostedTasks>();
  // The web view whose new-window handler runs right now: a view built for it
  // then is handed to the engine, which loads it.
  std::string creating_for;
  // Set while click_webview hands the view its own events: those are the
  // program's, not the user's press.
  bool synthesizing_input = false;
  // The keys held down, whichever of the program's windows had them.
  platform::HeldKeys held_keys;
  // No GPU to draw with: the views draw without compositing
  // (platform/rendering.h).
  bool draw_without_compositing = false;

  // Window geometry file.
  std::filesystem::path window_state_file;
  framework::WindowStates window_states;
  guint window_state_timer = 0;
  // Why the file was set aside at start, until the log has it.
  std::string window_state_problem;

  // Notifications, from the first one on.
  std::unique_ptr<gtk::Notifier> notifier;
  std::string notification_action_label = "Open";
  // While a click on a notification runs its action: the token the
  // notification server gave for the click, lent to every window the action
  // brings forward (empty when it gave none).
  std::string activation_token;

  // Tray icons by id.
  std::map<std::string, gtk::TrayRec> trays;
  // Whether a tray host shows the icons, followed from the first tray (or
  // question) on; the XEmbed tray manager's selection on X11 besides.
  std::unique_ptr<framework::TrayHostWatch> tray_hosts;
  GtkClipboard* xembed_selection = nullptr;  // GTK's, per display
  gulong xembed_handler = 0;
  // The session bus of the launcher-entry signal, connected on first use.
  gtk::GRefPtr<GDBusConnection> session_bus;

  // Global shortcuts: X11 key grabs, else the desktop portal's (made on
  // first use).
  std::vector<gtk::Shortcut> shortcuts;
  bool shortcut_filter_installed = false;
  std::unique_ptr<framework::PortalShortcuts> portal_shortcuts;
  bool shortcut_unavailable_logged = false;

  // The idle time of displays other than X11. Any thread.
  framework::SessionIdle session_idle;

  // Calls with large arguments held by all views (gtk::HeldArgs): once the
  // last is answered and a quiet spell passed, the memory their reading
  // took goes back to the system. Any thread.
  FreedMemoryTrim freed_memory_trim;

  // The downloads under way, from the engine's start of each to its end.
  std::vector<std::shared_ptr<gtk::DownloadRec>> downloads;

  // Whether the engine's windows for a page in a window may show now
  // (EngineWindows::set_engine_window_gate); none: never.
  std::function<bool(const std::string& window_label)> engine_window_gate;

  ~State();
  void log(const std::string& message) const;
  [[nodiscard]] bool is_closing() const { return closing->load(); }

  gtk::WindowRec* window(const std::string& label) const;
  gtk::ViewRec* view(const std::string& label) const;
  // The record of |label| only while it still is |widget| (labels are reused).
  gtk::ViewRec* view_of(const std::string& label, const void* widget) const;
  gtk::WindowRec* window_of(const std::string& label, const void* widget) const;

  void emit_window_event(const std::string& label, const WindowEvent& event);
  void webview_reset(const std::string& label);
  void remember_geometry(gtk::WindowRec& rec);
  void schedule_window_state_save();
  void save_window_states_now();
  void remove_shortcut_filter();
  void watch_tray_hosts();
  // Closes what the program holds for the pages (their file choosers and
  // lists), then every window still shown that is not one of the
  // program's own, whatever it holds (gtk_engine_asks.cpp): a dialog that
  // runs a main loop of its own then returns, and the loop's quit goes
  // through.
  void close_engine_windows();
};

namespace gtk {

// What a signal handler holds: never a raw pointer to a record, only a way to
// find it again while both the host and the same widget are alive.
struct Binding {
  std::weak_ptr<GtkHost::State> state;
  std::string label;
  const void* widget = nullptr;
};

inline void free_binding(gpointer data, GClosure*) { delete static_cast<Binding*>(data); }

// The host behind a handler's binding, or null once it is gone.
inline std::shared_ptr<GtkHost::State> lock(gpointer data) { return static_cast<Binding*>(data)->state.lock(); }

// A logical length for GTK: whole pixels, at least 1.
inline int to_px(double v) {
  if (!std::isfinite(v)) return 1;
  return static_cast<int>(std::lround(std::clamp(v, 1.0, 100000.0)));
}

// A window's key handlers that run before its focus widget has the key:
// they keep the program's held_keys and the window's key.
gboolean on_window_key_down(GtkWidget* window, GdkEventKey* event, gpointer binding);
gboolean on_window_key_up(GtkWidget* window, GdkEventKey* event, gpointer binding);
// A window's "focus-in-event" handler: the keys released while the
// keyboard was elsewhere are held no more.
gboolean on_window_keys_back(GtkWidget* window, GdkEventFocus* event, gpointer binding);

// The keys the display has down now, by hardware key code, where it can
// tell (X11, whose key codes those are); none elsewhere. Main thread.
std::optional<std::bitset<256>> keys_down(GdkDisplay* display);

// Sets the process's allocator so that what a page's large call was read
// into goes back to the system once it is freed (gtk_webview.cpp). Before
// the first web view.
void make_freed_memory_returnable();

// A window's "key-press-event" handler, run after the window and its focus
// widget had the key: F5 or Ctrl+R that nothing took asks for the pages
// gone with their web processes in the window's views that are shown.
gboolean on_unclaimed_key(GtkWidget* window, GdkEventKey* event, gpointer binding);

// Connects the view's handlers of the engine's asks (platform/engine_asks.h)
// that gtk_webview.cpp does not; after its own.
void connect_engine_asks(GtkWidget* view, const Binding& binding);

inline gulong connect(gpointer instance, const char* signal, GCallback callback, Binding binding,
                      bool after = false) {
  return g_signal_connect_data(instance, signal, callback, new Binding(std::move(binding)), free_binding,
                               after ? G_CONNECT_AFTER : GConnectFlags(0));
}

// Runs |f| so that no exception reaches GLib.
template <typename F>
void guarded(const GtkHost::State* state, const char* where, F&& f) noexcept {
  try {
    f();
  } catch (const std::exception& e) {
    if (state) state->log(std::string(where) + ": " + e.what());
  } catch (...) {
    if (state) state->log(std::string(where) + ": unknown exception");
  }
}

}  // namespace gtk
}  // namespace vb::platform
