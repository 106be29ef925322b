// Web views, website data stores, the program's own pages and the page
// bridge of GtkHost.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/url.h"
#include "framework/call_sizes.h"
#include "framework/invoke_args.h"
#include "framework/proxy_args.h"
#include "platform/gtk/gtk_state.h"
#include "platform/page_api.h"

namespace vb::platform {

using gtk::Binding;
using gtk::connect;
using gtk::GRefPtr;
using gtk::guarded;
using gtk::lock;
using gtk::to_px;
using gtk::GUniquePtr;
using gtk::StoreRec;
using gtk::ViewRec;
using gtk::WaitingCall;
using gtk::WindowRec;

namespace {

constexpr const char* kDefaultStore = "default";

int to_coord(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<int>(std::lround(std::clamp(v, -100000.0, 100000.0)));
}

GdkRGBA to_gdk(Rgba c) {
  return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
}

std::string page_uri(const PageSource& page) {
  switch (page.kind) {
    case PageSource::Kind::app_asset: {
      std::string_view path = page.value;
      while (path.starts_with('/')) path.remove_prefix(1);
      return fmt::format("{}/{}", kAppOrigin, path);
    }
    case PageSource::Kind::remote_url:
      return page.value;
    case PageSource::Kind::blank:
      break;
  }
  return "about:blank";
}

std::string valid_utf8(std::string_view text) {
  GUniquePtr<gchar> fixed(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return fixed ? std::string(fixed.get()) : std::string();
}

// Whether |uri| names a page of the program's own scheme (whatever its host).
bool is_app_scheme_uri(const char* uri) {
  if (!uri) return false;
  GUniquePtr<gchar> scheme(g_uri_parse_scheme(uri));
  return scheme && g_ascii_strcasecmp(scheme.get(), std::string(kAppScheme).c_str()) == 0;
}

void send_reply(WebKitUserMessage* message, bool ok, const std::string& text) {
  // Valid text, nearly always, goes as it is: a large answer is not copied
  // once more on the main thread.
  const bool valid = g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
  const std::string fixed = valid ? std::string() : valid_utf8(text);
  const std::string& safe = valid ? text : fixed;
  WebKitUserMessage* reply = webkit_user_message_new("vb-reply", g_variant_new("(bs)", ok, safe.c_str()));
  webkit_user_message_send_reply(message, reply);
}

// ---------------------------------------------------------------------------
// The program's pages: vellum://localhost/<path>

void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto state = static_cast<Binding*>(data)->state.lock();
  bool answered = false;
  guarded(state.get(), "app page", [&] {
    if (!state) return;
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    const std::string prefix = std::string(kAppOrigin) + "/";
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (!uri.starts_with(prefix) || !path || !state->options.asset_provider) return;
    auto asset = state->options.asset_provider(path);
    if (!asset) return;
    const gsize length = asset->body.size();
    auto bytes = GRefPtr<GBytes>::adopt(g_bytes_new(asset->body.data(), length));
    auto stream = GRefPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto response =
        GRefPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(length)));
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), asset->content_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response.get());
    answered = true;
  });
  if (!answered) {
    GUniquePtr<GError> error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"));
    webkit_uri_scheme_request_finish_error(request, error.get());
  }
}

// ---------------------------------------------------------------------------
// Downloads (per data store)

// What a download's signal handlers hold: the host and the download's
// record, found again while each lives.
struct DownloadBinding {
  std::weak_ptr<GtkHost::State> state;
  std::weak_ptr<gtk::DownloadRec> rec;
};

void free_download_binding(gpointer data, GClosure*) { delete static_cast<DownloadBinding*>(data); }

// Cancels |rec|'s download for the host's own reason |why| (the first
// reason holds): it ends so, even if the engine finished it meanwhile.
void cancel_download(gtk::DownloadRec& rec, DownloadOutcome why) {
  if (rec.cancelled) return;
  rec.cancelled = why;
  webkit_download_cancel(rec.download.get());
}

// Cancels |rec|'s download once it is past its plan's bound, by what it
// wrote or by the length the server announced.
void check_bound(gtk::DownloadRec& rec) {
  if (!rec.plan || rec.cancelled) return;
  WebKitURIResponse* response = webkit_download_get_response(rec.download.get());
  const guint64 announced = response ? webkit_uri_response_get_content_length(response) : 0;
  if (past_bound(*rec.plan, webkit_download_get_received_data_length(rec.download.get()), announced))
    cancel_download(rec, DownloadOutcome::too_large);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  const auto* binding = static_cast<DownloadBinding*>(data);
  auto state = binding->state.lock();
  auto rec = binding->rec.lock();
  bool chosen = false;
  guarded(state.get(), "download destination", [&] {
    if (!state || !rec || state->is_closing() || rec->cancelled) return;
    ViewRec* view = state->view_of(rec->label, rec->widget);
    if (!view || !view->handlers.on_download) return;
    WebKitURIRequest* request = webkit_download_get_request(download);
    DownloadRequest req{request ? webkit_uri_request_get_uri(request) : "", suggested ? suggested : ""};
    const auto handler = view->handlers.on_download;
    auto plan = handler(req);
    if (!plan || plan->path.empty()) return;
    GUniquePtr<gchar> uri(g_filename_to_uri(plan->path.c_str(), nullptr, nullptr));
    if (!uri) return;
    rec->plan = std::move(*plan);
    // The handler picked a free name and may hold it with an empty file.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri.get());
    chosen = true;
    // A length announced past the bound ends it before anything is written.
    check_bound(*rec);
  });
  if (!chosen) webkit_download_cancel(download);
  return TRUE;
}

void on_download_received(WebKitDownload*, guint64, gpointer data) {
  const auto* binding = static_cast<DownloadBinding*>(data);
  auto state = binding->state.lock();
  auto rec = binding->rec.lock();
  guarded(state.get(), "download progress", [&] {
    if (rec) check_bound(*rec);
  });
}

void on_download_failed(WebKitDownload*, GError* error, gpointer data) {
  const auto* binding = static_cast<DownloadBinding*>(data);
  auto rec = binding->rec.lock();
  if (!rec) return;
  rec->failed = true;
  if (auto state = binding->state.lock(); state && !rec->cancelled)
    state->log(fmt::format("web view {}: a download failed: {}", rec->label, error ? error->message : "?"));
}

void on_download_finished(WebKitDownload*, gpointer data) {
  const auto* binding = static_cast<DownloadBinding*>(data);
  auto state = binding->state.lock();
  auto rec = binding->rec.lock();
  guarded(state.get(), "download finished", [&] {
    if (!state || !rec) return;
    // The engine says no more of it: the host lets it go.
    std::erase(state->downloads, rec);
    if (!rec->plan) return;  // cancelled before a destination
    ViewRec* view = state->view_of(rec->label, rec->widget);
    if (!view || !view->handlers.on_download_finished) return;
    const auto handler = view->handlers.on_download_finished;
    handler(*rec->plan, rec->cancelled.value_or(rec->failed ? DownloadOutcome::failed : DownloadOutcome::saved));
  });
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto state = lock(data);
  guarded(state.get(), "download", [&] {
    if (!state) return;
    if (state->is_closing()) {
      webkit_download_cancel(download);
      return;
    }
    WebKitWebView* view = webkit_download_get_web_view(download);
    ViewRec* found = nullptr;
    for (const auto& [label, rec] : state->views)
      if (rec->view.get() == view) found = rec.get();
    if (!found || !found->handlers.on_download) {
      webkit_download_cancel(download);
      return;
    }
    auto rec = std::make_shared<gtk::DownloadRec>();
    rec->download = GRefPtr<WebKitDownload>::ref(download);
    rec->label = found->label;
    rec->widget = view;
    state->downloads.push_back(rec);
    const auto hook = [&](const char* signal, GCallback cb) {
      g_signal_connect_data(download, signal, cb, new DownloadBinding{state, rec}, free_download_binding,
                            GConnectFlags(0));
    };
    hook("decide-destination", G_CALLBACK(on_decide_destination));
    hook("received-data", G_CALLBACK(on_download_received));
    hook("failed", G_CALLBACK(on_download_failed));
    hook("finished", G_CALLBACK(on_download_finished));
  });
}

// ---------------------------------------------------------------------------
// Web view signal handlers

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto state = lock(data);
  if (!state) return;
  const std::string label = static_cast<Binding*>(data)->label;
  guarded(state.get(), "page load", [&] {
    ViewRec* rec = state->view_of(label, view);
    if (!rec) return;
    const char* uri = webkit_web_view_get_uri(view);
    const std::string url = uri ? uri : "";
    if (event == WEBKIT_LOAD_STARTED) {
      rec->process_gone = false;
      state->webview_reset(label);
      rec = state->view_of(label, view);
      if (rec && rec->handlers.on_page_load) {
        const auto handler = rec->handlers.on_page_load;
        handler(PageLoadEvent::started, url);
      }
    } else if (event == WEBKIT_LOAD_FINISHED) {
      if (rec->handlers.on_page_load) {
        const auto handler = rec->handlers.on_page_load;
        handler(PageLoadEvent::finished, url);
      }
    }
  });
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto state = lock(data);
  if (!state) return FALSE;
  const std::string label = static_cast<Binding*>(data)->label;
  gboolean handled = FALSE;
  guarded(state.get(), "navigation policy", [&] {
    ViewRec* rec = state->view_of(label, view);
    if (!rec) return;
    // The engine may hand over a page's whole backlog in one go: once the
    // program is ending, each is refused here at once, so that the loop gets
    // to the quit.
    if (state->is_closing()) {
      webkit_policy_decision_ignore(decision);
      handled = TRUE;
      return;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION ||
        type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // The program's own pages hold the rights of the program's windows:
      // they load only as the documents of the views built for them, never
      // in a frame, window or navigation of a remote page.
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitURIRequest* request =
          webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(nav));
      const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
      if (!rec->local_pages && is_app_scheme_uri(uri)) {
        // Once a view: a page asking in a loop writes nothing more.
        if (!std::exchange(rec->local_page_refusal_logged, true))
          state->log(fmt::format("web view {}: a local page refused to a remote view (later ones are not logged)",
                                 label));
        webkit_policy_decision_ignore(decision);
        handled = TRUE;
        return;
      }
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      if (!rec->handlers.on_navigation) return;
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      NavigationRequest req;
      req.url = request ? webkit_uri_request_get_uri(request) : "";
      // A navigation naming a target frame is not the top page's own.
      const char* frame = webkit_navigation_action_get_frame_name(action);
      req.main_frame = frame == nullptr || *frame == '\0';
      req.user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
      const auto handler = rec->handlers.on_navigation;
      if (!handler(req)) {
        webkit_policy_decision_ignore(decision);
        handled = TRUE;
      }
    } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_mime_type_supported(response) &&
          webkit_response_policy_decision_is_main_frame_main_resource(response)) {
        webkit_policy_decision_download(decision);
        handled = TRUE;
      }
    }
  });
  return handled;
}

// A press the user made in the view, as the display delivered it, lets the
// page act once on the desktop (take_user_activation); a pointer's press on
// the link the page's process reports it landed on. The event goes on to
// the engine either way.
gboolean on_user_press(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto state = lock(data);
  if (!state || state->synthesizing_input) return FALSE;
  // A double click's second press is the pointer's too.
  if (ViewRec* rec = state->view_of(static_cast<Binding*>(data)->label, widget))
    rec->presses.pointer_pressed(g_get_monotonic_time());
  return FALSE;
}

// "vb-press" from the page's process: what a display press landed on, told
// before any of the page's own listeners saw the press. The message is the
// web-process extension's, never the page's.
void on_press_report(ViewRec& rec, WebKitUserMessage* message) {
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(s)"))) return;
  const gchar* link = nullptr;
  g_variant_get(params, "(&s)", &link);
  rec.presses.reported(link ? link : "");
}

// The keys that load a page again, as browsers have them.
bool is_reload_key(const GdkEventKey* key) {
  const guint mods = key->state & static_cast<guint>(gtk_accelerator_get_default_mod_mask());
  const guint keyval = gdk_keyval_to_lower(key->keyval);
  return (keyval == GDK_KEY_F5 && mods == 0) || (keyval == GDK_KEY_r && mods == static_cast<guint>(GDK_CONTROL_MASK));
}

// What the key being handed round the window of view |label| now is
// (gtk::on_window_key_down saw it first).
platform::HeldKeys::Verdict key_in_window_of(GtkHost::State& state, const std::string& label) {
  const ViewRec* rec = state.view(label);
  const WindowRec* window = rec ? state.window(rec->window_label) : nullptr;
  return window ? window->key : platform::HeldKeys::Verdict{};
}

// Hands the user's ask for the page to the view's owner. Main thread.
void ask_reload(GtkHost::State& state, const std::string& label, const void* view) {
  ViewRec* rec = state.view_of(label, view);
  if (!rec || !rec->handlers.on_reload_asked) return;
  const auto handler = rec->handlers.on_reload_asked;
  handler();
}

// A key in the view counts as a press (on_user_press), its auto-repeat and
// the same key handed round again do not. Where the page is gone with its
// web process the engine has no page to hand F5 or Ctrl+R to: the view's
// owner is asked to load one.
gboolean on_view_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  auto state = lock(data);
  if (!state || state->synthesizing_input) return FALSE;
  const std::string label = static_cast<Binding*>(data)->label;
  gboolean taken = FALSE;
  guarded(state.get(), "key press", [&] {
    ViewRec* rec = state->view_of(label, widget);
    if (!rec) return;
    const auto key = key_in_window_of(*state, label);
    const bool first = !key.repeat && !key.again;
    if (first) rec->presses.key_pressed(g_get_monotonic_time());
    if (!rec->process_gone || !is_reload_key(event)) return;
    taken = TRUE;
    // A held F5 asks once.
    if (first) ask_reload(*state, label, widget);
  });
  return taken;
}

// F5 or Ctrl+R while the notice in a gone page's place has the keyboard.
// The binding names the view, not the notice.
gboolean on_notice_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto state = lock(data);
  if (!state || !is_reload_key(event)) return FALSE;
  const auto* binding = static_cast<Binding*>(data);
  guarded(state.get(), "notice key", [&] {
    if (!key_in_window_of(*state, binding->label).repeat) ask_reload(*state, binding->label, binding->widget);
  });
  return TRUE;
}

void on_notice_button(GtkButton*, gpointer data) {
  auto state = lock(data);
  if (!state) return;
  const auto* binding = static_cast<Binding*>(data);
  guarded(state.get(), "notice button", [&] { ask_reload(*state, binding->label, binding->widget); });
}

// The engine never opens a window of its own: the program is told and may
// build one for the page, which the engine then loads and hands to the page.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  auto state = lock(data);
  if (!state) return nullptr;
  const std::string label = static_cast<Binding*>(data)->label;
  GtkWidget* created = nullptr;
  guarded(state.get(), "new window", [&] {
    ViewRec* rec = state->view_of(label, view);
    if (!rec || !rec->handlers.on_new_window || state->is_closing()) return;
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    if (is_app_scheme_uri(request ? webkit_uri_request_get_uri(request) : nullptr)) {
      if (!std::exchange(rec->local_page_refusal_logged, true))
        state->log(fmt::format("web view {}: a window for a local page refused (later ones are not logged)", label));
      return;
    }
    const char* frame = webkit_navigation_action_get_frame_name(action);
    NewWindowRequest req{request ? webkit_uri_request_get_uri(request) : "", frame ? frame : "", {}, {}};
    const auto handler = rec->handlers.on_new_window;
    struct Reset {
      GtkHost::State& st;
      ~Reset() { st.creating_for.clear(); }
    } reset{*state};
    state->creating_for = label;
    const NewWindowAnswer answer = handler(req);
    if (!answer.window) return;
    // Only a view built just now for this opener may go to the page.
    ViewRec* built = state->view(*answer.window);
    if (!built || built->opened_by != label) {
      state->log(fmt::format("web view {}: new-window answer {} is not a view it opened", label, *answer.window));
      return;
    }
    created = GTK_WIDGET(built->view.get());
  });
  return created;
}

// The page's own alert, confirm and prompt stay inert: pages use in-page
// dialogs. Leaving a page is never held up by a dialog either.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      break;  // not setting a text answers null
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
      break;
  }
  return TRUE;
}

// What the engine's menu keeps on the program's own pages: a text field's
// clipboard and editing items, and Copy of a selection.
bool kept_on_local_pages(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
      return true;
    default:
      return false;
  }
}

// The program's own pages (the tab bar, the settings, sign-in and lock
// windows) are its chrome, not web pages: the engine's page menu (Back,
// Reload, a link's or an image's items, Inspect) has no place there, and a
// right click anywhere but in a text field or on a selection shows none.
// Remote pages keep the engine's menu.
gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data) {
  auto state = lock(data);
  if (!state) return FALSE;
  gboolean refused = FALSE;
  guarded(state.get(), "page menu", [&] {
    const ViewRec* rec = state->view_of(static_cast<Binding*>(data)->label, view);
    if (!rec || !rec->local_pages) return;
    const auto separator = [](const GRefPtr<WebKitContextMenuItem>& item) {
      return webkit_context_menu_item_is_separator(item.get()) != FALSE;
    };
    std::vector<GRefPtr<WebKitContextMenuItem>> kept;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
      auto item = GRefPtr<WebKitContextMenuItem>::ref(WEBKIT_CONTEXT_MENU_ITEM(l->data));
      if (separator(item) ? !kept.empty() && !separator(kept.back())
                          : kept_on_local_pages(webkit_context_menu_item_get_stock_action(item.get())))
        kept.push_back(std::move(item));
    }
    if (!kept.empty() && separator(kept.back())) kept.pop_back();
    webkit_context_menu_remove_all(menu);
    for (const auto& item : kept) webkit_context_menu_append(menu, item.get());
    refused = kept.empty();
  });
  return refused;
}

gboolean on_authenticate(WebKitWebView* view, WebKitAuthenticationRequest* request, gpointer data) {
  auto state = lock(data);
  if (!state) return FALSE;
  const std::string label = static_cast<Binding*>(data)->label;
  gboolean handled = FALSE;
  guarded(state.get(), "authentication", [&] {
    if (!webkit_authentication_request_is_for_proxy(request)) return;
    ViewRec* rec = state->view_of(label, view);
    if (!rec) return;
    const auto it = state->stores.find(rec->store_key);
    const StoreRec* store = it == state->stores.end() ? nullptr : it->second.get();
    handled = TRUE;
    if (!store || !store->proxy || !store->proxy->challenge_login ||
        webkit_authentication_request_is_retry(request)) {
      // No or refused credentials: fail the load rather than ask the user.
      webkit_authentication_request_cancel(request);
      if (webkit_authentication_request_is_retry(request))
        state->log(fmt::format("web view {}: the proxy refused its credentials", label));
      return;
    }
    const auto& login = *store->proxy->challenge_login;
    WebKitCredential* credential = webkit_credential_new(login.username.c_str(), login.password.c_str(),
                                                         WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
    webkit_authentication_request_authenticate(request, credential);
    webkit_credential_free(credential);
  });
  return handled;
}

// Arguments of this size or less are read on the main thread as their call
// comes: that costs less than a round trip. Larger ones, which only the few
// commands of framework::kLargeArgsCommands take, are read on a worker, and
// the page's later calls wait behind that call, so that they still reach the
// program in the order the page made them.
constexpr std::size_t kArgsReadOnMainThread = framework::kSmallArgsBytes;

// How long no large call may begin before the memory their reading took
// goes back to the system.
constexpr guint kTrimQuietSeconds = 1;

void trim_after_quiet_spell(const std::shared_ptr<GtkHost::State>& state, std::uint64_t ticket);

// Gives the memory that reading large arguments took back to the system:
// the reads run on workers, each with its own allocator arena, and what a
// read of many small values freed stays in those arenas, in pieces the
// allocator does not return by itself. On a worker: trimming walks every
// arena. Main thread.
void trim_freed_memory(const std::shared_ptr<GtkHost::State>& state, std::uint64_t ticket) {
  if (!state->freed_memory_trim.due(ticket)) return;
  struct Trim {
    std::weak_ptr<GtkHost::State> state;
  };
  auto task = GRefPtr<GTask>::adopt(g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        const auto* trim = static_cast<Trim*>(g_task_get_task_data(G_TASK(result)));
        auto st = trim->state.lock();
        if (!st) return;
        // Calls answered while the worker trimmed left theirs: another spell.
        if (auto next = st->freed_memory_trim.trimmed()) trim_after_quiet_spell(st, *next);
      },
      nullptr));
  g_task_set_task_data(task.get(), new Trim{state}, [](gpointer d) { delete static_cast<Trim*>(d); });
  g_task_run_in_thread(task.get(), [](GTask* t, gpointer, gpointer, GCancellable*) {
    malloc_trim(0);
    g_task_return_boolean(t, TRUE);
  });
}

// Trims once the spell after |ticket| passed with no large call begun. Any
// thread; the trim starts from the main thread.
void trim_after_quiet_spell(const std::shared_ptr<GtkHost::State>& state, std::uint64_t ticket) {
  struct Spell {
    std::weak_ptr<GtkHost::State> state;
    std::uint64_t ticket;
  };
  g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT_IDLE, kTrimQuietSeconds,
      [](gpointer d) -> gboolean {
        const auto* spell = static_cast<Spell*>(d);
        if (auto s = spell->state.lock()) trim_freed_memory(s, spell->ticket);
        return G_SOURCE_REMOVE;
      },
      new Spell{state, ticket}, [](gpointer d) { delete static_cast<Spell*>(d); });
}

// A call with large arguments counted in its view's gtk::HeldArgs from its
// arrival; let go when its answer is sent (any thread).
struct HeldCall {
  std::weak_ptr<GtkHost::State> state;
  std::shared_ptr<gtk::HeldArgs> held;
  std::size_t bytes = 0;
  // What its arguments cost once read (gtk::HeldArgs::read_cost).
  std::shared_ptr<gtk::HeldCost> cost = std::make_shared<gtk::HeldCost>();
  HeldCall(std::weak_ptr<GtkHost::State> st, std::shared_ptr<gtk::HeldArgs> h, std::size_t b)
      : state(std::move(st)), held(std::move(h)), bytes(b) {}
  HeldCall(const HeldCall&) = delete;
  HeldCall& operator=(const HeldCall&) = delete;
  // The calling document is gone: the call no longer counts among its
  // page's, but among what the page's gone documents hold until it ends.
  void orphan() {
    std::lock_guard lock(held->mu);
    if (cost->orphaned) return;
    cost->orphaned = true;
    held->calls -= 1;
    held->bytes -= bytes;
    held->read_cost -= cost->read;
    held->orphan_calls += 1;
    held->orphan_bytes += bytes;
    held->orphan_read_cost += cost->read;
  }
  ~HeldCall() {
    {
      std::lock_guard lock(held->mu);
      if (cost->orphaned) {
        held->orphan_calls -= 1;
        held->orphan_bytes -= bytes;
        held->orphan_read_cost -= cost->read;
      } else {
        held->calls -= 1;
        held->bytes -= bytes;
        held->read_cost -= cost->read;
      }
    }
    auto st = state.lock();
    if (!st) return;
    // The last one: trimmed after the spell, by when the command that
    // answered has let go of the arguments too (a task's are freed after
    // its answer), unless another large call came meanwhile.
    if (auto ticket = st->freed_memory_trim.ended()) trim_after_quiet_spell(st, *ticket);
  }
};

// Counts a call of |bytes| of arguments in |rec|'s held arguments, or
// answers why it may not wait. Main thread.
std::optional<std::string> hold_call(GtkHost::State& state, ViewRec& rec, std::string_view command,
                                     std::size_t bytes, std::unique_ptr<HeldCall>& held) {
  const bool large = bytes > kArgsReadOnMainThread;
  if ((large || !rec.waiting_calls.empty()) && rec.waiting_calls.size() >= framework::kMaxCallsWaiting)
    return framework::calls_waiting_text(command);
  if (!large) return std::nullopt;
  {
    const gtk::HeldArgs& h = *rec.held_args;
    std::lock_guard lock(rec.held_args->mu);
    if (h.calls >= framework::kMaxLargeCallsHeld || h.bytes + bytes > framework::kMaxLargeBytesHeld ||
        h.calls + h.orphan_calls >= 2 * framework::kMaxLargeCallsHeld ||
        h.bytes + h.orphan_bytes + bytes > 2 * framework::kMaxLargeBytesHeld)
      return framework::calls_waiting_text(command);
    rec.held_args->calls += 1;
    rec.held_args->bytes += bytes;
  }
  state.freed_memory_trim.began();
  held = std::make_unique<HeldCall>(state.weak_from_this(), rec.held_args, bytes);
  return std::nullopt;
}

}  // namespace

// A page call's way back to its page, and what it holds while it waits:
// taken by the call's answer from any thread, or by the program when the
// calling document goes (forget_call).
struct gtk::HeldAnswer {
  std::mutex mu;
  GRefPtr<WebKitUserMessage> message;
  std::unique_ptr<HeldCall> held;
};

namespace {

// What a call whose document went is answered, at once.
constexpr const char* kDocumentGoneText = "the page that made the call is gone";

// The document that made |answer|'s call is gone: its page is answered now
// and the call's place given back; its work goes on, held among what the
// page's gone documents hold, and its answer is dropped. Main thread.
void forget_call(gtk::HeldAnswer& answer) {
  GRefPtr<WebKitUserMessage> message;
  {
    std::lock_guard lock(answer.mu);
    message = std::move(answer.message);
    if (answer.held) answer.held->orphan();
  }
  if (message) send_reply(message.get(), false, kDocumentGoneText);
}

// Answers one page call: from any thread, the answer is sent on the main
// thread, which also drops the last reference to the message. |held| is let
// go with the answer; |answer| (when given) is set to what the program
// forgets when the calling document goes.
Responder responder_for(WebKitUserMessage* message,
                        std::unique_ptr<HeldCall> held = nullptr,
                        std::shared_ptr<gtk::HeldAnswer>* answer = nullptr) {
  auto pending = std::make_shared<gtk::HeldAnswer>();
  pending->message = GRefPtr<WebKitUserMessage>::ref(message);
  pending->held = std::move(held);
  if (answer) *answer = pending;
  // |text|: the value as JSON, or the error's message.
  auto send = [pending](bool ok, std::string text) {
    struct Outgoing {
      GRefPtr<WebKitUserMessage> message;
      bool ok;
      std::string text;
    };
    auto* reply = new Outgoing{{}, ok, std::move(text)};
    std::unique_ptr<HeldCall> let_go;
    {
      std::lock_guard lock(pending->mu);
      reply->message = std::move(pending->message);
      let_go = std::move(pending->held);
    }
    let_go.reset();
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer d) -> gboolean {
          auto* r = static_cast<Outgoing*>(d);
          if (r->message) send_reply(r->message.get(), r->ok, r->text);
          return G_SOURCE_REMOVE;
        },
        reply, [](gpointer d) { delete static_cast<Outgoing*>(d); });
  };
  return Responder(
      [send](Result<Reply> result) {
        if (!result) return send(false, std::move(result.error().message));
        send(true, result->dump(-1, ' ', false, Reply::error_handler_t::replace));
      },
      [send](std::string json_text) { send(true, std::move(json_text)); });
}

// The byte length of a string GVariant's text, without reading it.
std::size_t string_bytes(GVariant* text) {
  const gsize size = g_variant_get_size(text);
  return size > 0 ? size - 1 : 0;
}

// Reads a call's argument text (a string GVariant). Any thread; |hook| is
// HostOptions::on_args_read.
Result<nlohmann::json> read_args(GVariant* text, const std::function<void(std::size_t)>& hook) {
  if (hook) hook(string_bytes(text));
  try {
    // A text that is not UTF-8 reads as "", which is no JSON object.
    return framework::parse_invoke_args(g_variant_get_string(text, nullptr));
  } catch (const std::exception&) {
    return fail(Errc::internal, "the arguments could not be read");
  }
}

void deliver_call(GtkHost::State& state, WaitingCall call) {
  if (!call.args || !*call.args) {
    call.responder.error(call.args ? call.args->error().message : "internal error");
    return;
  }
  if (!state.delegate) {
    call.responder.error("no command handler");
    return;
  }
  state.delegate->on_invoke(InvokeRequest{std::move(call.command), std::move(**call.args), std::move(call.caller)},
                            std::move(call.responder));
}

void start_reading_args(const std::shared_ptr<GtkHost::State>& state, ViewRec& rec, const WaitingCall& call);

// Hands the view's waiting calls to the program in order, as far as their
// arguments are read; has a worker read those of the first that needs one.
void run_waiting_calls(const std::shared_ptr<GtkHost::State>& state, const std::string& label, const void* widget) {
  // A call may close the view: the record is looked up again after each.
  for (ViewRec* rec = state->view_of(label, widget); rec && !rec->waiting_calls.empty();
       rec = state->view_of(label, widget)) {
    WaitingCall& first = rec->waiting_calls.front();
    if (!first.args) {
      if (string_bytes(first.args_text.get()) > kArgsReadOnMainThread) {
        if (!rec->reading_args) start_reading_args(state, *rec, first);
        return;
      }
      first.args = read_args(first.args_text.get(), state->options.on_args_read);
    }
    WaitingCall call = std::move(first);
    rec->waiting_calls.pop_front();
    deliver_call(*state, std::move(call));
  }
}

// One worker's reading of a call's arguments.
struct ArgsRead {
  std::weak_ptr<GtkHost::State> state;
  std::string label;
  const void* widget = nullptr;
  std::uint64_t call = 0;
  GRefPtr<GVariant> text;
  std::function<void(std::size_t)> hook;
  std::optional<Result<nlohmann::json>> args;
  std::string command;
  // The page's held calls and this one's share of them (none: not held).
  std::shared_ptr<gtk::HeldArgs> held;
  std::shared_ptr<gtk::HeldCost> cost;
};

// Reads a held call's arguments on a worker, within what its page's other
// read calls leave of framework::kMaxLargeReadCost, and counts what they
// cost among the page's.
Result<nlohmann::json> read_held_args(const ArgsRead& read) {
  if (!read.held || !read.cost) return read_args(read.text.get(), read.hook);
  std::size_t budget = 0;
  {
    // What the page's document left, and what its gone documents leave of
    // twice the bound.
    const gtk::HeldArgs& h = *read.held;
    std::lock_guard lock(read.held->mu);
    budget = framework::kMaxLargeReadCost - std::min(h.read_cost, framework::kMaxLargeReadCost);
    budget = std::min(budget, 2 * framework::kMaxLargeReadCost -
                                  std::min(h.read_cost + h.orphan_read_cost, 2 * framework::kMaxLargeReadCost));
  }
  if (read.hook) read.hook(string_bytes(read.text.get()));
  Result<framework::ReadArgs> got = fail(Errc::internal, "the arguments could not be read");
  try {
    got = framework::parse_invoke_args(g_variant_get_string(read.text.get(), nullptr), budget);
  } catch (const std::exception&) {
    return fail(Errc::internal, "the arguments could not be read");
  }
  if (!got) {
    if (got.error().code != Errc::denied) return fail(std::move(got.error()));
    // Over what the page's other calls leave: it may fit once they are
    // answered; over the whole bound: it never will.
    return fail(Errc::denied, budget < framework::kMaxLargeReadCost ? framework::calls_waiting_text(read.command)
                                                                    : framework::args_too_dear_text(read.command));
  }
  {
    std::lock_guard lock(read.held->mu);
    (read.cost->orphaned ? read.held->orphan_read_cost : read.held->read_cost) += got->cost;
    read.cost->read = got->cost;
  }
  return std::move(got->args);
}

// The worker has read a call's arguments: back on the main thread.
void on_args_read(GObject*, GAsyncResult* result, gpointer) {
  auto* read = static_cast<ArgsRead*>(g_task_get_task_data(G_TASK(result)));
  auto state = read->state.lock();
  if (!state) return;
  guarded(state.get(), "invoke", [&] {
    ViewRec* rec = state->view_of(read->label, read->widget);
    if (!rec) return;
    rec->reading_args = false;
    if (!rec->waiting_calls.empty() && rec->waiting_calls.front().id == read->call)
      rec->waiting_calls.front().args = std::move(read->args);
    run_waiting_calls(state, read->label, read->widget);
  });
}

void start_reading_args(const std::shared_ptr<GtkHost::State>& state, ViewRec& rec, const WaitingCall& call) {
  rec.reading_args = true;
  auto* read = new ArgsRead{state,        rec.label,     rec.view.get(),
                            call.id,      call.args_text, state->options.on_args_read,
                            std::nullopt, call.command,   call.held_cost ? rec.held_args : nullptr,
                            call.held_cost};
  auto task = GRefPtr<GTask>::adopt(g_task_new(nullptr, nullptr, on_args_read, nullptr));
  g_task_set_task_data(task.get(), read, [](gpointer d) { delete static_cast<ArgsRead*>(d); });
  g_task_run_in_thread(task.get(), [](GTask* t, gpointer, gpointer d, GCancellable*) {
    auto* reading = static_cast<ArgsRead*>(d);
    reading->args = read_held_args(*reading);
    g_task_return_boolean(t, TRUE);
  });
}

// Forgets the large calls of |rec|'s page whose document is one of
// |documents| (all of them when null). Main thread.
void forget_calls(ViewRec& rec, const std::vector<std::uint64_t>* documents) {
  std::vector<std::shared_ptr<gtk::HeldAnswer>> gone;
  std::erase_if(rec.held_calls, [&](const gtk::HeldEntry& e) {
    if (documents && std::find(documents->begin(), documents->end(), e.document) == documents->end())
      return e.answer.expired();
    if (auto answer = e.answer.lock()) gone.push_back(std::move(answer));
    return true;
  });
  for (const auto& answer : gone) forget_call(*answer);
}

// "vb-calls-gone" from the page's process: the documents whose large calls
// it no longer counts (a frame's document replaced by a reload or a
// navigation, a frame removed). The program forgets them too, before the
// page's next call, which the page's process sends after this message.
void on_calls_gone(ViewRec& rec, WebKitUserMessage* message) {
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(at)"))) return;
  const auto list = GRefPtr<GVariant>::adopt(g_variant_get_child_value(params, 0));
  gsize n = 0;
  const auto* items = static_cast<const std::uint64_t*>(g_variant_get_fixed_array(list.get(), &n, sizeof(guint64)));
  if (!items || n == 0) return;
  const std::vector<std::uint64_t> documents(items, items + n);
  forget_calls(rec, &documents);
}

// One page→native call from the web-process extension. The program judges
// it by its command, its caller and the size of its arguments before they
// are read (HostDelegate::admit_invoke): a refused call costs the main
// thread no more than that, whatever it carries.
gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
  const char* name = webkit_user_message_get_name(message);
  if (std::strcmp(name, "vb-press") == 0) {
    if (auto state = lock(data)) {
      guarded(state.get(), "press report", [&] {
        if (ViewRec* rec = state->view_of(static_cast<Binding*>(data)->label, view)) on_press_report(*rec, message);
      });
    }
    return TRUE;
  }
  if (std::strcmp(name, "vb-calls-gone") == 0) {
    if (auto state = lock(data)) {
      guarded(state.get(), "calls gone", [&] {
        if (ViewRec* rec = state->view_of(static_cast<Binding*>(data)->label, view)) on_calls_gone(*rec, message);
      });
    }
    return TRUE;
  }
  if (std::strcmp(name, "vb-invoke") != 0) return FALSE;
  auto state = lock(data);
  if (!state) {
    send_reply(message, false, "the program is shutting down");
    return TRUE;
  }
  const std::string label = static_cast<Binding*>(data)->label;
  bool taken = false;
  std::string failure = "internal error";
  guarded(state.get(), "invoke", [&] {
    if (state->is_closing()) {
      failure = "the program is shutting down";
      return;
    }
    ViewRec* rec = state->view_of(label, view);
    if (!rec) {
      failure = "the web view is closing";
      return;
    }
    GVariant* params = webkit_user_message_get_parameters(message);
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ssst)"))) {
      failure = "malformed call";
      return;
    }
    // The command and the frame's URL are read; the arguments only measured.
    const auto command_text = GRefPtr<GVariant>::adopt(g_variant_get_child_value(params, 0));
    auto args_text = GRefPtr<GVariant>::adopt(g_variant_get_child_value(params, 1));
    const auto url_text = GRefPtr<GVariant>::adopt(g_variant_get_child_value(params, 2));
    const auto document_value = GRefPtr<GVariant>::adopt(g_variant_get_child_value(params, 3));
    const std::uint64_t document = g_variant_get_uint64(document_value.get());
    if (string_bytes(command_text.get()) > framework::kMaxCommandNameBytes) {
      failure = "malformed call";
      return;
    }
    std::string command = g_variant_get_string(command_text.get(), nullptr);
    Caller caller{rec->window_label, label, g_variant_get_string(url_text.get(), nullptr)};
    if (!state->delegate) {
      failure = "no command handler";
      return;
    }
    const std::size_t args_bytes = string_bytes(args_text.get());
    if (auto refused = state->delegate->admit_invoke(command, caller, args_bytes)) {
      failure = std::move(*refused);
      return;
    }
    std::unique_ptr<HeldCall> held;
    if (auto refused = hold_call(*state, *rec, command, args_bytes, held)) {
      failure = std::move(*refused);
      return;
    }
    taken = true;
    auto held_cost = held ? held->cost : nullptr;
    std::shared_ptr<gtk::HeldAnswer> answer;
    Responder responder = responder_for(message, std::move(held), held_cost ? &answer : nullptr);
    if (answer) {
      std::erase_if(rec->held_calls, [](const gtk::HeldEntry& e) { return e.answer.expired(); });
      rec->held_calls.push_back({document, answer});
    }
    WaitingCall call{0,
                     document,
                     std::move(command),
                     std::move(caller),
                     std::move(args_text),
                     std::nullopt,
                     std::move(responder),
                     std::move(held_cost)};
    if (args_bytes <= kArgsReadOnMainThread && rec->waiting_calls.empty()) {
      call.args = read_args(call.args_text.get(), state->options.on_args_read);
      deliver_call(*state, std::move(call));
      return;
    }
    call.id = ++rec->calls_seen;
    rec->waiting_calls.push_back(std::move(call));
    run_waiting_calls(state, label, view);
  });
  if (!taken) send_reply(message, false, failure);
  return TRUE;
}

// Dropped files go to the program, not to the page: a drop from outside the
// program that offers a URI list is taken from the engine at "drag-drop"
// (returning TRUE keeps the engine's own drop handler from running), its data
// fetched, and the local paths (none for a dropped link) handed to the web
// view's handler. Dragging over the view, and every other drop, stays the
// engine's.
gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto state = lock(data);
  if (!state) return FALSE;
  const std::string label = static_cast<Binding*>(data)->label;
  gboolean taken = FALSE;
  guarded(state.get(), "file drop", [&] {
    ViewRec* rec = state->view_of(label, widget);
    if (!rec || !rec->handlers.on_file_drop || gtk_drag_get_source_widget(context) != nullptr) return;
    const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    bool offers_uris = false;
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
      offers_uris |= GDK_POINTER_TO_ATOM(t->data) == uri_list;
    if (!offers_uris) return;
    rec->drop_in_progress = true;
    rec->drop_position = LogicalPosition{static_cast<double>(x), static_cast<double>(y)};
    gtk_drag_get_data(widget, context, uri_list, time);
    taken = TRUE;
  });
  return taken;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                           guint, guint time, gpointer data) {
  auto state = lock(data);
  if (!state) return;
  const std::string label = static_cast<Binding*>(data)->label;
  guarded(state.get(), "file drop", [&] {
    ViewRec* rec = state->view_of(label, widget);
    if (!rec || !rec->drop_in_progress) return;  // the engine's own data request
    rec->drop_in_progress = false;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    FileDrop drop;
    drop.position = rec->drop_position;
    GUniquePtr<gchar*> uris(gtk_selection_data_get_uris(selection));
    for (gchar** u = uris.get(); u && *u; ++u) {
      GUniquePtr<gchar> path(g_filename_from_uri(*u, nullptr, nullptr));
      if (path) drop.paths.emplace_back(path.get());
    }
    gtk_drag_finish(context, !drop.paths.empty(), FALSE, time);
    // A drop without local files (a link) is still the program's: it tells
    // the user to drag the file itself.
    if (!rec->handlers.on_file_drop) return;
    const auto handler = rec->handlers.on_file_drop;
    handler(drop);
  });
}

void on_view_destroy(GtkWidget* widget, gpointer data) {
  auto state = lock(data);
  if (!state) return;
  const std::string label = static_cast<Binding*>(data)->label;
  guarded(state.get(), "web view destroyed", [&] {
    if (!state->view_of(label, widget)) return;
    auto keep_alive = std::move(state->views[label]);
    state->views.erase(label);
    state->webview_reset(label);
  });
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto state = lock(data);
  if (!state) return;
  const std::string label = static_cast<Binding*>(data)->label;
  state->log(fmt::format("web view {}: web process ended ({})", label,
                         reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory"));
  // Every document of the page went with its process.
  guarded(state.get(), "web process ended", [&] {
    if (ViewRec* rec = state->view_of(label, view)) forget_calls(*rec, nullptr);
  });
  // The program's own request (webkit_web_view_terminate_web_process) is no
  // loss for the page's owner to mend.
  if (reason != WEBKIT_WEB_PROCESS_CRASHED && reason != WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) return;
  guarded(state.get(), "web process ended", [&] {
    ViewRec* rec = state->view_of(label, view);
    if (!rec) return;
    rec->process_gone = true;
    if (!rec->handlers.on_web_process_ended) return;
    const auto handler = rec->handlers.on_web_process_ended;
    handler();
  });
}

// window.close() from the page, or from its opener's script.
void on_close_asked(WebKitWebView* view, gpointer data) {
  auto state = lock(data);
  if (!state) return;
  const std::string label = static_cast<Binding*>(data)->label;
  guarded(state.get(), "page close", [&] {
    ViewRec* rec = state->view_of(label, view);
    if (!rec || !rec->handlers.on_close_asked || state->is_closing()) return;
    const auto handler = rec->handlers.on_close_asked;
    handler();
  });
}

struct EvalCall {
  std::function<void(Result<nlohmann::json>)> done;
};

void on_eval_finished(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<EvalCall> call(static_cast<EvalCall*>(data));
  GError* raw = nullptr;
  auto value = GRefPtr<JSCValue>::adopt(
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw));
  GUniquePtr<GError> error(raw);
  guarded(nullptr, "script result", [&] {
    if (!value) {
      call->done(fail(Errc::internal, error ? error->message : "script failed"));
      return;
    }
    if (jsc_value_is_undefined(value.get()) || jsc_value_is_null(value.get())) {
      call->done(nlohmann::json(nullptr));
      return;
    }
    GUniquePtr<gchar> json(jsc_value_to_json(value.get(), 0));
    if (!json) {
      call->done(nlohmann::json(nullptr));  // functions, symbols: no JSON form
      return;
    }
    auto parsed = nlohmann::json::parse(json.get(), nullptr, false);
    if (parsed.is_discarded()) {
      call->done(fail(Errc::parse, "the script's result is not JSON"));
      return;
    }
    call->done(std::move(parsed));
  });
}

// The engine forgets a page's address with its web process: the last one
// is kept for the page's owner (Host::webview_url).
void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto state = lock(data);
  if (!state) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (ViewRec* rec = state->view_of(static_cast<Binding*>(data)->label, view); rec && uri && *uri)
    rec->last_uri = uri;
}

}  // namespace

namespace gtk {

gboolean on_window_key_down(GtkWidget* window, GdkEventKey* event, gpointer data) {
  auto state = lock(data);
  if (!state) return FALSE;
  if (WindowRec* rec = state->window_of(static_cast<Binding*>(data)->label, window))
    rec->key = state->held_keys.press(event->hardware_keycode, event->time);
  return FALSE;
}

gboolean on_window_key_up(GtkWidget* window, GdkEventKey* event, gpointer data) {
  auto state = lock(data);
  if (!state) return FALSE;
  if (state->window_of(static_cast<Binding*>(data)->label, window)) state->held_keys.release(event->hardware_keycode);
  return FALSE;
}

// The focus may come from another program, which had the releases of the
// keys held before. X11 says which keys are down now. Wayland does not, nor
// need it: GDK makes no press of the keys already down when one of its
// windows gains the keyboard, and repeats only a key pressed while its
// window had it, so a key held from before comes to the program again only
// once released and pressed anew: none is held.
gboolean on_window_keys_back(GtkWidget* window, GdkEventFocus*, gpointer data) {
  auto state = lock(data);
  if (!state || !state->window_of(static_cast<Binding*>(data)->label, window)) return FALSE;
  if (const auto down = keys_down(gtk_widget_get_display(window)))
    state->held_keys.keep_down([&](std::uint16_t code) { return code < down->size() && (*down)[code]; });
  else
    state->held_keys.clear();
  return FALSE;
}

// The keyboard may be anywhere in the window while a page is gone: on
// another view (the shell's tab bar), on the background of a notice, or
// nowhere once a notice took the place of the view that had it. The gone
// view itself and its notice take these keys first (on_view_key_press,
// on_notice_key_press); a page that takes F5 for itself keeps it.
gboolean on_unclaimed_key(GtkWidget* window, GdkEventKey* event, gpointer data) {
  auto state = lock(data);
  if (!state || state->synthesizing_input || !is_reload_key(event)) return FALSE;
  const std::string label = static_cast<Binding*>(data)->label;
  gboolean taken = FALSE;
  guarded(state.get(), "window key", [&] {
    if (!state->window_of(label, window)) return;
    // Gathered first: an owner's answer may add or take away views.
    std::vector<std::pair<std::string, const void*>> gone;
    for (const auto& [view_label, rec] : state->views)
      if (rec->window_label == label && rec->shown && (rec->process_gone || rec->notice) &&
          rec->handlers.on_reload_asked)
        gone.emplace_back(view_label, rec->view.get());
    const WindowRec* rec = state->window(label);
    if (!rec || !rec->key.repeat)
      for (const auto& [view_label, view] : gone) ask_reload(*state, view_label, view);
    taken = !gone.empty();
  });
  return taken;
}

// A large call of many small values (a list of a million objects) is read
// into a million small blocks on a worker, in that worker's arena, and the
// trim after it (trim_freed_memory) gives back only what the allocator's
// defaults let it: small blocks freed wait in lists of their own that never
// join the free space at the arena's end, and a worker's arena gives that
// space back only when a free reaches it; and once one 8 MiB block has been
// freed the allocator keeps later ones of that size in its arenas too. So:
// freed blocks of every size join their neighbours at once, blocks of
// 256 KiB or more are mapped on their own (their free unmaps them), and free
// space of 256 KiB at an arena's end is given back as it comes. The
// per-thread caches of small blocks stay, so the common small allocations
// cost what they did.
void make_freed_memory_returnable() {
  constexpr int kApart = 256 * 1024;
  mallopt(M_MXFAST, 0);
  mallopt(M_MMAP_THRESHOLD, kApart);
  mallopt(M_TRIM_THRESHOLD, kApart);
}

}  // namespace gtk

// ---------------------------------------------------------------------------
// Data stores

namespace gtk {

// The memory an account's web process may use before the engine starts
// freeing caches: a quarter of it (256 MiB) for the gentle pass, half for the
// thorough one.
constexpr guint kWebProcessMemoryLimitMb = 1024;

Result<StoreRec*> ensure_store(GtkHost::State& st, const std::optional<std::string>& id) {
  std::string key = kDefaultStore;
  if (id) {
    if (!framework::is_valid_data_store_id(*id))
      return fail(Errc::invalid, fmt::format("invalid website data store id {}", *id));
    key = *id;
    for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (const auto it = st.stores.find(key); it != st.stores.end()) return it->second.get();

  const auto base = st.options.data_dir / "webkit" / key;
  const auto data_dir = (base / "data").string();
  const auto cache_dir = (base / "cache").string();
  // Private like the data folder around them: the stores hold the accounts'
  // sessions.
  if (auto made = vb::fs::ensure_private_dir(base / "data"); !made) return fail(std::move(made.error()));
  std::error_code ec;
  std::filesystem::permissions(base, std::filesystem::perms::owner_all, ec);

  auto rec = std::make_unique<StoreRec>();
  rec->key = key;
  rec->data_manager = GRefPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  // The account pages stay open for days, most of them hidden. Past the
  // thresholds below the engine frees what it can rebuild (caches, decoded
  // images, unused JavaScript memory) in that account's web process; it
  // never kills the process for memory (kill threshold 0), so a page is
  // never reloaded and keeps its session, scroll position and draft.
  std::unique_ptr<WebKitMemoryPressureSettings, decltype(&webkit_memory_pressure_settings_free)> pressure(
      webkit_memory_pressure_settings_new(), webkit_memory_pressure_settings_free);
  webkit_memory_pressure_settings_set_memory_limit(pressure.get(), kWebProcessMemoryLimitMb);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure.get(), 0.25);
  webkit_memory_pressure_settings_set_strict_threshold(pressure.get(), 0.5);
  webkit_memory_pressure_settings_set_kill_threshold(pressure.get(), 0);
  rec->context = GRefPtr<WebKitWebContext>::adopt(WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", rec->data_manager.get(),
                   "memory-pressure-settings", pressure.get(), nullptr)));
  WebKitWebContext* ctx = rec->context.get();

  const auto cookies = (base / "data" / "cookies.sqlite").string();
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(rec->data_manager.get()),
                                               cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

  webkit_web_context_set_web_extensions_directory(ctx, st.webext_dir.c_str());
  GVariantBuilder init;
  g_variant_builder_init(&init, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&init, "{sv}", "page-api", g_variant_new_string(st.page_api.c_str()));
  g_variant_builder_add(&init, "{sv}", "press-watch", g_variant_new_string(st.press_watch.c_str()));
  // The sizes the program admits, so that the page's process refuses an
  // oversized call before it crosses (the program judges it again).
  GVariantBuilder large;
  g_variant_builder_init(&large, G_VARIANT_TYPE("a{st}"));
  for (const auto& size : framework::kLargeArgsCommands)
    g_variant_builder_add(&large, "{st}", std::string(size.command).c_str(), static_cast<guint64>(size.max_bytes));
  g_variant_builder_add(&init, "{sv}", "args-sizes", g_variant_builder_end(&large));
  g_variant_builder_add(&init, "{sv}", "args-size", g_variant_new_uint64(framework::kSmallArgsBytes));
  g_variant_builder_add(&init, "{sv}", "command-size", g_variant_new_uint64(framework::kMaxCommandNameBytes));
  // The bound on a page's large calls (hold_call), so that the page's process
  // refuses a call over it before it crosses; the text after the command's
  // name is the program's own answer.
  const std::string refused = framework::calls_waiting_text("");
  g_variant_builder_add(&init, "{sv}", "large-calls",
                        g_variant_new("(ttts)", static_cast<guint64>(kArgsReadOnMainThread),
                                      static_cast<guint64>(framework::kMaxLargeCallsHeld),
                                      static_cast<guint64>(framework::kMaxLargeBytesHeld), refused.c_str()));
  webkit_web_context_set_web_extensions_initialization_user_data(ctx, g_variant_builder_end(&init));

  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(ctx, scheme.c_str(), on_app_scheme, new Binding{st.weak_from_this(), key, ctx},
                                         [](gpointer d) { delete static_cast<Binding*>(d); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  for (const auto& trusted : st.options.trusted_certificates) {
    GError* raw = nullptr;
    auto cert = GRefPtr<GTlsCertificate>::adopt(g_tls_certificate_new_from_file(trusted.pem_file.c_str(), &raw));
    GUniquePtr<GError> error(raw);
    if (!cert) {
      st.log(fmt::format("certificate {} not trusted: {}", trusted.pem_file.string(), error ? error->message : "?"));
      continue;
    }
    webkit_web_context_allow_tls_certificate_for_host(ctx, cert.get(), trusted.host.c_str());
  }

  connect(ctx, "download-started", G_CALLBACK(on_download_started), Binding{st.weak_from_this(), key, ctx});
  StoreRec* raw_rec = rec.get();
  st.stores.emplace(key, std::move(rec));
  return raw_rec;
}

Status apply_proxy(GtkHost::State& st, StoreRec& store, const WebViewSpec& desc) {
  std::optional<framework::ProxyLogin> login;
  if (desc.proxy_credentials)
    login = framework::ProxyLogin{desc.proxy_credentials->username, desc.proxy_credentials->password};
  auto config = framework::parse_proxy_args(desc.additional_browser_args, login);
  if (!config) return fail(config.error());
  if (store.proxy == *config) return {};
  if (store.proxy)
    st.log(fmt::format("web view {} changes the proxy of data store {}", desc.label, store.key));
  WebKitWebsiteDataManager* dm = store.data_manager.get();
  switch (config->mode) {
    case framework::ProxyConfig::Mode::system:
      webkit_website_data_manager_set_network_proxy_settings(dm, WEBKIT_NETWORK_PROXY_MODE_DEFAULT, nullptr);
      break;
    case framework::ProxyConfig::Mode::direct:
      webkit_website_data_manager_set_network_proxy_settings(dm, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
      break;
    case framework::ProxyConfig::Mode::custom: {
      std::vector<const char*> ignore;
      for (const auto& h : config->ignore_hosts) ignore.push_back(h.c_str());
      ignore.push_back(nullptr);
      WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(config->uri.c_str(), ignore.data());
      webkit_website_data_manager_set_network_proxy_settings(dm, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
      webkit_network_proxy_settings_free(settings);
      break;
    }
  }
  store.proxy = std::move(*config);
  return {};
}

}  // namespace gtk

// ---------------------------------------------------------------------------
// Web views

Status GtkHost::add_child_webview(const std::string& window_label, WebViewSpec desc) {
  auto& st = *state_;
  WindowRec* win = st.window(window_label);
  if (!win) return fail(Errc::not_found, fmt::format("window {} not found", window_label));
  if (desc.label.empty()) return fail(Errc::invalid, "a web view needs a label");
  if (st.view(desc.label) || (desc.label != window_label && st.window(desc.label)))
    return fail(Errc::exists, fmt::format("a web view labelled {} already exists", desc.label));
  const bool own = desc.label == window_label;
  if (own ? !win->has_own_view : !win->layout)
    return fail(Errc::invalid, fmt::format("window {} does not hold child web views", window_label));

  // A view opened for a page lives in its opener's data store (and web
  // process); it cannot change that store's proxy.
  const ViewRec* opener = nullptr;
  if (desc.opened_by) {
    opener = st.view(*desc.opened_by);
    if (!opener) return fail(Errc::not_found, fmt::format("web view {} not found", *desc.opened_by));
  }
  Result<StoreRec*> store = fail(Errc::not_found, "no data store");
  if (opener) {
    const auto it = st.stores.find(opener->store_key);
    if (it == st.stores.end()) return fail(Errc::not_found, fmt::format("data store of {} not found", opener->label));
    store = it->second.get();
  } else {
    store = gtk::ensure_store(st, desc.data_store_id);
    if (!store) return fail(store.error());
    if (auto proxied = gtk::apply_proxy(st, **store, desc); !proxied) return proxied;
  }
  // The program's own pages of one data store share one web process: the
  // first starts it, the later ones (the settings, sign-in and lock windows
  // beside the tab bar) join it, which saves most of the time such a window
  // takes to open and a process's memory. They then stall and end together,
  // which is why only a view that shows one of these pages now is joined.
  const ViewRec* related = opener;
  if (!related && desc.page.kind == PageSource::Kind::app_asset) {
    for (const auto& [other_label, other] : st.views) {
      if (other->local_pages && !other->process_gone && other->store_key == (*store)->key &&
          is_app_scheme_uri(webkit_web_view_get_uri(other->view.get()))) {
        related = other.get();
        break;
      }
    }
  }

  auto ucm = GRefPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  {
    const std::string meta = page_metadata_script(window_label, desc.label);
    WebKitUserScript* script = webkit_user_script_new(meta.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm.get(), script);
    webkit_user_script_unref(script);
  }
  if (!desc.init_script.empty()) {
    WebKitUserScript* script =
        webkit_user_script_new(desc.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm.get(), script);
    webkit_user_script_unref(script);
  }

  auto settings = GRefPtr<WebKitSettings>::adopt(webkit_settings_new());
  if (!desc.user_agent.empty()) webkit_settings_set_user_agent(settings.get(), desc.user_agent.c_str());
  if (st.options.inspector) webkit_settings_set_enable_developer_extras(settings.get(), TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  if (st.draw_without_compositing)
    webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  auto view = GRefPtr<WebKitWebView>::adopt(WEBKIT_WEB_VIEW(
      related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related->view.get(), "user-content-manager",
                             ucm.get(), "settings", settings.get(), nullptr)
              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", (*store)->context.get(), "user-content-manager",
                             ucm.get(), "settings", settings.get(), nullptr)));
  GtkWidget* widget = GTK_WIDGET(view.get());

  auto rec = std::make_unique<ViewRec>();
  rec->label = desc.label;
  rec->window_label = window_label;
  rec->store_key = (*store)->key;
  rec->view = view;
  rec->handlers = std::move(desc.handlers);
  if (desc.opened_by) rec->opened_by = *desc.opened_by;
  rec->local_pages = !desc.opened_by && desc.page.kind == PageSource::Kind::app_asset;
  rec->shown = own || desc.visible;
  rec->file_chooser = desc.file_chooser;
  // Inside the opener's new-window handler the engine loads the page itself.
  const bool engine_loads = desc.opened_by && st.creating_for == *desc.opened_by;

  const Binding binding{state_, desc.label, widget};
  connect(widget, "load-changed", G_CALLBACK(on_load_changed), binding);
  connect(widget, "decide-policy", G_CALLBACK(on_decide_policy), binding);
  connect(widget, "create", G_CALLBACK(on_create), binding);
  connect(widget, "script-dialog", G_CALLBACK(on_script_dialog), binding);
  connect(widget, "context-menu", G_CALLBACK(on_context_menu), binding);
  connect(widget, "authenticate", G_CALLBACK(on_authenticate), binding);
  connect(widget, "user-message-received", G_CALLBACK(on_user_message), binding);
  connect(widget, "drag-drop", G_CALLBACK(on_drag_drop), binding);
  connect(widget, "button-press-event", G_CALLBACK(on_user_press), binding);
  connect(widget, "key-press-event", G_CALLBACK(on_view_key_press), binding);
  connect(widget, "drag-data-received", G_CALLBACK(on_drag_data_received), binding);
  connect(widget, "destroy", G_CALLBACK(on_view_destroy), binding);
  connect(widget, "web-process-terminated", G_CALLBACK(on_web_process_terminated), binding);
  connect(widget, "close", G_CALLBACK(on_close_asked), binding);
  connect(widget, "notify::uri", G_CALLBACK(on_uri_changed), binding);
  gtk::connect_engine_asks(widget, binding);

  const double zoom = std::isfinite(desc.zoom) && desc.zoom > 0 ? desc.zoom : 1.0;
  webkit_web_view_set_zoom_level(view.get(), zoom);
  if (desc.background) {
    const GdkRGBA colour = to_gdk(*desc.background);
    webkit_web_view_set_background_color(view.get(), &colour);
  }

  const std::string label = desc.label;
  st.views.emplace(label, std::move(rec));
  if (own) {
    gtk_box_pack_start(GTK_BOX(win->holder), widget, TRUE, TRUE, 0);
    gtk_widget_show(widget);
  } else {
    gtk_widget_set_size_request(widget, to_px(desc.size.width), to_px(desc.size.height));
    gtk_layout_put(GTK_LAYOUT(win->layout), widget, to_coord(desc.position.x), to_coord(desc.position.y));
    if (desc.visible) gtk_widget_show(widget);
  }
  if (!engine_loads) webkit_web_view_load_uri(view.get(), page_uri(desc.page).c_str());
  return {};
}

bool GtkHost::has_webview(const std::string& label) const { return state_->view(label) != nullptr; }

std::vector<std::string> GtkHost::webview_labels() const {
  std::vector<std::string> labels;
  for (const auto& [label, rec] : state_->views) labels.push_back(label);
  return labels;
}

std::optional<std::string> GtkHost::webview_window(const std::string& label) const {
  const ViewRec* rec = state_->view(label);
  if (!rec) return std::nullopt;
  return rec->window_label;
}

#define VB_VIEW_OR_FAIL(rec, label)                                             \
  ViewRec* rec = state_->view(label);                                           \
  if (!(rec)) return fail(Errc::not_found, fmt::format("web view {} not found", label))

Status GtkHost::close_webview(const std::string& label) {
  VB_VIEW_OR_FAIL(rec, label);
  auto view = rec->view;  // the destroy handler drops the record
  gtk_widget_destroy(GTK_WIDGET(view.get()));
  return {};
}

Status GtkHost::remove_website_data(const std::optional<std::string>& store_id, const std::string& origin) {
  std::string key = kDefaultStore;
  if (store_id) {
    if (!framework::is_valid_data_store_id(*store_id))
      return fail(Errc::invalid, fmt::format("invalid website data store id {}", *store_id));
    key = *store_id;
    for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (key == kDefaultStore) return fail(Errc::invalid, "the default store is shared");
  }
  if (store_id) {
    for (const auto& [label, view] : state_->views)
      if (view->store_key == key)
        return fail(Errc::exists, fmt::format("website data store {} is in use by {}", key, label));
    const auto folder = state_->options.data_dir / "webkit" / key;
    const auto it = state_->stores.find(key);
    if (it == state_->stores.end()) {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
      if (ec) return fail(Errc::io, fmt::format("cannot delete website data store {}: {}", key, ec.message()));
      return {};
    }
    // The store's context stays (tearing a web context down while the
    // program runs is not something WebKitGTK does cleanly); its network
    // process is told to drop everything first, so that it writes nothing
    // back once the folder is gone.
    struct Clear {
      GRefPtr<WebKitWebsiteDataManager> manager;
      std::filesystem::path folder;
      std::weak_ptr<GtkHost::State> state;
    };
    auto* clear = new Clear{it->second->data_manager, folder, state_->weak_from_this()};
    webkit_website_data_manager_clear(
        clear->manager.get(), WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Clear> c(static_cast<Clear*>(data));
          GError* raw = nullptr;
          webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &raw);
          GUniquePtr<GError> error(raw);
          std::error_code ec;
          std::filesystem::remove_all(c->folder, ec);
          if (auto st = c->state.lock(); st && (error || ec))
            st->log(fmt::format("website data store {} not fully deleted: {}", c->folder.string(),
                                error ? error->message : ec.message()));
          // The closed page's processes may still write back what they held
          // (storage, cookies) after the clear: the folder goes once more
          // when they have settled.
          g_timeout_add_seconds_full(
              G_PRIORITY_DEFAULT, 3,
              [](gpointer data_folder) -> gboolean {
                std::error_code again;
                std::filesystem::remove_all(*static_cast<std::filesystem::path*>(data_folder), again);
                return G_SOURCE_REMOVE;
              },
              new std::filesystem::path(c->folder),
              [](gpointer data_folder) { delete static_cast<std::filesystem::path*>(data_folder); });
        },
        clear);
    return {};
  }

  // The default store: only the records of the origin's site.
  const auto url = parse_url(origin);
  if (!url || url->host.empty()) return fail(Errc::invalid, "not an origin: " + origin);
  auto store = gtk::ensure_store(*state_, std::nullopt);
  if (!store) return fail(store.error());
  struct Fetch {
    GRefPtr<WebKitWebsiteDataManager> manager;
    std::string host;
  };
  auto* fetch = new Fetch{(*store)->data_manager, url->host};
  webkit_website_data_manager_fetch(
      fetch->manager.get(), WEBKIT_WEBSITE_DATA_ALL, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Fetch> f(static_cast<Fetch*>(data));
        auto* manager = WEBKIT_WEBSITE_DATA_MANAGER(source);
        GList* records = webkit_website_data_manager_fetch_finish(manager, result, nullptr);
        GList* matching = nullptr;
        for (GList* r = records; r; r = r->next) {
          auto* record = static_cast<WebKitWebsiteData*>(r->data);
          const std::string name = webkit_website_data_get_name(record);
          // Records are named by registrable domain (or the address).
          if (f->host == name || (f->host.size() > name.size() && f->host.ends_with("." + name)))
            matching = g_list_prepend(matching, record);
        }
        if (matching)
          webkit_website_data_manager_remove(manager, WEBKIT_WEBSITE_DATA_ALL, matching, nullptr, nullptr, nullptr);
        g_list_free(matching);
        g_list_free_full(records, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
      },
      fetch);
  return {};
}

// While a notice stands in for the view, the notice is what shows.
Status GtkHost::show_webview(const std::string& label) {
  VB_VIEW_OR_FAIL(rec, label);
  rec->shown = true;
  gtk_widget_show(rec->notice ? rec->notice->box.get() : GTK_WIDGET(rec->view.get()));
  return {};
}

Status GtkHost::hide_webview(const std::string& label) {
  VB_VIEW_OR_FAIL(rec, label);
  rec->shown = false;
  gtk_widget_hide(GTK_WIDGET(rec->view.get()));
  if (rec->notice) gtk_widget_hide(rec->notice->box.get());
  return {};
}

Status GtkHost::focus_webview(const std::string& label) {
  VB_VIEW_OR_FAIL(rec, label);
  if (!rec->notice) {
    gtk_widget_grab_focus(GTK_WIDGET(rec->view.get()));
  } else if (gtk_widget_get_visible(rec->notice->button)) {
    gtk_widget_grab_focus(rec->notice->button);
  } else {
    // Nothing in the notice takes keys: the window's own handler has them
    // (on_unclaimed_key) until the view is back.
    rec->notice->took_keys = true;
    if (GtkWidget* top = gtk_widget_get_toplevel(rec->notice->box.get()); GTK_IS_WINDOW(top))
      gtk_window_set_focus(GTK_WINDOW(top), nullptr);
  }
  return {};
}

Status GtkHost::set_webview_bounds(const std::string& label, LogicalPosition pos, LogicalSize size) {
  VB_VIEW_OR_FAIL(rec, label);
  WindowRec* win = state_->window(rec->window_label);
  if (!win || !win->layout) return fail(Errc::invalid, fmt::format("web view {} is not a child web view", label));
  for (GtkWidget* widget : {GTK_WIDGET(rec->view.get()), rec->notice ? rec->notice->box.get() : nullptr}) {
    if (!widget) continue;
    gtk_layout_move(GTK_LAYOUT(win->layout), widget, to_coord(pos.x), to_coord(pos.y));
    gtk_widget_set_size_request(widget, to_px(size.width), to_px(size.height));
  }
  return {};
}

Status GtkHost::set_webview_zoom(const std::string& label, double zoom) {
  VB_VIEW_OR_FAIL(rec, label);
  if (!std::isfinite(zoom) || zoom <= 0) return fail(Errc::invalid, "zoom must be a positive number");
  webkit_web_view_set_zoom_level(rec->view.get(), zoom);
  return {};
}

Status GtkHost::set_webview_background(const std::string& label, Rgba colour) {
  VB_VIEW_OR_FAIL(rec, label);
  const GdkRGBA c = to_gdk(colour);
  webkit_web_view_set_background_color(rec->view.get(), &c);
  return {};
}

Result<std::string> GtkHost::webview_url(const std::string& label) const {
  VB_VIEW_OR_FAIL(rec, label);
  const char* uri = webkit_web_view_get_uri(rec->view.get());
  if (rec->process_gone && (!uri || !*uri)) return rec->last_uri;
  return std::string(uri ? uri : "");
}

// The program's own pages load only in a view built for one of them. The
// page of a view whose web process ended is loaded again as its reload
// (a new process on the page's own history entry): a load would add an
// entry after it, a Back to the page that ended.
Status GtkHost::navigate_webview(const std::string& label, const PageSource& page) {
  VB_VIEW_OR_FAIL(rec, label);
  if (!rec->local_pages && (page.kind == PageSource::Kind::app_asset || is_app_scheme_uri(page.value.c_str())))
    return fail(Errc::invalid, fmt::format("web view {} does not hold the program's own pages", label));
  const std::string uri = page_uri(page);
  // The view tells no URI once its process is gone; its history does.
  WebKitBackForwardListItem* current =
      webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(rec->view.get()));
  const char* shown = current ? webkit_back_forward_list_item_get_uri(current) : nullptr;
  const auto document = [](std::string_view u) { return u.substr(0, u.find('#')); };
  if (rec->process_gone && shown && document(shown) == document(uri)) {
    webkit_web_view_reload(rec->view.get());
    return {};
  }
  webkit_web_view_load_uri(rec->view.get(), uri.c_str());
  return {};
}

// A centred column in the view's place: a bold title, a line of text and a
// button (none for an empty label), in the window's own theme.
Status GtkHost::show_webview_notice(const std::string& label, const WebViewNotice& notice) {
  VB_VIEW_OR_FAIL(rec, label);
  WindowRec* win = state_->window(rec->window_label);
  const bool own = win && win->holder && rec->window_label == label;
  if (!win || (!own && !win->layout))
    return fail(Errc::invalid, fmt::format("web view {} has no window to show a notice in", label));
  GtkWidget* view = GTK_WIDGET(rec->view.get());
  if (!rec->notice) {
    auto built = std::make_unique<ViewRec::Notice>();
    built->box = GRefPtr<GtkWidget>::adopt(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_halign(column, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(column, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_start(column, 24);
    gtk_widget_set_margin_end(column, 24);
    built->title = gtk_label_new(nullptr);
    built->text = gtk_label_new(nullptr);
    PangoAttrList* bold = pango_attr_list_new();
    pango_attr_list_insert(bold, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
    pango_attr_list_insert(bold, pango_attr_scale_new(1.25));
    gtk_label_set_attributes(GTK_LABEL(built->title), bold);
    pango_attr_list_unref(bold);
    for (GtkWidget* text : {built->title, built->text}) {
      gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
      gtk_label_set_justify(GTK_LABEL(text), GTK_JUSTIFY_CENTER);
      gtk_label_set_max_width_chars(GTK_LABEL(text), 60);
      gtk_box_pack_start(GTK_BOX(column), text, FALSE, FALSE, 0);
    }
    built->button = gtk_button_new_with_label("");
    gtk_widget_set_halign(built->button, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(column), built->button, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(built->box.get()), column, TRUE, TRUE, 0);

    const Binding binding{state_, label, view};
    connect(built->box.get(), "key-press-event", G_CALLBACK(on_notice_key_press), binding);
    connect(built->button, "clicked", G_CALLBACK(on_notice_button), binding);
    if (own) {
      gtk_box_pack_start(GTK_BOX(win->holder), built->box.get(), TRUE, TRUE, 0);
    } else {
      int x = 0, y = 0, w = 0, h = 0;
      gtk_container_child_get(GTK_CONTAINER(win->layout), view, "x", &x, "y", &y, nullptr);
      gtk_widget_get_size_request(view, &w, &h);
      gtk_widget_set_size_request(built->box.get(), w, h);
      gtk_layout_put(GTK_LAYOUT(win->layout), built->box.get(), x, y);
    }
    gtk_widget_show_all(built->box.get());
    gtk_widget_hide(built->box.get());
    rec->notice = std::move(built);
  }
  gtk_label_set_text(GTK_LABEL(rec->notice->title), notice.title.c_str());
  gtk_label_set_text(GTK_LABEL(rec->notice->text), notice.text.c_str());
  gtk_button_set_label(GTK_BUTTON(rec->notice->button), notice.button.c_str());
  gtk_widget_set_visible(rec->notice->text, !notice.text.empty());
  gtk_widget_set_visible(rec->notice->button, !notice.button.empty());
  // The keyboard stays where the user left it: with the view, it goes to
  // the button in the view's place, or, without one, to the window, which
  // hands it back to the view when the notice goes.
  const bool had_keys = gtk_widget_is_focus(view);
  if (had_keys) rec->notice->took_keys = true;
  gtk_widget_hide(view);
  if (rec->shown) gtk_widget_show(rec->notice->box.get());
  if (had_keys && rec->shown && !notice.button.empty()) gtk_widget_grab_focus(rec->notice->button);
  return {};
}

Status GtkHost::clear_webview_notice(const std::string& label) {
  VB_VIEW_OR_FAIL(rec, label);
  if (!rec->notice) return {};
  // The keys come back to the view when the notice had them, or when they
  // went nowhere since the view gave them up.
  GtkWidget* top = gtk_widget_get_toplevel(rec->notice->box.get());
  GtkWidget* focus = GTK_IS_WINDOW(top) ? gtk_window_get_focus(GTK_WINDOW(top)) : nullptr;
  const bool had_keys = (focus && gtk_widget_is_ancestor(focus, rec->notice->box.get())) ||
                        (!focus && rec->notice->took_keys);
  rec->notice.reset();
  GtkWidget* view = GTK_WIDGET(rec->view.get());
  if (rec->shown) gtk_widget_show(view);
  if (had_keys && rec->shown) gtk_widget_grab_focus(view);
  return {};
}

Status GtkHost::eval(const std::string& webview_label, const std::string& script) {
  VB_VIEW_OR_FAIL(rec, webview_label);
  webkit_web_view_evaluate_javascript(rec->view.get(), script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  return {};
}

Status GtkHost::eval_with_result(const std::string& webview_label, const std::string& script,
                                 std::function<void(Result<nlohmann::json>)> done) {
  ViewRec* rec = state_->view(webview_label);
  if (!rec) return fail(Errc::not_found, fmt::format("web view {} not found", webview_label));
  auto* call = new EvalCall{done ? std::move(done) : [](Result<nlohmann::json>) {}};
  webkit_web_view_call_async_javascript_function(rec->view.get(), script.c_str(), static_cast<gssize>(script.size()),
                                                 nullptr, nullptr, nullptr, nullptr, on_eval_finished, call);
  return {};
}

// The view takes the events as the display would hand them over, so the
// page sees them as the user's own input (event.isTrusted), which scripts'
// own clicks never are. gtk_widget_event rather than the main-loop queue: it
// tells whether the view took each event.
Status GtkHost::click_webview(const std::string& label, LogicalPosition point) {
  VB_VIEW_OR_FAIL(rec, label);
  GtkWidget* widget = GTK_WIDGET(rec->view.get());
  GdkWindow* window = gtk_widget_get_realized(widget) ? gtk_widget_get_window(widget) : nullptr;
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  GdkWindow* top_window = top ? gtk_widget_get_window(top) : nullptr;
  if (!window || !top_window || !gtk_widget_is_visible(widget) || !gtk_widget_get_mapped(widget) ||
      !gdk_window_is_viewable(window) ||
      (gdk_window_get_state(top_window) & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN)) != 0)
    return fail(Errc::unavailable, fmt::format("web view {} is not shown", label));

  const double zoom = webkit_web_view_get_zoom_level(rec->view.get());
  const double x = point.x * zoom;
  const double y = point.y * zoom;
  GtkAllocation box{};
  gtk_widget_get_allocation(widget, &box);
  if (!std::isfinite(x) || !std::isfinite(y) || x < 0 || y < 0 || x >= box.width || y >= box.height)
    return fail(Errc::invalid, fmt::format("point ({}, {}) is outside web view {} ({} x {})", point.x, point.y,
                                           label, box.width, box.height));
  // Event coordinates are relative to the event's window, which is the
  // view's own or, for a view without one, its parent's.
  const double wx = gtk_widget_get_has_window(widget) ? x : x + box.x;
  const double wy = gtk_widget_get_has_window(widget) ? y : y + box.y;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return fail(Errc::unavailable, "the display has no pointer");
  int root_x = 0;
  int root_y = 0;
  gdk_window_get_root_coords(window, static_cast<int>(wx), static_cast<int>(wy), &root_x, &root_y);

  // While the report of the user's last press is on its way, the report of
  // a click made now could pass for the user's.
  if (!rec->presses.may_click(g_get_monotonic_time()))
    return fail(Errc::unavailable, fmt::format("web view {} is still taking the user's press", label));

  struct Synthesizing {
    GtkHost::State& st;
    ~Synthesizing() { st.synthesizing_input = false; }
  } synthesizing{*state_};
  state_->synthesizing_input = true;
  for (const GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    std::unique_ptr<GdkEvent, decltype(&gdk_event_free)> event(gdk_event_new(type), gdk_event_free);
    GdkEventButton& button = event->button;
    button.window = GDK_WINDOW(g_object_ref(window));  // the event owns this reference
    // No time: the engine then stamps the event itself when it counts
    // clicks (a time of its own clock would make every click a double one).
    button.time = GDK_CURRENT_TIME;
    button.x = wx;
    button.y = wy;
    button.x_root = root_x;
    button.y_root = root_y;
    button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
    button.button = GDK_BUTTON_PRIMARY;
    gdk_event_set_device(event.get(), pointer);
    gdk_event_set_source_device(event.get(), pointer);
    if (!gtk_widget_event(widget, event.get()))
      return fail(Errc::unavailable, fmt::format("web view {} did not take the click", label));
    // The engine now owes the page's report of this press (the view may
    // have gone meanwhile).
    if (ViewRec* taken = type == GDK_BUTTON_PRESS ? state_->view(label) : nullptr) taken->presses.program_clicked();
  }
  return {};
}

bool GtkHost::take_user_activation(const std::string& label) {
  ViewRec* rec = state_->view(label);
  return rec && rec->presses.take(g_get_monotonic_time());
}

bool GtkHost::take_user_activation_for_link(const std::string& label, const std::string& url) {
  ViewRec* rec = state_->view(label);
  return rec && rec->presses.take_for_link(g_get_monotonic_time(), url);
}

std::size_t GtkHost::cancel_page_downloads() {
  std::size_t cancelled = 0;
  // A copy: a download the engine ends at once leaves the list meanwhile.
  const auto under_way = state_->downloads;
  for (const auto& rec : under_way) {
    if (!rec->plan || !rec->plan->page_own || rec->cancelled) continue;
    cancel_download(*rec, DownloadOutcome::cancelled);
    ++cancelled;
  }
  return cancelled;
}

#undef VB_VIEW_OR_FAIL

}  // namespace vb::platform
