// What a page asks of the engine by itself (platform/engine_asks.h), as the
// GTK host answers it: the view's handlers of those signals, the program's
// file chooser and <select> lists, the pages' input refused while locked,
// and the closing of every window the engine or the host opened for a page
// when the lock engages or the program is to end.

#include <algorithm>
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

// Closes the engine's |menu| on the next turn of the loop: the engine
// listens for its close only once the handler has returned.
void close_later(WebKitOptionMenu* menu) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer m) -> gboolean {
        webkit_option_menu_close(WEBKIT_OPTION_MENU(m));
        return G_SOURCE_REMOVE;
      },
      g_object_ref(menu), g_object_unref);
}

// The list of the view behind |data| while it is still the one |is_it|
// recognises, unanswered.
template <typename F>
ViewRec::OptionList* open_list_of(GtkHost::State& state, gpointer data, F&& is_it) {
  const auto* binding = static_cast<Binding*>(data);
  ViewRec* rec = state.view_of(binding->label, binding->widget);
  if (!rec || !rec->option_list || rec->option_list->answered || !is_it(*rec->option_list)) return nullptr;
  return rec->option_list.get();
}

// The user took an option: the engine sets it in the page (and closes its
// request, which comes back to on_list_closed).
void on_list_item(GtkMenuItem* item, gpointer data) {
  auto state = lock(data);
  if (!state) return;
  guarded(state.get(), "list", [&] {
    GtkWidget* menu = gtk_widget_get_parent(GTK_WIDGET(item));
    auto* list = open_list_of(*state, data, [&](const ViewRec::OptionList& l) { return l.menu.get() == menu; });
    if (!list || state->is_closing()) return;
    list->answered = true;
    webkit_option_menu_activate_item(list->options.get(),
                                     GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), "vb-option-index")));
  });
}

// The list went without an option taken (Escape, a click elsewhere, the
// keyboard or pointer taken by another program): the page's value stays.
// After on_list_item when an option was taken.
void on_list_done(GtkMenuShell* menu, gpointer data) {
  auto state = lock(data);
  if (!state) return;
  guarded(state.get(), "list", [&] {
    auto* list = open_list_of(*state, data, [&](const ViewRec::OptionList& l) {
      return static_cast<void*>(l.menu.get()) == static_cast<void*>(menu);
    });
    if (!list) return;
    list->answered = true;
    webkit_option_menu_close(list->options.get());
  });
}

// The engine closed the request (an option taken, the element gone from
// the page, the page gone): the list goes from the screen.
void on_list_closed(WebKitOptionMenu* options, gpointer data) {
  auto state = lock(data);
  if (!state) return;
  guarded(state.get(), "list", [&] {
    const auto* binding = static_cast<Binding*>(data);
    ViewRec* rec = state->view_of(binding->label, binding->widget);
    if (!rec || !rec->option_list || rec->option_list->options.get() != options) return;
    rec->option_list->answered = true;
    gtk_menu_popdown(GTK_MENU(rec->option_list->menu.get()));
  });
}

// The program's own list of the options the engine handed over, under the
// <select> at |rect| of the view, its selected option marked and
// highlighted: held in the view's record, so that the lock and the quit
// close it.
void open_list(GtkHost::State& state, ViewRec& rec, WebKitOptionMenu* options, GdkEvent* event,
               const GdkRectangle* rect) {
  rec.option_list.reset();  // an earlier one, closed
  const Binding binding{state.weak_from_this(), rec.label, rec.view.get()};
  auto list = std::make_unique<ViewRec::OptionList>();
  list->options = GRefPtr<WebKitOptionMenu>::ref(options);
  list->menu = GRefPtr<GtkWidget>::adopt(gtk_menu_new());
  GtkWidget* menu = list->menu.get();
  GtkWidget* selected = nullptr;
  const guint n = webkit_option_menu_get_n_items(options);
  for (guint i = 0; i < n; ++i) {
    WebKitOptionMenuItem* option = webkit_option_menu_get_item(options, i);
    const gchar* text = webkit_option_menu_item_get_label(option);
    GtkWidget* item = nullptr;
    if (webkit_option_menu_item_is_group_label(option)) {
      item = gtk_menu_item_new_with_label(text ? text : "");
      gtk_widget_set_sensitive(item, FALSE);
    } else {
      item = gtk_check_menu_item_new_with_label(text ? text : "");
      gtk_check_menu_item_set_draw_as_radio(GTK_CHECK_MENU_ITEM(item), TRUE);
      const bool is_selected = webkit_option_menu_item_is_selected(option) != FALSE;
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), is_selected);
      if (is_selected) selected = item;
      gtk_widget_set_sensitive(item, webkit_option_menu_item_is_enabled(option));
      if (webkit_option_menu_item_is_group_child(option)) gtk_widget_set_margin_start(gtk_bin_get_child(GTK_BIN(item)), 12);
      g_object_set_data(G_OBJECT(item), "vb-option-index", GUINT_TO_POINTER(i));
      connect(item, "activate", G_CALLBACK(on_list_item), binding);
    }
    if (const gchar* tip = webkit_option_menu_item_get_tooltip(option); tip && *tip)
      gtk_widget_set_tooltip_text(item, tip);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_widget_show(item);
  }
  connect(menu, "selection-done", G_CALLBACK(on_list_done), binding);
  list->close_handler = connect(options, "close", G_CALLBACK(on_list_closed), binding);
  GtkWidget* view = GTK_WIDGET(rec.view.get());
  gtk_menu_attach_to_widget(GTK_MENU(menu), view, nullptr);
  gtk_widget_set_size_request(menu, std::max(rect->width, 1), -1);
  rec.option_list = std::move(list);
  gtk_menu_popup_at_rect(GTK_MENU(menu), gtk_widget_get_window(view), rect, GDK_GRAVITY_SOUTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, event);
  // Without the pointer and keyboard (another program holds them) a menu
  // does not show: the request is closed at once.
  if (!gtk_widget_get_visible(menu)) {
    rec.option_list.reset();
    return;
  }
  if (selected) gtk_menu_shell_select_item(GTK_MENU_SHELL(menu), selected);
}

gboolean on_option_menu(WebKitWebView* view, WebKitOptionMenu* menu, GdkEvent* event, GdkRectangle* rect,
                        gpointer data) {
  const gboolean shown = with_view(data, view, "list", FALSE, [&](GtkHost::State& st, ViewRec& rec) -> gboolean {
    if (answer(st, rec, EngineAsk::option_menu) != AskAnswer::allow) {
      log_ask(st, rec, EngineAsk::option_menu, "a list's menu without the user's press, or while locked; refused");
      return FALSE;
    }
    open_list(st, rec, menu, event, rect);
    return TRUE;
  });
  if (!shown) close_later(menu);
  return TRUE;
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

// Display input for a view while the program is locked and the view is
// not in the lock window goes nowhere, whatever held the keyboard or the
// pointer when the lock engaged. Without a gate (no lock in this program)
// all passes.
gboolean on_view_input(GtkWidget* view, GdkEvent* event, gpointer data) {
  switch (gdk_event_get_event_type(event)) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_SCROLL:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
      break;
    default:
      return FALSE;
  }
  return with_view(data, view, "input", FALSE, [](GtkHost::State& st, ViewRec& rec) -> gboolean {
    return st.engine_window_gate && !st.engine_window_gate(rec.window_label) ? TRUE : FALSE;
  });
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
  connect(view, "event", G_CALLBACK(on_view_input), binding);
  // Element full screen is off: the engine then leaves the page no
  // requestFullscreen() to call.
  webkit_settings_set_enable_fullscreen(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)), FALSE);
}

}  // namespace gtk

void GtkHost::State::close_engine_windows() {
  std::size_t closed = 0;
  // The kinds of the windows found shown, by their types' names (never a
  // page's words).
  std::string kinds;
  for (auto& [label, rec] : views) {
    if (rec->chooser) {
      rec->chooser.reset();
      ++closed;
    }
    if (rec->option_list) {
      if (!rec->option_list->answered) ++closed;
      rec->option_list.reset();
    }
  }
  // Then every window still shown that is not one of the program's own,
  // whatever the engine or GTK made it for (a page menu, a tooltip, a
  // validation bubble, a datalist's suggestions, a dialog a page got past
  // the rules): each held, as closing one may take others with it.
  std::vector<GRefPtr<GtkWindow>> others;
  // By name: its header (gtkx.h) brings Xlib's macros.
  const GType plug = g_type_from_name("GtkPlug");
  GList* tops = gtk_window_list_toplevels();
  for (GList* t = tops; t; t = t->next) {
    auto* window = GTK_WINDOW(t->data);
    // A plug (the tray's icon where the tray embeds one) lives in another
    // program's window: it is the program's, never a page's.
    bool own = plug != 0 && g_type_is_a(G_OBJECT_TYPE(window), plug);
    for (const auto& [label, rec] : windows) own |= rec->window.get() == window;
    if (!own && gtk_widget_get_visible(GTK_WIDGET(window))) others.push_back(GRefPtr<GtkWindow>::ref(window));
  }
  g_list_free(tops);
  for (const auto& held : others) {
    GtkWidget* window = GTK_WIDGET(held.get());
    if (!gtk_widget_get_visible(window)) continue;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    kinds += fmt::format("{}{}({})", kinds.empty() ? "" : ", ", G_OBJECT_TYPE_NAME(window),
                         child ? G_OBJECT_TYPE_NAME(child) : "");
    if (child && GTK_IS_MENU_SHELL(child)) {
      gtk_menu_shell_cancel(GTK_MENU_SHELL(child));
    } else if (GTK_IS_DIALOG(window)) {
      // Ends gtk_dialog_run(): its owner takes the answer as a cancel.
      gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_DELETE_EVENT);
    }
    // Hidden whatever it is, and its hold on the program's input let go:
    // what its owner does later with a hidden window shows nothing.
    gtk_widget_hide(window);
    GtkWindowGroup* group = gtk_window_get_group(held.get());
    while (GtkWidget* grab = gtk_window_group_get_current_grab(group)) {
      if (gtk_widget_get_toplevel(grab) != window) break;
      gtk_grab_remove(grab);
      if (gtk_window_group_get_current_grab(group) == grab) break;
    }
    ++closed;
  }
  if (closed > 0)
    log(fmt::format("{} of the windows opened for the pages closed (choosers, lists, menus, dialogs, any other){}{}",
                    closed, kinds.empty() ? "" : "; shown besides the program's: ", kinds));
}

void GtkHost::set_engine_window_gate(std::function<bool(const std::string& window_label)> may_show) {
  state_->engine_window_gate = std::move(may_show);
}

void GtkHost::close_engine_windows() { state_->close_engine_windows(); }

}  // namespace vb::platform
