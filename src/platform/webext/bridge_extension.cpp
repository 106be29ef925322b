// Web-process extension: gives every frame the page API and a native bridge
// that tells the program which frame made each call.
//
// On "window-object-cleared" of the page's script world it installs the
// bridge function in the frame and evaluates the page API (which takes the
// bridge and hides it). A call sends the message "vb-invoke" with
// (command, arguments as JSON text, the frame's URL read at call time) to the
// web view in the UI process; the reply "vb-reply" (ok, JSON value or error
// text) settles the page's promise. The frame's URL is what the program's
// policy judges the call by: a frame of the page's own origin can reach the
// page's API through its parent anyway, so being a sub-frame decides nothing.
//
// A page has at most kCallsOnTheirWay calls on their way to the program at
// once; its further calls wait in this process, in order, and go out as
// answers come back. A page that calls in a loop then fills only its own
// process, while the program's main loop holds a few of its calls at a time
// and serves other pages and the user's input between them.
//
// A bridge speaks only for the document it was installed for. Another
// document's script can keep a reference to a frame's page API and call it
// after the frame moved on to another page; the frame's URL would then vouch
// for a document that never made the call. So every install advances the
// frame's generation, and a call through a bridge of an older generation, or
// after the frame's URL left the origin the bridge was installed for, or from
// a document whose origin is opaque (sandboxed frames, data: documents), is
// sent with an empty URL, which the program's policy grants nothing.
//
// A call whose argument text is larger than its command takes, as the
// program told at start (framework/call_sizes.h), is refused here with the
// program's own answer: it never crosses to the program. The program judges
// every call again, on its name, caller and size, before reading it.
//
// The program holds a page's calls with large arguments (over the size it
// reads as they come) from their arrival to their answer, at most so many
// of them and so many bytes between them, and refuses one more unread. The
// page's own process counts the same calls from the moment they are made
// until their answer is back, which comes only after the program has let go
// of them: so its count is never below the program's, and a call it lets go
// is one the program holds. A large call over that bound is refused here
// with the program's own answer, before a byte of it crosses. Every frame of
// the page shares the page's count, as it shares the program's.
//
// A call belongs to the document that made it: each call names it (the
// bridge's generation, unique in the session, as the page's process makes
// them). When a frame's document goes (a reload or a navigation gives the
// frame a new one, or the frame is removed), its large calls stop counting
// at once, here and, told by "vb-calls-gone" before the page's next call,
// in the program, which answers and forgets them; its calls still waiting
// here are answered and never sent. A user who reloads a page stuck on slow
// calls can make large calls again from the new one at once.
//
// In every frame it also installs the press watch (press-watch.js): each
// press of the user's pointer is told to the web view as "vb-press" with
// the link it landed on, before any of the page's own listeners sees it.
//
// Runs inside WebKitWebProcess: no exceptions (GLib callbacks), no sanitizer
// runtime, nothing but GLib and the web-extension API.

#include <webkit2/webkit-web-extension.h>

#include <unistd.h>

#include <cstring>
#include <new>

namespace {

constexpr const char* kBridgeName = "__vellumIpc";

struct ExtensionConfig {
  gchar* page_api = nullptr;
  gchar* press_watch = nullptr;
  guint64 installs = 0;  // generations handed out so far in this process
  // The most argument text each command takes, as the program admits it:
  // command name -> guint64* (|args_size| for any other), and the longest
  // command name. Zero: no limit known here (the program still judges).
  GHashTable* args_sizes = nullptr;
  guint64 args_size = 0;
  guint64 command_size = 0;
  // The program's bound on a page's large calls: a call's arguments are
  // large above |large_over| bytes; at most |large_calls| such calls with
  // |large_bytes| between them. |large_refused| is the program's answer to
  // one more, after the command's name. Zero calls: no bound known here.
  guint64 large_over = 0;
  guint64 large_calls = 0;
  guint64 large_bytes = 0;
  gchar* large_refused = nullptr;
};

// The generation of the bridge a frame holds now, kept on the frame itself
// (one WebKitFrame lives as long as its frame, across its documents).
constexpr const char* kGenerationKey = "vb-bridge-generation";

guint64 frame_generation(WebKitFrame* frame) {
  const auto* stored = static_cast<const guint64*>(g_object_get_data(G_OBJECT(frame), kGenerationKey));
  return stored ? *stored : 0;
}

void set_frame_generation(WebKitFrame* frame, guint64 generation) {
  auto* stored = g_new(guint64, 1);
  *stored = generation;
  g_object_set_data_full(G_OBJECT(frame), kGenerationKey, stored, g_free);
}

// "scheme://host:port" of |uri| (the port as given or the scheme's default),
// or an empty string when |uri| has no host (about:, data:, blob:).
gchar* origin_of(const char* uri) {
  if (!uri || !*uri) return g_strdup("");
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return g_strdup("");
  const char* host = g_uri_get_host(parsed);
  gchar* out = host && *host ? g_strdup_printf("%s://%s:%d", g_uri_get_scheme(parsed), host, g_uri_get_port(parsed))
                             : g_strdup("");
  g_uri_unref(parsed);
  return out;
}

void free_config(gpointer data, GClosure*) {
  auto* config = static_cast<ExtensionConfig*>(data);
  g_free(config->page_api);
  g_free(config->press_watch);
  g_free(config->large_refused);
  if (config->args_sizes) g_hash_table_unref(config->args_sizes);
  delete config;
}

// Owned by the bridge function of one frame (freed by its destroy-notify).
struct BridgeData {
  const ExtensionConfig* config = nullptr;  // lives as long as the process
  GWeakRef frame;
  GWeakRef page;
  guint64 generation = 0;
  gchar* origin = nullptr;  // of the document it was installed for; "" when opaque
};

void free_bridge_data(gpointer data) {
  auto* bridge = static_cast<BridgeData*>(data);
  g_weak_ref_clear(&bridge->frame);
  g_weak_ref_clear(&bridge->page);
  g_free(bridge->origin);
  delete bridge;
}

// Whether a call through |bridge| comes from the document the frame shows
// now, with the origin the bridge was installed for.
bool speaks_for_current_document(const BridgeData* bridge, WebKitFrame* frame, const char* uri) {
  if (frame_generation(frame) != bridge->generation || !bridge->origin || !*bridge->origin) return false;
  gchar* now = origin_of(uri);
  const bool same = g_strcmp0(now, bridge->origin) == 0;
  g_free(now);
  return same;
}

// One call in flight: the page's completion callback, the bytes it counts
// among the page's large calls (0: not one of them), and the document that
// made it: the bridge's generation and its frame.
struct PendingCall {
  JSCValue* done;  // owned reference
  guint64 large_bytes = 0;
  guint64 document = 0;
  GWeakRef frame;
};

PendingCall* new_pending(JSCValue* done, guint64 large_bytes, guint64 document, WebKitFrame* frame) {
  auto* pending = new (std::nothrow) PendingCall;
  if (!pending) return nullptr;
  pending->done = done ? static_cast<JSCValue*>(g_object_ref(done)) : nullptr;
  pending->large_bytes = large_bytes;
  pending->document = document;
  g_weak_ref_init(&pending->frame, frame);
  return pending;
}

void free_pending(PendingCall* pending) {
  if (pending->done) g_object_unref(pending->done);
  g_weak_ref_clear(&pending->frame);
  delete pending;
}

constexpr guint kCallsOnTheirWay = 32;
constexpr const char* kPageCallsKey = "vb-page-calls";

// A call waiting for its turn: the message (owned) and its callback.
struct WaitingCall {
  WebKitUserMessage* message;
  PendingCall* pending;
};

// The calls of one page (kept on its WebKitWebPage): how many are on their
// way, and those waiting, oldest first.
struct PageCalls {
  guint on_their_way = 0;
  GQueue waiting = G_QUEUE_INIT;  // of WaitingCall*
  // The large calls made and not answered yet, waiting ones included, and
  // their argument bytes; those refused over the bound so far.
  guint64 large_calls = 0;
  guint64 large_bytes = 0;
  guint64 large_refused = 0;
  // Those large calls (PendingCall*, owned by their answer or the queue).
  GPtrArray* held = nullptr;
};

void free_page_calls(gpointer data) {
  auto* calls = static_cast<PageCalls*>(data);
  while (auto* call = static_cast<WaitingCall*>(g_queue_pop_head(&calls->waiting))) {
    g_object_unref(call->message);
    free_pending(call->pending);
    delete call;
  }
  if (calls->held) g_ptr_array_unref(calls->held);
  delete calls;
}

// The page's calls, made on first use; null when out of memory.
PageCalls* page_calls(WebKitWebPage* page) {
  auto* calls = static_cast<PageCalls*>(g_object_get_data(G_OBJECT(page), kPageCallsKey));
  if (!calls) {
    calls = new (std::nothrow) PageCalls;
    if (calls) g_object_set_data_full(G_OBJECT(page), kPageCallsKey, calls, free_page_calls);
  }
  return calls;
}

// A large call of the page is answered, or its document gone: its place
// and bytes are free.
void release_large(PageCalls* calls, PendingCall* pending) {
  if (!pending->large_bytes) return;
  if (calls->large_calls > 0) --calls->large_calls;
  calls->large_bytes -= MIN(calls->large_bytes, pending->large_bytes);
  pending->large_bytes = 0;
  if (calls->held) g_ptr_array_remove_fast(calls->held, pending);
}

void release_large(WebKitWebPage* page, PendingCall* pending) {
  if (!pending->large_bytes) return;
  if (auto* calls = static_cast<PageCalls*>(g_object_get_data(G_OBJECT(page), kPageCallsKey)))
    release_large(calls, pending);
}

// Counts |pending| (a call just let through hold_large) among the page's
// held large calls.
void note_held(PageCalls* calls, PendingCall* pending) {
  if (!pending->large_bytes) return;
  if (!calls->held) calls->held = g_ptr_array_new();
  g_ptr_array_add(calls->held, pending);
}

// Counts a call of |bytes| of arguments among the page's large calls, or
// answers false when the program would refuse it: the page holds as many
// large calls, or as many bytes, as the program lets it. The places of
// calls whose document is gone are given back first (release_gone_documents,
// defined below).
void release_gone_documents(WebKitWebPage* page);

bool hold_large(const ExtensionConfig* config, WebKitWebPage* page, PageCalls* calls, guint64 bytes) {
  if (!config->large_calls || bytes <= config->large_over) return true;
  const auto full = [&] {
    return calls->large_calls >= config->large_calls || calls->large_bytes + bytes > config->large_bytes;
  };
  if (full()) release_gone_documents(page);
  if (full()) {
    ++calls->large_refused;
    return false;
  }
  ++calls->large_calls;
  calls->large_bytes += bytes;
  return true;
}

void settle(JSCValue* done, bool ok, const char* text) {
  if (!done || !jsc_value_is_function(done)) return;
  JSCValue* result =
      jsc_value_function_call(done, G_TYPE_BOOLEAN, ok ? TRUE : FALSE, G_TYPE_STRING, text ? text : "", G_TYPE_NONE);
  if (result) g_object_unref(result);
  JSCContext* ctx = jsc_value_get_context(done);
  if (ctx && jsc_context_get_exception(ctx)) jsc_context_clear_exception(ctx);
}

void on_reply(GObject* source, GAsyncResult* res, gpointer user_data);

// Sends |message| (floating, or owned by the caller) with |pending| now, or
// queues it behind the page's waiting calls when enough are on their way.
void send_call(WebKitWebPage* page, WebKitUserMessage* message, PendingCall* pending) {
  PageCalls* calls = page_calls(page);
  if (calls && (calls->on_their_way >= kCallsOnTheirWay || !g_queue_is_empty(&calls->waiting))) {
    auto* call = new (std::nothrow) WaitingCall{WEBKIT_USER_MESSAGE(g_object_ref_sink(message)), pending};
    if (call) {
      g_queue_push_tail(&calls->waiting, call);
      return;
    }
    g_object_unref(message);
    release_large(page, pending);
    settle(pending->done, false, "out of memory");
    free_pending(pending);
    return;
  }
  if (calls) ++calls->on_their_way;
  webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, pending);
}

// An answer came back: the oldest waiting calls take the free places.
void next_calls(WebKitWebPage* page) {
  auto* calls = static_cast<PageCalls*>(g_object_get_data(G_OBJECT(page), kPageCallsKey));
  if (!calls) return;
  if (calls->on_their_way > 0) --calls->on_their_way;
  while (calls->on_their_way < kCallsOnTheirWay && !g_queue_is_empty(&calls->waiting)) {
    auto* call = static_cast<WaitingCall*>(g_queue_pop_head(&calls->waiting));
    ++calls->on_their_way;
    webkit_web_page_send_message_to_view(page, call->message, nullptr, on_reply, call->pending);
    g_object_unref(call->message);
    delete call;
  }
}

void on_reply(GObject* source, GAsyncResult* res, gpointer user_data) {
  auto* pending = static_cast<PendingCall*>(user_data);
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), res, &error);
  // The waiting calls go out before this one is settled, so that a call the
  // page makes on this answer queues behind them; its large place is free
  // for a call made on this answer.
  release_large(WEBKIT_WEB_PAGE(source), pending);
  next_calls(WEBKIT_WEB_PAGE(source));
  if (!reply) {
    settle(pending->done, false, error ? error->message : "no reply");
    if (error) g_error_free(error);
  } else {
    GVariant* params = webkit_user_message_get_parameters(reply);
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(bs)"))) {
      gboolean ok = FALSE;
      const gchar* text = nullptr;
      g_variant_get(params, "(b&s)", &ok, &text);
      settle(pending->done, ok != FALSE, text);
    } else {
      settle(pending->done, false, "malformed reply");
    }
    g_object_unref(reply);
  }
  free_pending(pending);
}

// Whether the document that made |pending| is gone: its frame was removed,
// or shows another document now.
bool document_gone(PendingCall* pending) {
  auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&pending->frame));
  if (!frame) return true;
  const bool gone = frame_generation(frame) != pending->document;
  g_object_unref(frame);
  return gone;
}

// Gives back the places of the page's large calls whose document is gone,
// answers the page's calls of those documents still waiting here (they are
// never sent), and tells the program which documents went.
void release_gone_documents(WebKitWebPage* page) {
  auto* calls = static_cast<PageCalls*>(g_object_get_data(G_OBJECT(page), kPageCallsKey));
  if (!calls || !calls->held || calls->held->len == 0) return;
  GArray* gone = g_array_new(FALSE, FALSE, sizeof(guint64));
  for (guint i = 0; i < calls->held->len;) {
    auto* pending = static_cast<PendingCall*>(g_ptr_array_index(calls->held, i));
    if (!document_gone(pending)) {
      ++i;
      continue;
    }
    bool listed = false;
    for (guint j = 0; j < gone->len; ++j) listed = listed || g_array_index(gone, guint64, j) == pending->document;
    if (!listed) g_array_append_val(gone, pending->document);
    release_large(calls, pending);  // takes it out of |held|
  }
  if (gone->len == 0) {
    g_array_free(gone, TRUE);
    return;
  }
  for (GList* link = calls->waiting.head; link;) {
    GList* next = link->next;
    auto* call = static_cast<WaitingCall*>(link->data);
    bool of_gone = false;
    for (guint j = 0; j < gone->len; ++j) of_gone = of_gone || g_array_index(gone, guint64, j) == call->pending->document;
    if (of_gone) {
      g_queue_delete_link(&calls->waiting, link);
      g_object_unref(call->message);
      settle(call->pending->done, false, "the page that made the call is gone");
      free_pending(call->pending);
      delete call;
    }
    link = next;
  }
  GVariant* list = g_variant_new_fixed_array(G_VARIANT_TYPE_UINT64, gone->data, gone->len, sizeof(guint64));
  webkit_web_page_send_message_to_view(page, webkit_user_message_new("vb-calls-gone", g_variant_new_tuple(&list, 1)),
                                       nullptr, nullptr, nullptr);
  g_array_free(gone, TRUE);
}

// The most argument text |command| takes, or 0 when unknown here.
guint64 args_size_of(const ExtensionConfig* config, const char* command) {
  if (!config->args_sizes) return config->args_size;
  const auto* size = static_cast<const guint64*>(g_hash_table_lookup(config->args_sizes, command));
  return size ? *size : config->args_size;
}

// The bridge function: __vellumIpc(command, argsJson, done).
void bridge_call(const char* command, const char* args_json, JSCValue* done, gpointer user_data) {
  auto* bridge = static_cast<BridgeData*>(user_data);
  auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&bridge->frame));
  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&bridge->page));
  const guint64 command_size = bridge->config ? bridge->config->command_size : 0;
  const guint64 args_size = command && bridge->config ? args_size_of(bridge->config, command) : 0;
  if (!frame || !page) {
    settle(done, false, "the calling frame is gone");
  } else if (!command || !args_json || (command_size && std::strlen(command) > command_size) ||
             !g_utf8_validate(command, -1, nullptr)) {
    settle(done, false, "malformed call");
  } else if (args_size && std::strlen(args_json) > args_size) {
    // As the program answers it (framework/call_sizes.h): it never crosses.
    gchar* text = g_strdup_printf("the arguments of %s exceed its %" G_GUINT64_FORMAT " bytes", command, args_size);
    settle(done, false, text);
    g_free(text);
  } else if (!g_utf8_validate(args_json, -1, nullptr)) {
    settle(done, false, "malformed call");
  } else if (PageCalls* calls = page_calls(page);
             calls && bridge->config && !hold_large(bridge->config, page, calls, std::strlen(args_json))) {
    // As the program answers it (framework/call_sizes.h): it never crosses.
    gchar* text = g_strconcat(command, bridge->config->large_refused ? bridge->config->large_refused : " refused",
                              nullptr);
    settle(done, false, text);
    g_free(text);
  } else {
    const guint64 bytes = std::strlen(args_json);
    const guint64 large_bytes = calls && bridge->config && bridge->config->large_calls &&
                                        bytes > bridge->config->large_over
                                    ? bytes
                                    : 0;
    const gchar* uri = webkit_frame_get_uri(frame);
    if (!uri || !speaks_for_current_document(bridge, frame, uri)) uri = "";
    GVariant* params = g_variant_new("(ssst)", command, args_json, uri, bridge->generation);
    WebKitUserMessage* message = webkit_user_message_new("vb-invoke", params);
    auto* pending = new_pending(done, large_bytes, bridge->generation, frame);
    if (pending && calls) note_held(calls, pending);
    if (!pending) {
      if (calls && large_bytes) {
        --calls->large_calls;
        calls->large_bytes -= large_bytes;
      }
      // Nothing was allocated, so |done| was never referenced here.
      g_object_unref(g_object_ref_sink(message));
    } else {
      send_call(page, message, pending);
    }
  }
  if (frame) g_object_unref(frame);
  if (page) g_object_unref(page);
}

// The longest link a press report carries; a press on a longer one is told
// as a press on no link (the program opens no link that long anyway).
constexpr gsize kMaxPressLinkBytes = 64 * 1024;

// The press watch's native end, one per frame document: tells the web view
// what the press landed on ("vb-press" with the link, "" for none). Called
// only by the watch's own closure, never reachable by the page.
void report_press(const char* link, gpointer user_data) {
  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(static_cast<GWeakRef*>(user_data)));
  if (!page) return;
  const bool usable = link && std::strlen(link) <= kMaxPressLinkBytes && g_utf8_validate(link, -1, nullptr);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new("vb-press", g_variant_new("(s)", usable ? link : "")),
                                       nullptr, nullptr, nullptr);
  g_object_unref(page);
}

void free_press_page(gpointer data) {
  auto* ref = static_cast<GWeakRef*>(data);
  g_weak_ref_clear(ref);
  delete ref;
}

// Evaluates the press watch in the frame's fresh global object and hands it
// its report function.
void install_press_watch(JSCContext* ctx, WebKitWebPage* page, const char* script) {
  JSCValue* install = jsc_context_evaluate_with_source_uri(ctx, script, -1, "vellum://press-watch.js", 1);
  auto* ref = new (std::nothrow) GWeakRef;
  if (install && ref && jsc_value_is_function(install)) {
    g_weak_ref_init(ref, page);
    JSCValue* report = jsc_value_new_function(ctx, nullptr, G_CALLBACK(report_press), ref, free_press_page,
                                              G_TYPE_NONE, 1, G_TYPE_STRING);
    ref = nullptr;  // the function owns it now
    JSCValue* result = jsc_value_function_call(install, JSC_TYPE_VALUE, report, G_TYPE_NONE);
    if (result) g_object_unref(result);
    g_object_unref(report);
  }
  delete ref;
  if (install) g_object_unref(install);
  if (JSCException* exception = jsc_context_get_exception(ctx)) {
    g_warning("press watch failed: %s", jsc_exception_get_message(exception));
    jsc_context_clear_exception(ctx);
  }
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer user_data) {
  auto* config = static_cast<ExtensionConfig*>(user_data);
  JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, world);
  if (!ctx) return;

  // A new document: bridges installed for the frame's earlier documents stop
  // speaking for it, and their large calls stop counting.
  const guint64 generation = ++config->installs;
  set_frame_generation(frame, generation);
  release_gone_documents(page);

  auto* bridge = new (std::nothrow) BridgeData;
  if (bridge) {
    bridge->config = config;
    g_weak_ref_init(&bridge->frame, frame);
    g_weak_ref_init(&bridge->page, page);
    bridge->generation = generation;
    // The document's own origin, read before any of its scripts ran: a
    // sandboxed document has an opaque one ("null") whatever its URL says.
    bridge->origin = g_strdup("");
    if (JSCValue* origin = jsc_context_evaluate(ctx, "self.origin", -1)) {
      if (jsc_value_is_string(origin)) {
        gchar* text = jsc_value_to_string(origin);
        if (text && g_strcmp0(text, "null") != 0) {
          g_free(bridge->origin);
          bridge->origin = origin_of(webkit_frame_get_uri(frame));
        }
        g_free(text);
      }
      g_object_unref(origin);
    }
    if (jsc_context_get_exception(ctx)) jsc_context_clear_exception(ctx);
    JSCValue* fn = jsc_value_new_function(ctx, kBridgeName, G_CALLBACK(bridge_call), bridge, free_bridge_data,
                                          G_TYPE_NONE, 3, G_TYPE_STRING, G_TYPE_STRING, JSC_TYPE_VALUE);
    jsc_context_set_value(ctx, kBridgeName, fn);
    g_object_unref(fn);
  }

  if (config->page_api && *config->page_api) {
    JSCValue* result = jsc_context_evaluate_with_source_uri(ctx, config->page_api, -1,
                                                            "vellum://page-api.js", 1);
    if (result) g_object_unref(result);
    if (JSCException* exception = jsc_context_get_exception(ctx)) {
      g_warning("page API failed: %s", jsc_exception_get_message(exception));
      jsc_context_clear_exception(ctx);
    }
  }
  if (config->press_watch && *config->press_watch) install_press_watch(ctx, page, config->press_watch);
  g_object_unref(ctx);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*,
                                                                                 const GVariant* user_data) {
  auto* config = new (std::nothrow) ExtensionConfig;
  if (!config) return;
  // Generations unique among the session's web processes: a page's process
  // may change (a navigation to another site, a crash), the program keeps
  // counting its calls by document.
  config->installs = static_cast<guint64>(getpid()) << 32;
  auto* data = const_cast<GVariant*>(user_data);
  if (data && g_variant_is_of_type(data, G_VARIANT_TYPE("a{sv}"))) {
    const gchar* api = nullptr;
    if (g_variant_lookup(data, "page-api", "&s", &api) && api) config->page_api = g_strdup(api);
    const gchar* watch = nullptr;
    if (g_variant_lookup(data, "press-watch", "&s", &watch) && watch) config->press_watch = g_strdup(watch);
    g_variant_lookup(data, "args-size", "t", &config->args_size);
    g_variant_lookup(data, "command-size", "t", &config->command_size);
    const gchar* refused = nullptr;
    if (g_variant_lookup(data, "large-calls", "(ttt&s)", &config->large_over, &config->large_calls,
                         &config->large_bytes, &refused) &&
        refused)
      config->large_refused = g_strdup(refused);
    GVariantIter* sizes = nullptr;
    if (g_variant_lookup(data, "args-sizes", "a{st}", &sizes) && sizes) {
      config->args_sizes = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
      const gchar* command = nullptr;
      guint64 size = 0;
      while (g_variant_iter_next(sizes, "{&st}", &command, &size)) {
        auto* stored = g_new(guint64, 1);
        *stored = size;
        g_hash_table_insert(config->args_sizes, g_strdup(command), stored);
      }
      g_variant_iter_free(sizes);
    }
  }
  g_signal_connect_data(webkit_script_world_get_default(), "window-object-cleared",
                        G_CALLBACK(on_window_object_cleared), config, free_config, GConnectFlags(0));
}
