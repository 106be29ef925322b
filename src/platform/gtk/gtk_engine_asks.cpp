// What a page asks of the engine by itself (platform/engine_asks.h), as the
// GTK host answers it: the view's handlers of those signals, the program's
// file chooser, and the closing of every window the engine or the host
// opened for a page when the lock engages or the program is to end.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/engine_asks.h"
#include "platform/gtk/gtk_state.h"

namespace vb::platform {

using gtk::Binding;
using gtk::connect;
using gtk::GRefPtr;
using gtk::guarded;
using gtk::lock;
using gtk::ViewRec;

namespace {

// The view of a handler's binding, while both it and the host live.
ViewRec* view_for(GtkHost::State& state, gpointer data, const void* widget) {
  return state.view_of(static_cast<Binding*>(data)->label, widget);
}

// The program's answer to |ask| from the page of |rec|. While the program
// is ending nothing passes.
AskAnswer answer(GtkHost::State& state, ViewRec& rec, EngineAsk ask, bool open_already = false) {
  if (state.is_closing()) return AskAnswer::refuse;
  AskFacts facts;
  facts.locked = !state.engine_window_gate || !state.engine_window_gate(rec.window_label);
  facts.view_power = rec.file_chooser;
  facts.open_already = open_already;
  return decide(ask, facts, [&] { return rec.presses.take(g_get_monotonic_time()); });
}

// Logs |what| the page of |rec| asked, at most once a minute for each kind:
// never the page's own words.
void log_ask(const GtkHost::State& state, ViewRec& rec, EngineAsk ask, std::string_view what) {
  if (rec.ask_logs[static_cast<std::size_t>(ask)].due(std::chrono::steady_clock::now()))
    state.log(fmt::format("web view {}: {} (the same again within a minute is not logged)", rec.label, what));
}

// Runs |decide_it| for the view behind |data|; answers what it answers, or
// |fallback| without a host or view.
template <typename F>
gboolean with_view(gpointer data, const void* widget, const char* where, gboolean fallback, F&& decide_it) {
  auto state = lock(data);
  if (!state) return fallback;
  gboolean result = fallback;
  guarded(state.get(), where, [&] {
    if (ViewRec* rec = view_for(*state, data, widget)) result = decide_it(*state, *rec);
  });
  return result;
}

// The table's answer to |ask| from the view behind |data|: passed on to the
// engine's default (FALSE), or refused (TRUE): |refuse| ends the engine's
// request, and the refusal is logged, paced. Without the view: refused.
gboolean by_table(gpointer data, const void* widget, EngineAsk ask, const std::string& what,
                  const std::function<void()>& refuse = {}) {
  const gboolean refusing = with_view(data, widget, "page ask", TRUE, [&](GtkHost::State& st, ViewRec& rec) -> gboolean {
    if (answer(st, rec, ask) == AskAnswer::allow) return FALSE;
    log_ask(st, rec, ask, what);
    return TRUE;
  });
  if (refusing && refuse) refuse();
  return refusing;
}

gboolean on_print(WebKitWebView* view, WebKitPrintOperation*, gpointer data) {
  return by_table(data, view, EngineAsk::print, "the page asked to print; nothing printed");
}

// After the proxy's handler (gtk_webview.cpp), which leaves a site's own
// challenge to the next handler: answered without credentials, so that the
// page gets the server's 401 as it came, without the engine's dialog in the
// page's words. (Cancelling it would cancel the load, and a frame's load
// event would never come.)
gboolean on_site_sign_in(WebKitWebView* view, WebKitAuthenticationRequest* request, gpointer data) {
  if (webkit_authentication_request_is_for_proxy(request)) return FALSE;
  return by_table(data, view, EngineAsk::site_sign_in, "a site asked for a sign-in; answered without credentials",
                  [request] { webkit_authentication_request_authenticate(request, nullptr); });
}

gboolean on_enter_fullscreen(WebKitWebView* view, gpointer data) {
  return by_table(data, view, EngineAsk::full_screen, "the page asked for full screen; refused");
}

gboolean on_color_chooser(WebKitWebView* view, WebKitColorChooserRequest* request, gpointer data) {
  return by_table(data, view, EngineAsk::color_chooser, "the page asked for a colour chooser; refused",
                  [request] { webkit_color_chooser_request_cancel(request); });
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  return by_table(data, view, EngineAsk::permission,
                  fmt::format("the page asked for a permission ({}); denied", G_OBJECT_TYPE_NAME(request)),
                  [request] { webkit_permission_request_deny(request); });
}

gboolean on_show_notification(WebKitWebView* view, WebKitNotification*, gpointer data) {
  return by_table(data, view, EngineAsk::notification, "the engine's notification for the page not shown");
}

gboolean on_option_menu(WebKitWebView* view, WebKitOptionMenu* menu, GdkEvent*, GdkRectangle*, gpointer data) {
  return by_table(data, view, EngineAsk::option_menu,
                  "a list's menu without the user's press, or while locked; refused",
                  [menu] { webkit_option_menu_close(menu); });
}

// After the handler of the program's own pages (gtk_webview.cpp), which
// trims their menu.
gboolean on_context_menu_gate(WebKitWebView* view, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                              gpointer data) {
  return by_table(data, view, EngineAsk::context_menu,
                  "a page menu without the user's press, or while locked; refused");
}

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto state = lock(data);
  if (!state) return;
  guarded(state.get(), "file chooser", [&] {
    const auto* binding = static_cast<Binding*>(data);
    ViewRec* rec = state->view_of(binding->label, binding->widget);
    if (!rec || !rec->chooser || static_cast<void*>(rec->chooser->dialog.get()) != static_cast<void*>(dialog))
      return;
    // Cancelled unless answered, and closed, as it leaves this scope.
    const auto chooser = std::move(rec->chooser);
    if (response != GTK_RESPONSE_ACCEPT || state->is_closing()) return;
    std::vector<std::string> names;
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f; f = f->next) {
      names.emplace_back(static_cast<const char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
    if (names.empty()) return;
    std::vector<const gchar*> list;
    for (const auto& n : names) list.push_back(n.c_str());
    list.push_back(nullptr);
    webkit_file_chooser_request_select_files(chooser->request.get(), list.data());
    chooser->answered = true;
  });
}

// The desktop's file chooser, for the program (the engine's default is
// never run): over the view's window, for the files the page's input takes.
void open_chooser(GtkHost::State& state, ViewRec& rec, WebKitFileChooserRequest* request) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(rec.view.get()));
  GtkWindow* parent = gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr;
  const bool many = webkit_file_chooser_request_get_select_multiple(request) != FALSE;
  auto chooser = std::make_unique<ViewRec::Chooser>();
  chooser->dialog = GRefPtr<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
      many ? "Select Files" : "Select File", parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr));
  chooser->request = GRefPtr<WebKitFileChooserRequest>::ref(request);
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser->dialog.get());
  gtk_file_chooser_set_select_multiple(files, many);
  if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request))
    gtk_file_chooser_set_filter(files, filter);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser->dialog.get()), TRUE);
  connect(chooser->dialog.get(), "response", G_CALLBACK(on_chooser_response),
          Binding{state.weak_from_this(), rec.label, rec.view.get()});
  GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(chooser->dialog.get());
  rec.chooser = std::move(chooser);
  state.log(fmt::format("web view {}: file chooser opened for the user's press", rec.label));
  gtk_native_dialog_show(dialog);
}

gboolean on_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer data) {
  const gboolean opened = with_view(data, view, "file chooser", FALSE, [request](GtkHost::State& st, ViewRec& rec) -> gboolean {
    if (answer(st, rec, EngineAsk::file_chooser, rec.chooser != nullptr) != AskAnswer::allow) {
      log_ask(st, rec, EngineAsk::file_chooser,
              "a file chooser without the user's press, while one is open, or while locked; refused");
      return FALSE;
    }
    open_chooser(st, rec, request);
    return TRUE;
  });
  if (!opened) webkit_file_chooser_request_cancel(request);
  return TRUE;
}

}  // namespace

namespace gtk {

void connect_engine_asks(GtkWidget* view, const Binding& binding) {
  connect(view, "print", G_CALLBACK(on_print), binding);
  connect(view, "authenticate", G_CALLBACK(on_site_sign_in), binding);
  connect(view, "enter-fullscreen", G_CALLBACK(on_enter_fullscreen), binding);
  connect(view, "run-file-chooser", G_CALLBACK(on_file_chooser), binding);
  connect(view, "run-color-chooser", G_CALLBACK(on_color_chooser), binding);
  connect(view, "show-option-menu", G_CALLBACK(on_option_menu), binding);
  connect(view, "context-menu", G_CALLBACK(on_context_menu_gate), binding);
  connect(view, "permission-request", G_CALLBACK(on_permission_request), binding);
  connect(view, "show-notification", G_CALLBACK(on_show_notification), binding);
  // Element full screen is off: requestFullscreen() rejects in the page.
  webkit_settings_set_enable_fullscreen(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)), FALSE);
}

}  // namespace gtk

void GtkHost::State::close_engine_windows() {
  std::size_t closed = 0;
  for (auto& [label, rec] : views) {
    if (!rec->chooser) continue;
    rec->chooser.reset();
    ++closed;
  }
  // The engine's menus (a list's, the page menu) and any dialog a page
  // got past the rules: each held, as closing one may take others with it.
  std::vector<GRefPtr<GtkWindow>> others;
  GList* tops = gtk_window_list_toplevels();
  for (GList* t = tops; t; t = t->next) {
    auto* window = GTK_WINDOW(t->data);
    bool own = false;
    for (const auto& [label, rec] : windows) own |= rec->window.get() == window;
    if (!own && gtk_widget_get_visible(GTK_WIDGET(window))) others.push_back(GRefPtr<GtkWindow>::ref(window));
  }
  g_list_free(tops);
  for (const auto& window : others) {
    if (!gtk_widget_get_visible(GTK_WIDGET(window.get()))) continue;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window.get()));
    if (child && GTK_IS_MENU_SHELL(child)) {
      gtk_menu_shell_cancel(GTK_MENU_SHELL(child));
      ++closed;
    } else if (GTK_IS_DIALOG(window.get())) {
      // Ends gtk_dialog_run(): its owner takes the answer as a cancel.
      gtk_dialog_response(GTK_DIALOG(window.get()), GTK_RESPONSE_DELETE_EVENT);
      gtk_widget_hide(GTK_WIDGET(window.get()));
      ++closed;
    }
  }
  if (closed > 0) log(fmt::format("{} of the pages' choosers, menus or dialogs closed", closed));
}

void GtkHost::set_engine_window_gate(std::function<bool(const std::string& window_label)> may_show) {
  state_->engine_window_gate = std::move(may_show);
}

void GtkHost::close_engine_windows() { state_->close_engine_windows(); }

}  // namespace vb::platform
