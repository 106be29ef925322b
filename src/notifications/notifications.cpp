#include "notifications/notifications.h"

#include <algorithm>
#include <optional>

#include "accounts/accounts_file.h"
#include "core/log.h"
#include "core/text.h"
#include "core/unseen.h"
#include "lib/app.h"
#include "lib/app_handle.h"
#include "lib/labels.h"
#include "lock/lock_state.h"
#include "settings/settings.h"
#include "settings/settings_file.h"
#include "windows/account_web.h"
#include "windows/launch_routes.h"
#include "windows/page_actions.h"
#include "windows/window_set.h"

namespace vb::notifications {
namespace {

using commands::Call;
using commands::sync_command;
using json = nlohmann::json;

constexpr std::string_view kGenericTextEn = "You have a new WhatsApp message.";
constexpr std::string_view kGenericTextZh = "您有一条新的 WhatsApp 消息。";
constexpr std::string_view kSentLine = "notify::show sent to the notification server (not shown yet)";
constexpr std::string_view kPolicyLine = "commands::notify suppressed by notification policy";

// What a notification keeps of its route until it is clicked or closed. A
// chat's title, id or message id longer than this names no chat the page
// could find; the message text only helps find the message in the opened
// chat, and its beginning does that as well.
constexpr std::size_t kMaxRouteTitleBytes = 1024;
constexpr std::size_t kMaxRouteIdBytes = 256;
constexpr std::size_t kKeptMessageTextChars = 512;

// The chat a notification leads to, as a page sends it: an object with the
// four texts, or an array of them in this order.
struct RouteArg {
  std::string chatTitle;
  std::string chatId;
  std::string messageId;
  std::string messageText;
  static constexpr bool json_array_form = true;
  static constexpr auto json_fields = std::make_tuple(
      json_read::field("chatTitle", &RouteArg::chatTitle), json_read::field("chatId", &RouteArg::chatId),
      json_read::field("messageId", &RouteArg::messageId), json_read::field("messageText", &RouteArg::messageText));
};

struct NotifyArgs {
  std::string title;
  std::string body;
  std::optional<RouteArg> route;  // where a click on the notification leads; it does not change what it shows
  static constexpr auto json_fields =
      std::make_tuple(json_read::field("title", &NotifyArgs::title), json_read::field("body", &NotifyArgs::body),
                      json_read::field("route", &NotifyArgs::route));
};

struct ClickArgs {
  std::int32_t x = 0;
  std::int32_t y = 0;
  static constexpr auto json_fields =
      std::make_tuple(json_read::field("x", &ClickArgs::x), json_read::field("y", &ClickArgs::y));
};

struct ActivateArgs {
  std::string accountId;
  static constexpr auto json_fields = std::make_tuple(json_read::field("accountId", &ActivateArgs::accountId));
};

// True when the user is looking at the program: the shell window exists, is
// visible, not minimised and holds the focus. A state that cannot be read
// counts towards showing the notification.
bool shell_in_front(App& app) {
  auto& host = app.host();
  const std::string shell(kShellLabel);
  if (!host.has_window(shell)) return false;
  const auto visible = host.is_window_visible(shell);
  if (!visible || !*visible) return false;
  const auto minimized = host.is_window_minimized(shell);
  if (minimized && *minimized) return false;
  const auto focused = host.is_window_focused(shell);
  return focused && *focused;
}

// The route a click on the notification hands to its page: none without
// one, or when a field is over its bound (the click then only brings the
// account forward).
std::optional<NotificationRoute> kept_route(const std::optional<RouteArg>& route) {
  if (!route || route->chatTitle.size() > kMaxRouteTitleBytes || route->chatId.size() > kMaxRouteIdBytes ||
      route->messageId.size() > kMaxRouteIdBytes)
    return std::nullopt;
  return NotificationRoute{route->chatTitle, route->chatId, route->messageId,
                           std::string(text::utf8_prefix(route->messageText, kKeptMessageTextChars))};
}

// A click on the notification of a message that account |account_id|
// reported: the account comes forward and its page opens the chat |route|
// names, as it opens a launch's route (after the page has loaded, and only
// past the lock and the sign-in gate: behind them their window comes
// forward instead). An account removed, or its page closed, since then: the
// main window comes forward and nothing opens. Main thread.
void open_notified_chat(App& app, const std::string& account_id, const std::optional<NotificationRoute>& route) {
  const std::string label = windows::account_label(account_id);
  const auto accounts = accounts::load_accounts(app).accounts;
  const bool listed = std::any_of(accounts.begin(), accounts.end(), [&](const auto& a) { return a.id == account_id; });
  if (!listed || !app.host().has_webview(label)) {
    log::write_log_line("notification click: account " + account_id + " is gone; the main window comes forward");
    windows::show_main_window(app);
    return;
  }
  log::write_log_line("notification click: account " + account_id + (route ? " and its chat" : ""));
  // A page still loading gets the route once loaded: its account comes
  // forward now all the same.
  if (!route || !windows::account_page_loaded(app, label)) windows::show_window_by_label(app, label);
  if (route) windows::queue_notification_route(app, account_id, *route);
}

// What a click on a message's notification does, while the program lives.
// The account is the caller's (from its label): a route cannot name another.
std::function<void()> open_chat_on_click(App& app, std::string account_id, std::optional<NotificationRoute> route) {
  return [handle = app_handle(app), account_id = std::move(account_id), route = std::move(route)] {
    handle->with([&](App& a) { open_notified_chat(a, account_id, route); });
  };
}

// The account whose page |label| is, when notifications may show for it
// now; null (the policy line logged) otherwise. |mind_front|: none while
// the user looks at the program.
std::optional<accounts::Account> account_notifying(App& app, const std::string& label, const settings::Settings& s,
                                                   const accounts::AccountsFile& file, bool mind_front) {
  if (!s.notifications || s.focus_until_epoch_secs > settings::now_epoch_secs() ||
      (mind_front && shell_in_front(app))) {
    log::write_log_line(kPolicyLine);
    return std::nullopt;
  }
  const std::string_view id = account_id_of_label(label);
  for (const auto& a : file.accounts)
    if (a.id == id && a.notifications_enabled) return a;
  log::write_log_line(kPolicyLine);
  return std::nullopt;
}

// Main thread. |args| come from an account page: untrusted. Suppressed
// while locked with the error "locked", so that a page that must not lose
// the notification (a due reminder) can send it again after the unlock.
Result<json> notify(Call& call, NotifyArgs& args) {
  return show_page_notifications(call.app, call.caller.webview_label,
                                 {PageNotification{std::move(args.title), std::move(args.body),
                                                   kept_route(args.route), {}}});
}

// Main thread. |args| come from an account page: untrusted. The click lands
// only in the calling page's own view, and only where the user sees it:
// true once the view took the press and the release, an error otherwise
// (the page then falls back to its own, untrusted click).
Result<json> notification_click(Call& call, ClickArgs& args) {
  if (auto s = ensure_unlocked(call.app); !s) return fail(s.error());
  const platform::LogicalPosition point{static_cast<double>(args.x), static_cast<double>(args.y)};
  if (auto s = call.app.host().click_webview(call.caller.webview_label, point); !s) return fail(s.error());
  return true;
}

// An account page may only bring its own account forward, and only as the
// last step of a route the program handed it (a click on a notification, a
// launch's route): on a page's own call the account stays where it is and
// the keyboard with whatever program has it.
Result<json> activate_notification_window(Call& call, ActivateArgs& args) {
  const std::string label = "wa-" + args.accountId;
  if (call.caller.webview_label != label) return fail(Errc::denied, commands::kForbidden);
  if (!windows::page_may(call.app, windows::PageAction::bring_forward, windows::ActingPage::account_view(label),
                         windows::take_route_leave(call.app, label), "activate_notification_window"))
    return nullptr;
  if (is_app_unlocked(call.app)) {
    windows::show_window_by_label(call.app, label);
  } else {
    windows::open_lock_window(call.app);
  }
  return nullptr;
}

}  // namespace

NotificationText compose_notification(bool previews, std::string_view ui_lang, std::size_t account_count,
                                      std::string_view account_name, std::string_view title, std::string_view body,
                                      std::string_view generic_text) {
  if (!generic_text.empty())
    return {"Vellumbrook — " + std::string(account_name) + ": " + std::string(title),
            std::string(previews ? body : generic_text)};
  if (previews) return {std::string(account_name) + ": " + text::visible_line(title), std::string(body)};
  const bool english = settings::ui_lang_code(ui_lang) == "en";
  std::string t = account_count != 1 ? "Vellumbrook — " + std::string(account_name) : std::string("Vellumbrook");
  return {std::move(t), std::string(english ? kGenericTextEn : kGenericTextZh)};
}

Result<json> show_page_notifications(App& app, const std::string& caller,
                                     const std::vector<PageNotification>& notes) {
  log::write_log_line("commands::notify invoked");
  if (!is_app_unlocked(app)) {
    log::write_log_line("commands::notify suppressed: app is locked");
    return fail(Errc::denied, kLocked);
  }
  if (caller.size() < 3 || !caller.starts_with("wa-")) return nullptr;
  const auto s = settings::load_settings(app);
  const auto file = accounts::load_accounts(app);
  const auto page = windows::ActingPage::account_view(caller);
  for (const auto& note : notes) {
    // Each one of a batch is judged and spends the account's allowance on
    // its own.
    const auto account = account_notifying(app, caller, s, file, note.generic_text.empty());
    if (!account) continue;
    if (!windows::page_may(app, windows::PageAction::notify, page, false, "")) continue;
    const auto shown = compose_notification(s.notification_previews, s.ui_lang, file.accounts.size(), account->name,
                                            note.title, note.body, note.generic_text);
    send_native_notification(app, shown.title, shown.text, open_chat_on_click(app, account->id, note.route),
                             account->id);
  }
  return nullptr;
}

Router::PageNotify page_notifier(App& app) {
  return [handle = app_handle(app)](const platform::Caller& caller,
                                    std::vector<Router::PluginNotification> notes) -> Result<json> {
    std::vector<PageNotification> pages;
    pages.reserve(notes.size());
    for (auto& n : notes) pages.push_back({std::move(n.title), std::move(n.body), std::nullopt, {}});
    std::optional<Result<json>> answer;
    handle->with([&](App& a) { answer = show_page_notifications(a, caller.webview_label, pages); });
    return answer ? std::move(*answer) : Result<json>(fail(Errc::unavailable, kProgramClosing));
  };
}

void send_native_notification(App& app, const std::string& title, const std::string& text,
                              std::function<void()> on_click, const std::string& account_id) {
  // Handed over, not shown yet: the server answers later, and a failure
  // then has a line of its own ("notify::show failed: ...").
  if (auto sent = app.host().show_notification(title, text, std::move(on_click), account_id); !sent) {
    log::write_log_line("notify::show failed: " + sent.error().message);
    return;
  }
  log::write_log_line(std::string(kSentLine));
}

void add_notification_commands(commands::CommandTable& table) {
  namespace rules = commands::rules;
  table.add(sync_command<NotifyArgs>("notify", rules::any, notify));
  table.add(sync_command<ClickArgs>("notification_click", rules::account_window, notification_click));
  table.add(sync_command<ActivateArgs>("activate_notification_window", rules::any, activate_notification_window));
}

}  // namespace vb::notifications
