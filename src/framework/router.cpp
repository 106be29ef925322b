/*
 * Answers calls from pages and sends events back to them. A call passes the access policy first;
 * then a name of the form "plugin:name|command" is handled here and any other name goes to the
 * program's dispatch function. The event commands keep a table of listeners by webview and event
 * name, which deliver reads to choose the views that get an event's script. That table is guarded
 * by listeners_mu_, held only while the table is read or changed and not while scripts run.
 */
#include "framework/router.h"

#include <fmt/format.h>

#include "core/json_read.h"
#include "framework/call_sizes.h"
#include "platform/page_api.h"

namespace vb {
namespace {

using json = nlohmann::json;
using platform::InvokeRequest;
using platform::Responder;

constexpr std::string_view kPluginPrefix = "plugin:";
constexpr std::size_t kMaxEventName = 256;
constexpr const char* kResizeEvent = "vellum://resize";

// Event names: letters, digits, "-", "/", ":" and "_".
bool valid_event_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxEventName) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Reads one argument as T, with separate messages for a missing key and a value that does not
// convert. A key that holds null is present, so it goes to the conversion. Needs r.args to be an
// object, which on_invoke sees to.
template <typename T>
Result<T> arg(const InvokeRequest& r, const char* key) {
  const auto it = r.args.find(key);
  if (it == r.args.end())
    return fail(Errc::parse, fmt::format("command {} missing required key {}", r.command, key));
  auto v = json_read::read<T>(*it);
  if (!v)
    return fail(Errc::parse, fmt::format("invalid args `{}` for command `{}`: {}", key, r.command, v.error()));
  return *v;
}

// A call with nothing to return answers null on success.
Result<json> from_status(Status s) {
  if (!s) return fail(std::move(s.error()));
  return json(nullptr);
}

template <typename T>
Result<json> from_result(Result<T> r) {
  if (!r) return fail(std::move(r.error()));
  return json(*r);
}

// The title and body of a notification, from {options: {title, body}} or
// {title, body}.
Router::PluginNotification plugin_notification(const json& args) {
  // The contains test must come first, since operator[] on a const object needs an existing key.
  // "options" counts only when it is an object: {"options": 1, "title": "Hi"} takes its title from
  // the outer level. A title or body that is missing or not a string is read as empty.
  const json& o = args.contains("options") && args["options"].is_object() ? args["options"] : args;
  auto text = [&](const char* key) {
    const auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  return {text("title"), text("body")};
}

}  // namespace

std::string not_allowed_text(std::string_view key) { return fmt::format("Command {} not allowed by ACL", key); }
std::string not_found_text(std::string_view key) { return fmt::format("Command {} not found", key); }
std::string plugin_not_found_text(std::string_view plugin) { return fmt::format("plugin {} not found", plugin); }

Router::Router(platform::Host& host, const context::AppContext& context, AppDispatch dispatch,
               PageNotify page_notify)
    : host_(host), context_(context), dispatch_(std::move(dispatch)), page_notify_(std::move(page_notify)) {}

// Gives the refusal text, or nothing when the call may go on. For a plugin name the order decides
// the answer: no bar is not found, then an unknown plugin, then the policy. In
// "plugin:window|close" the bar is at 13, so the plugin is the 6 characters from 7, "window".
std::optional<std::string> Router::access_refusal(std::string_view key, const platform::Caller& caller) const {
  const context::AccessQuery query{key, caller.window_label, caller.webview_label, caller.frame_url};
  if (key.starts_with(kPluginPrefix)) {
    const auto bar = key.find('|');
    if (bar == std::string_view::npos) return not_found_text(key);
    const std::string_view plugin = key.substr(kPluginPrefix.size(), bar - kPluginPrefix.size());
    if (!context_.policy.knows_plugin(plugin)) return plugin_not_found_text(plugin);
    if (!context::check_command_access(context_.policy, query)) return not_allowed_text(key);
    return std::nullopt;
  }
  // App commands declared in the app manifest are checked; any other name is
  // unknown to the program and falls through to the not-found answer.
  if (context_.policy.declares_app_command(key) && !context::check_command_access(context_.policy, query))
    return not_allowed_text(key);
  return std::nullopt;
}

// Needs just the name and the size of the arguments, so it can decide before they are parsed. The
// name's length is checked before the policy looks it up, and access before size, so a caller
// without access gets the access answer. A size equal to the limit passes. on_invoke repeats the
// access check but not the size checks.
std::optional<std::string> Router::admit(std::string_view command, const platform::Caller& caller,
                                         std::size_t args_bytes) const {
  if (command.size() > framework::kMaxCommandNameBytes) return std::string("malformed call");
  if (auto refused = access_refusal(command, caller)) return refused;
  const std::size_t most = framework::max_args_bytes(command);
  if (args_bytes > most) return framework::args_too_large_text(command, most);
  return std::nullopt;
}

void Router::on_invoke(InvokeRequest request, Responder responder) {
  // The command handlers look keys up with find and operator[], so anything that is not an object
  // becomes an empty one.
  if (!request.args.is_object()) request.args = json::object();
  // A copy, because the request is handed on by reference and the name is still needed for the
  // error texts afterwards.
  const std::string key = request.command;
  if (auto refused = access_refusal(key, request.caller)) return responder.error(std::move(*refused));
  if (std::string_view(key).starts_with(kPluginPrefix)) {
    // access_refusal has already turned away a plugin name without a bar, so the bar is found
    // here. The subtraction and bar + 1 rely on that.
    const auto bar = key.find('|');
    const std::string plugin = key.substr(kPluginPrefix.size(), bar - kPluginPrefix.size());
    const std::string command = key.substr(bar + 1);
    // An exception from a plugin command becomes an error answer, so the page's call does not stay
    // open.
    try {
      handle_plugin(plugin, command, request, responder);
    } catch (const std::exception& e) {
      responder.error(fmt::format("{} failed: {}", key, e.what()));
    }
    return;
  }
  // A false return means the name was not taken, and the page is answered here.
  if (!dispatch_(request, responder)) responder.error(not_found_text(key));
}

void Router::handle_plugin(const std::string& plugin, const std::string& command,
                           InvokeRequest& request, Responder& responder) {
  // Starts as the not-found answer, which stands when no branch sets it, as for an unknown command
  // of "app" or "webview". The single reply at the end covers every branch.
  Result<json> r = fail(Errc::not_found, not_found_text(request.command));
  if (plugin == "window") {
    r = window_command(command, request);
  } else if (plugin == "event") {
    r = event_command(command, request);
  } else if (plugin == "notification") {
    r = notification_command(command, request);
  } else if (plugin == "app") {
    const auto& id = context_.identity;
    if (command == "version") r = json(id.version);
    else if (command == "name") r = json(id.product_name);
    else if (command == "identifier") r = json(id.bundle_identifier);
  } else if (plugin == "webview") {
    if (command == "webview_label") r = json(request.caller.webview_label);
  }
  responder.reply(std::move(r));
}

// Window commands act on the caller's own window, whatever the arguments say.
Result<json> Router::window_command(const std::string& command, const InvokeRequest& request) {
  const std::string& w = request.caller.window_label;
  if (command == "minimize") return from_status(host_.minimize_window(w));
  if (command == "toggle_maximize") return from_status(host_.toggle_maximize_window(w));
  if (command == "close") return from_status(host_.close_window(w));
  if (command == "center") return from_status(host_.center_window(w));
  if (command == "start_dragging") return from_status(host_.start_window_drag(w));
  if (command == "set_title") {
    auto title = arg<std::string>(request, "title");
    if (!title) return fail(std::move(title.error()));
    return from_status(host_.set_window_title(w, *title));
  }
  if (command == "set_size") {
    auto width = arg<double>(request, "width");
    if (!width) return fail(std::move(width.error()));
    auto height = arg<double>(request, "height");
    if (!height) return fail(std::move(height.error()));
    // Written as a negated range so that NaN, for which every comparison is false, is refused too.
    // The bounds themselves are excluded: 800 by 600 passes, a width of 0 or 100000 does not.
    if (!(*width > 0 && *width < 100000 && *height > 0 && *height < 100000))
      return fail(Errc::invalid, "window size out of range");
    return from_status(host_.set_window_size(w, {*width, *height}));
  }
  if (command == "is_maximized") return from_result(host_.is_window_maximized(w));
  if (command == "is_minimized") return from_result(host_.is_window_minimized(w));
  if (command == "is_visible") return from_result(host_.is_window_visible(w));
  if (command == "is_focused") return from_result(host_.is_window_focused(w));
  if (command == "is_always_on_top") return from_result(host_.window_always_on_top(w));
  if (command == "title") return from_result(host_.window_title(w));
  if (command == "scale_factor") return from_result(host_.window_scale_factor(w));
  if (command == "inner_size") {
    auto size = host_.window_inner_size(w);
    if (!size) return fail(std::move(size.error()));
    // The braces make an object, because each inner pair starts with a string.
    return json{{"height", size->height}, {"width", size->width}};
  }
  return fail(Errc::not_found, not_found_text(request.command));
}

Result<json> Router::event_command(const std::string& command, const InvokeRequest& request) {
  const std::string& view = request.caller.webview_label;
  // The event name is required and checked before the command is looked at, so even an unknown
  // command first fails on a missing or bad name.
  auto event = arg<std::string>(request, "event");
  if (!event) return fail(std::move(event.error()));
  if (!valid_event_name(*event))
    return fail(Errc::invalid, "invalid event name: only alphanumeric, '-', '/', ':' and '_' are allowed");
  if (command == "listen") {
    // The page chooses the handler id and gets it back as the answer; unlisten expects that number
    // as eventId.
    auto id = arg<std::int64_t>(request, "handler");
    if (!id) return fail(std::move(id.error()));
    std::lock_guard lock(listeners_mu_);
    listeners_[view][*event].insert(*id);
    return json(*id);
  }
  if (command == "unlisten") {
    auto id = arg<std::int64_t>(request, "eventId");
    if (!id) return fail(std::move(id.error()));
    std::lock_guard lock(listeners_mu_);
    // An unknown view, event or id is not an error; the answer is null all the same.
    if (auto it = listeners_.find(view); it != listeners_.end()) {
      if (auto e = it->second.find(*event); e != it->second.end()) {
        e->second.erase(*id);
        // An event without handlers is removed, because deliver takes the mere presence of the key
        // to mean that someone listens. The erase comes last, since it invalidates |e|.
        if (e->second.empty()) it->second.erase(e);
      }
    }
    return json(nullptr);
  }
  // A missing payload is delivered as null.
  const json payload = request.args.contains("payload") ? request.args["payload"] : json(nullptr);
  if (command == "emit") {
    // Without a target the event goes to every listening view, the sender included if it listens.
    deliver(*event, payload, std::nullopt);
    return json(nullptr);
  }
  if (command == "emit_to") {
    auto target = arg<std::string>(request, "target");
    if (!target) return fail(std::move(target.error()));
    // The target is a webview label and must match exactly. One that nobody listens under is not
    // reported to the page.
    deliver(*event, payload, *target);
    return json(nullptr);
  }
  return fail(Errc::not_found, not_found_text(request.command));
}

// Permission questions are always answered as granted, without asking the user. Requests to show
// something are reduced to a list of titles and bodies for page_notify_, and the other commands
// get fixed answers.
Result<json> Router::notification_command(const std::string& command, const InvokeRequest& request) {
  if (command == "is_permission_granted") return json(true);
  if (command == "request_permission" || command == "permission_state") return json("granted");
  if (command == "check_permissions") return json{{"display", "granted"}};
  // Whichever of these a page uses, its notifications pass the program's
  // one door for them, as its own "notify" does.
  if (command == "notify" || command == "show" || command == "batch") {
    std::vector<PluginNotification> notes;
    if (command == "batch") {
      const auto it = request.args.find("notifications");
      if (it == request.args.end() || !it->is_array())
        return fail(Errc::parse, fmt::format("invalid args `notifications` for command `{}`", request.command));
      // Checked before any entry is copied, so an oversized batch costs no work and none of it is
      // shown.
      if (it->size() > kMaxNotificationBatch)
        return fail(Errc::invalid, fmt::format("a batch holds at most {} notifications, not {}", kMaxNotificationBatch,
                                               it->size()));
      // An entry that is not an object becomes a note with an empty title and body, so the list
      // keeps its length and order.
      for (const auto& n : *it) notes.push_back(plugin_notification(n.is_object() ? n : json::object()));
    } else {
      notes.push_back(plugin_notification(request.args));
    }
    // An empty function means no notifications can be shown. This comes after the argument checks,
    // so a malformed batch is reported as such either way.
    if (!page_notify_) return fail(Errc::unavailable, kNotificationsUnavailable);
    return page_notify_(request.caller, std::move(notes));
  }
  // Shown notifications are not tracked and there are no channels or
  // listeners on this desktop: nothing is active, pending or cancellable.
  if (command == "get_active" || command == "get_pending" || command == "list_channels")
    return json::array();
  if (command == "cancel" || command == "remove_active") return json(nullptr);
  return fail(Errc::unavailable, fmt::format("{} is not supported on this platform", request.command));
}

// Forgets every listener of that view at once, so that handler ids registered before the reset get
// no more events. Other views keep theirs.
void Router::on_webview_reset(const std::string& webview_label) {
  std::lock_guard lock(listeners_mu_);
  listeners_.erase(webview_label);
}

// Only a resize is passed on. A window can hold several views, so each view belonging to it is
// targeted by label, and deliver skips those that do not listen.
void Router::on_window_event(const std::string& window_label, const platform::WindowEvent& event) {
  if (event.kind != platform::WindowEvent::Kind::resized) return;
  const json payload{{"height", event.size.height}, {"width", event.size.width}};
  for (const auto& view : host_.webview_labels()) {
    if (host_.webview_window(view) == window_label) deliver(kResizeEvent, payload, view);
  }
}

// On the main thread the event is delivered before this returns; from another thread it is posted
// there. The posted task holds copies, because the references may be gone when it runs, but it
// keeps a plain |this|, so the router must still exist then.
void Router::emit(const std::string& event, const json& payload, const std::optional<std::string>& target) {
  if (host_.is_main_thread()) return deliver(event, payload, target);
  host_.post_main([this, event, payload, target] { deliver(event, payload, target); });
}

// Collects the labels under the lock and runs the scripts after releasing it, so code reached
// through eval can take the lock again. A null target matches every view.
void Router::deliver(const std::string& event, const json& payload, const std::optional<std::string>& target) {
  std::vector<std::string> views;
  {
    std::lock_guard lock(listeners_mu_);
    for (const auto& [view, events] : listeners_) {
      if (target && view != *target) continue;
      if (events.contains(event)) views.push_back(view);
    }
  }
  if (views.empty()) return;
  // Built once for all views, and not at all when nobody listens.
  const std::string script = platform::event_dispatch_script(event, payload);
  // A view may have closed since its label was copied, so a failed eval is ignored and the rest
  // still get the event.
  for (const auto& view : views) (void)host_.eval(view, script);
}

// Counts handler ids, not views. An unknown view or event gives 0, and the lookup adds no entry to
// the table.
std::size_t Router::listener_count(const std::string& webview_label, const std::string& event) const {
  std::lock_guard lock(listeners_mu_);
  auto it = listeners_.find(webview_label);
  if (it == listeners_.end()) return 0;
  auto e = it->second.find(event);
  return e == it->second.end() ? 0 : e->second.size();
}

}  // namespace vb
