#pragma once
// The framework's side of every page→native call: it resolves the command key,
// applies the command-access policy to the calling frame, answers the
// framework's own commands (window, event, app, webview and notification
// plugins) and hands app commands to the program's dispatcher. It also keeps
// the pages' event listeners and delivers events to them.
//
// on_invoke runs on the main thread; emit() may be called from any thread.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "context/app_context.h"
#include "platform/host.h"

namespace vb {

// Answered to a page's notification while the host has no notifications.
inline constexpr const char* kNotificationsUnavailable = "notifications are unavailable";

class Router {
 public:
  // Hands an app command to the dispatcher; answers false when the
  // dispatcher does not know the name (the request is then still unanswered).
  using AppDispatch = std::function<bool(platform::InvokeRequest&, platform::Responder&)>;

  // A notification a page asks for through the notification plugin.
  struct PluginNotification {
    std::string title;
    std::string body;
  };
  // The program's one door for the notifications a page asks for (one, or
  // a batch within kMaxNotificationBatch): it decides whether each is shown,
  // composes and shows it, and gives the page's answer. Main thread.
  using PageNotify = std::function<Result<nlohmann::json>(const platform::Caller&, std::vector<PluginNotification>)>;

  // Without |page_notify| the plugin shows nothing.
  Router(platform::Host& host, const context::AppContext& context, AppDispatch dispatch, PageNotify page_notify = {});

  // Judges a call on what is known before its arguments are read: the name
  // it gives, its caller and the size of its argument text. Answers the
  // text to refuse it with, or none when its arguments may be read and the
  // call run. Refused: a name that is no command (too long, or a plugin key
  // without its command or of an unknown plugin), a command the caller may
  // not call (as on_invoke refuses it), and arguments larger than the
  // command takes (framework/call_sizes.h). The platform asks before it
  // reads a call's arguments, so that a refused call costs no more than
  // this. Any thread. |command| comes from a page: untrusted.
  [[nodiscard]] std::optional<std::string> admit(std::string_view command, const platform::Caller& caller,
                                                 std::size_t args_bytes) const;

  // Main thread. |request| comes from a page: untrusted.
  void on_invoke(platform::InvokeRequest request, platform::Responder responder);

  // Main thread. Forgets the listeners of a page that went away.
  void on_webview_reset(const std::string& webview_label);
  // Main thread. Emits "vellum://resize" to the window's pages on a resize.
  void on_window_event(const std::string& window_label, const platform::WindowEvent& event);

  // Delivers |event| with |payload| to every listening page, or only to the
  // pages of web view |target|. Any thread (the delivery runs on the main
  // thread).
  void emit(const std::string& event, const nlohmann::json& payload,
            const std::optional<std::string>& target = std::nullopt);

  // The number of listeners a web view has for an event (for tests).
  [[nodiscard]] std::size_t listener_count(const std::string& webview_label,
                                           const std::string& event) const;

 private:
  using json = nlohmann::json;

  // The access refusal of |key| for |caller| (unknown plugin, not allowed),
  // or none.
  std::optional<std::string> access_refusal(std::string_view key, const platform::Caller& caller) const;
  void handle_plugin(const std::string& plugin, const std::string& command,
                     platform::InvokeRequest& request, platform::Responder& responder);
  Result<json> window_command(const std::string& command, const platform::InvokeRequest& request);
  Result<json> event_command(const std::string& command, const platform::InvokeRequest& request);
  Result<json> notification_command(const std::string& command, const platform::InvokeRequest& request);
  void deliver(const std::string& event, const json& payload, const std::optional<std::string>& target);

  platform::Host& host_;
  const context::AppContext& context_;
  AppDispatch dispatch_;
  PageNotify page_notify_;

  mutable std::mutex listeners_mu_;
  // web view label → event name → listener ids of that page
  std::map<std::string, std::map<std::string, std::set<std::int64_t>>> listeners_;
};

// The most notifications one "batch" of the notification plugin may hold;
// a longer one is refused whole.
inline constexpr std::size_t kMaxNotificationBatch = 5;

// The error texts of refused and unknown calls.
std::string not_allowed_text(std::string_view key);
std::string not_found_text(std::string_view key);
std::string plugin_not_found_text(std::string_view plugin);

}  // namespace vb
