// Web-process extension: gives every frame the page API and a native bridge
// that tells the program which frame made each call.
//
// On "window-object-cleared" of the page's script world it installs the
// bridge function in the frame and evaluates the page API (which takes the
// bridge and hides it). A call sends the message "vb-invoke" with
// (command, arguments as JSON text, the frame's URL read at call time, whether
// it is the main frame) to the web view in the UI process; the reply
// "vb-reply" (ok, JSON value or error text) settles the page's promise.
//
// Runs inside WebKitWebProcess: no exceptions (GLib callbacks), no sanitizer
// runtime, nothing but GLib and the web-extension API.

#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <new>

namespace {

constexpr const char* kBridgeName = "__vellumIpc";

struct ExtensionConfig {
  gchar* page_api = nullptr;
};

void free_config(gpointer data, GClosure*) {
  auto* config = static_cast<ExtensionConfig*>(data);
  g_free(config->page_api);
  delete config;
}

// Owned by the bridge function of one frame (freed by its destroy-notify).
struct BridgeData {
  GWeakRef frame;
  GWeakRef page;
};

void free_bridge_data(gpointer data) {
  auto* bridge = static_cast<BridgeData*>(data);
  g_weak_ref_clear(&bridge->frame);
  g_weak_ref_clear(&bridge->page);
  delete bridge;
}

// One call in flight: the page's completion callback.
struct PendingCall {
  JSCValue* done;  // owned reference
};

void settle(JSCValue* done, bool ok, const char* text) {
  if (!done || !jsc_value_is_function(done)) return;
  JSCValue* result =
      jsc_value_function_call(done, G_TYPE_BOOLEAN, ok ? TRUE : FALSE, G_TYPE_STRING, text ? text : "", G_TYPE_NONE);
  if (result) g_object_unref(result);
  JSCContext* ctx = jsc_value_get_context(done);
  if (ctx && jsc_context_get_exception(ctx)) jsc_context_clear_exception(ctx);
}

void on_reply(GObject* source, GAsyncResult* res, gpointer user_data) {
  auto* pending = static_cast<PendingCall*>(user_data);
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), res, &error);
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
  g_object_unref(pending->done);
  delete pending;
}

// The bridge function: __vellumIpc(command, argsJson, done).
void bridge_call(const char* command, const char* args_json, JSCValue* done, gpointer user_data) {
  auto* bridge = static_cast<BridgeData*>(user_data);
  auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&bridge->frame));
  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&bridge->page));
  if (!frame || !page) {
    settle(done, false, "the calling frame is gone");
  } else if (!command || !args_json || !g_utf8_validate(command, -1, nullptr) ||
             !g_utf8_validate(args_json, -1, nullptr)) {
    settle(done, false, "malformed call");
  } else {
    const gchar* uri = webkit_frame_get_uri(frame);
    GVariant* params = g_variant_new("(sssb)", command, args_json, uri ? uri : "",
                                     webkit_frame_is_main_frame(frame));
    WebKitUserMessage* message = webkit_user_message_new("vb-invoke", params);
    auto* pending = new (std::nothrow) PendingCall{done ? static_cast<JSCValue*>(g_object_ref(done)) : nullptr};
    if (!pending) {
      if (done) g_object_unref(done);
      g_object_unref(g_object_ref_sink(message));
    } else {
      webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, pending);
    }
  }
  if (frame) g_object_unref(frame);
  if (page) g_object_unref(page);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer user_data) {
  auto* config = static_cast<ExtensionConfig*>(user_data);
  JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, world);
  if (!ctx) return;

  auto* bridge = new (std::nothrow) BridgeData;
  if (bridge) {
    g_weak_ref_init(&bridge->frame, frame);
    g_weak_ref_init(&bridge->page, page);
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
  g_object_unref(ctx);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*,
                                                                                 const GVariant* user_data) {
  auto* config = new (std::nothrow) ExtensionConfig;
  if (!config) return;
  auto* data = const_cast<GVariant*>(user_data);
  if (data && g_variant_is_of_type(data, G_VARIANT_TYPE("a{sv}"))) {
    const gchar* api = nullptr;
    if (g_variant_lookup(data, "page-api", "&s", &api) && api) config->page_api = g_strdup(api);
  }
  g_signal_connect_data(webkit_script_world_get_default(), "window-object-cleared",
                        G_CALLBACK(on_window_object_cleared), config, free_config, GConnectFlags(0));
}
