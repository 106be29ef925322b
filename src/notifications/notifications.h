#pragma once
// Desktop notifications of the program: whether an account page's report of
// a new message becomes one (the "notify" command, and the notification
// plugin's notify, show and batch, which pass the same gates in
// show_page_notifications), how its title and text are composed from the
// settings and the account list, and the one way the program shows one
// (send_native_notification). Also the two other commands of
// notifications: notification_click and activate_notification_window.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command.h"
#include "framework/router.h"
#include "lib/states.h"

namespace vb {
class App;
}

namespace vb::notifications {

// Answered to a notification asked for while the program shuts down.
inline constexpr const char* kProgramClosing = "the program is closing";

// What a notification shows, from the page's title and body.
struct NotificationText {
  std::string title;
  std::string text;
  friend bool operator==(const NotificationText&, const NotificationText&) = default;
};

// Previews on: the page's body; the title is the account's name, ": " and
// the page's title as one line that reads as it shows (text::visible_line),
// with one account as with several. The account's name always comes first,
// so no page title reads as another account's notification or as one of
// the program's own (those never begin with an account's name and ": ").
// Previews off: the generic text of a new message in the interface
// language, and the product name (with " — " and the account name when
// more than one account exists).
// The program's notice of a page's act (|generic_text| given, |title| the
// program's own words): the product name, " — ", the account's name, ": "
// and |title|, with |body|, or |generic_text| with previews off. No page's
// notification has that title (a page's never begins with the product
// name, and the product name alone or with the account's name has none of
// the page's text after it), so none passes for the program's notice.
// Any thread.
NotificationText compose_notification(bool previews, std::string_view ui_lang, std::size_t account_count,
                                      std::string_view account_name, std::string_view title, std::string_view body,
                                      std::string_view generic_text = {});

// Hands a notification to the desktop's notification service and logs
// "notify::show sent to the notification server (not shown yet)": the
// service answers later, and a notification it then fails to show is
// logged by the platform as a failure ("notify::show failed: ..."), as is
// one the platform cannot hand over at all.
// |on_click| runs on the main thread when the user clicks the notification,
// where the service offers that (a message's notification opens its chat);
// the clicks of account |account_id|'s notifications are kept apart from
// other accounts'. Main thread.
void send_native_notification(App& app, const std::string& title, const std::string& text,
                              std::function<void()> on_click, const std::string& account_id);

// A notification an account page causes: one it asks for, by whichever
// command, or the program's notice of what the page did (its download).
struct PageNotification {
  std::string title;
  std::string body;
  std::optional<NotificationRoute> route;  // where a click leads
  // Set for the program's notice of a page's act: what it says with
  // previews off (nothing the page chose). Such a notice is shown while the
  // user looks at the program too: it tells where a file went.
  std::string generic_text;
};

// The one door of every notification an account page causes, whichever
// command it used, the program's notices of the page's downloads included:
// refused with "locked" while the app is locked; else each notification is
// suppressed (with the policy line, answering null) when notifications or
// the account's own switch are off, focus mode runs, the shell window is in
// front (a page's message only), the caller is no account's page, or the
// account spent its allowance of notifications; the rest are composed as
// compose_notification does and shown. Main thread. |caller| is the label
// of the account's web view (the program's fact); |notes| come from the
// page: untrusted.
Result<nlohmann::json> show_page_notifications(App& app, const std::string& caller,
                                               const std::vector<PageNotification>& notes);

// The router's way to the door above for the notification plugin.
Router::PageNotify page_notifier(App& app);

// notify, notification_click, activate_notification_window.
void add_notification_commands(commands::CommandTable& table);

}  // namespace vb::notifications
