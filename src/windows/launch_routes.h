#pragma once
// What a launch of the program may carry on its command line for an account
// page: a notification route (which chat a clicked notification leads to)
// and a whatsapp:// deep link (a chat to open by phone number). Both arrive
// before the page that must show them has loaded, so they are queued
// (PendingNotificationRoutes, PendingNavigations) and delivered when an
// account page finishes loading, or at once when it already has.
//
// Command-line arguments are untrusted: anything on the machine can start
// the program with any arguments.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "config/services.h"
#include "core/json_read.h"
#include "lib/states.h"

namespace vb {
class App;
}

namespace vb::windows {

// A route argument is this prefix followed by the percent-encoded JSON text
// of a RoutePayload.
inline constexpr std::string_view kRouteArgumentPrefix = "ombrelin:route?";

// What a route argument carries, under one-letter keys, each optional
// (missing: empty). Written as an object or as an array in key order.
struct RoutePayload {
  std::string a;  // account id
  std::string t;  // chat title
  std::string c;  // chat id
  std::string m;  // message id
  std::string x;  // message text

  static constexpr bool json_array_form = true;
  static constexpr auto json_fields = std::make_tuple(
      json_read::field("a", &RoutePayload::a, true), json_read::field("t", &RoutePayload::t, true),
      json_read::field("c", &RoutePayload::c, true), json_read::field("m", &RoutePayload::m, true),
      json_read::field("x", &RoutePayload::x, true));
};

// The digits of a deep link's phone number: 5 to 15 of them (the longest
// number the international numbering plan allows) once blanks, dashes,
// dots, brackets and one leading "+" are removed. None for anything else,
// which names no number.
[[nodiscard]] std::optional<std::string> phone_link_digits(std::string_view phone);

// At most this many converted deep links wait; a newer one pushes out the
// oldest.
inline constexpr std::size_t kMaxPendingNavigations = 8;

// How long after the program handed a route to an account page that page
// may bring its account forward as the route's last step
// (activate_notification_window): time for a page that looks for the chat
// while its chat list fills, and no more.
inline constexpr std::chrono::milliseconds kRouteActivation{20'000};

// --- any thread ---

// The account id and route of the first valid route argument of |args|;
// invalid ones (bad escape, bad UTF-8, bad JSON, a field given twice, a
// value that is not a string, trailing text) are skipped silently.
[[nodiscard]] std::optional<std::pair<std::string, NotificationRoute>> parse_route_argument(
    const std::vector<std::string>& args);

// The first argument whose ASCII-lower-case form begins "whatsapp://",
// unchanged.
[[nodiscard]] std::optional<std::string> find_deep_link_argument(const std::vector<std::string>& args);

// The messaging service's web send page for a whatsapp://send link (scheme,
// path and query names in any case): the web origin + "/send" and the
// link's phone, text, type and body query segments exactly as they stood.
// None for any other link or for a link of more than 2048 bytes.
[[nodiscard]] std::optional<std::string> deep_link_to_web_url(const config::ServiceConfig& services,
                                                              std::string_view link);

// Appends |url| for the account web view |label| (empty: the account active
// when a page has loaded) to PendingNavigations, dropping the oldest beyond
// kMaxPendingNavigations.
void queue_pending_navigation(App& app, std::string url, std::string label = {});

// Takes out of PendingNavigations the URLs due to the account web view
// |label| that has just loaded: its own, and the unaddressed ones when it is
// the active account's view or the active account has no view.
[[nodiscard]] std::vector<std::string> take_pending_navigations(App& app, const std::string& label);

// Whether the page of the account web view |label| has finished loading
// (LoadedWindows).
[[nodiscard]] bool account_page_loaded(App& app, const std::string& label);

// --- main thread ---

// Queues |route| for account |account_id|; when that account's page has
// loaded already, brings the account forward and delivers its queued routes
// at once.
void queue_notification_route(App& app, const std::string& account_id, NotificationRoute route);

// Takes every queued route of the account web view |label| out of the queue
// and hands each to its page, which opens the chat and then asks for the
// account to be brought forward. Nothing is taken while chats_may_open is
// false. A route whose web view is gone is dropped;
// a route that cannot be handed over is logged and the account is brought
// forward all the same.
void route_notification_to_chat(App& app, const std::string& label);

// Takes the leave a route handed to the page of account web view |label|
// gave that page to bring its account forward (the route's last step): true
// for a route handed over within the last kRouteActivation whose leave was
// not taken yet, each route once. Routes handed to another page give none.
[[nodiscard]] bool take_route_leave(App& app, const std::string& label);

// Whether a page may open a chat now: the app is unlocked and a cloud
// session exists. Otherwise routes and deep links stay queued.
[[nodiscard]] bool chats_may_open(App& app);

// Delivers what was held while the app was locked or signed out: the queued
// routes and deep links of every account page that has loaded. Call after an
// unlock or a sign-in; does nothing while a gate is still closed.
void deliver_held_chats(App& app);

// The route and the deep link given on the command line of the first launch
// (program path first); both are queued, as no account page has loaded yet.
void queue_cold_start_arguments(App& app, const std::vector<std::string>& args);

}  // namespace vb::windows
