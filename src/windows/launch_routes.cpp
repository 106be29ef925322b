/*
 * Turns launch arguments into queued chat openings and hands them to account pages once those have
 * loaded and the lock and sign-in gates are open. The parsing half decodes a route or converts a
 * deep link to a web URL; the queueing half keeps the result in Guarded state shared through the
 * App, where it waits for its page. A route reaches its page as a script, and each successful
 * handover is noted in RouteLeaves, which take_route_leave later spends when the page asks to come
 * forward. A closed gate leaves entries queued with no retry of its own, so deliver_held_chats
 * must run after an unlock or sign-in.
 */
#include "windows/launch_routes.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>

#include "core/json_file.h"
#include "core/log.h"
#include "core/text.h"
#include "framework/state.h"
#include "lib/app.h"
#include "lock/lock_state.h"
#include "membership/session.h"
#include "windows/account_web.h"
#include "windows/clock.h"
#include "windows/second_instance.h"
#include "windows/window_set.h"

namespace vb::windows {
namespace {

constexpr std::string_view kDeepLinkScheme = "whatsapp://";
constexpr std::size_t kMaxDeepLinkBytes = 2048;
constexpr std::size_t kMinPhoneDigits = 5;
constexpr std::size_t kMaxPhoneDigits = 15;
// Keep these in lower case: deep_link_to_web_url lower-cases a segment's key before looking it up
// here, so an entry with a capital would never match.
constexpr std::array<std::string_view, 4> kKeptQueryKeys = {"phone", "text", "type", "body"};
// Routes handed over whose leave is not taken yet: more than a burst of
// clicks on notifications never waits at once.
constexpr std::size_t kMaxRouteLeaves = 32;

// The routes handed to account pages, each as the page's label and the
// window clock's monotonic time of the handing over; oldest first.
struct RouteLeaves {
  std::vector<std::pair<std::string, std::uint64_t>> handed;
};

// Creates the list on first use, unlike the pending queues below, which are only looked up and
// must already be managed.
std::shared_ptr<Guarded<RouteLeaves>> route_leaves(App& app) {
  return app.states().get_or_manage_new<Guarded<RouteLeaves>>();
}

void leave_route_handed(App& app, const std::string& label) {
  const auto now = window_clock(app).monotonic_ms();
  (void)route_leaves(app)->with([&](RouteLeaves& r) {
    // Room is made before the append, so the list never exceeds 32 entries. The page whose
    // handover was oldest loses its leave.
    if (r.handed.size() >= kMaxRouteLeaves) r.handed.erase(r.handed.begin());
    r.handed.emplace_back(label, now);
  });
}

int hex_value(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// "%XX" becomes that byte; every other byte (a plus sign included) stays.
// None for a "%" without two hexadecimal digits after it.
std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Both digits must lie inside the text: for "%4" at i = 0 the test is 2 >= 2 and fails the
    // decode, while "%41" gives 2 >= 3 and goes on.
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = hex_value(s[i + 1]);
    const int lo = hex_value(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For "%7B", hi is 7 and lo is 11, so the byte is 7 * 16 + 11 = 123, an opening brace.
    out.push_back(static_cast<char>(hi * 16 + lo));
    // Steps over the two digits, so decoded output is not scanned again: "%2541" becomes "%41",
    // not "A".
    i += 2;
  }
  return out;
}

std::optional<std::pair<std::string, NotificationRoute>> read_route_argument(std::string_view arg) {
  // The prefix is matched with its exact case, unlike the deep link scheme.
  if (!arg.starts_with(kRouteArgumentPrefix)) return std::nullopt;
  auto decoded = percent_decode(arg.substr(kRouteArgumentPrefix.size()));
  // The UTF-8 check has to follow the decoding, because escapes can produce bytes that the
  // argument itself did not contain.
  if (!decoded || !text::is_valid_utf8(*decoded)) return std::nullopt;
  auto payload = json_file::read_record<RoutePayload>(*decoded);
  if (!payload) return std::nullopt;
  return std::pair{std::move(payload->a),
                   NotificationRoute{std::move(payload->t), std::move(payload->c), std::move(payload->m),
                                     std::move(payload->x)}};
}

// The script that hands |route| to the page of account |account_id|: the
// page opens the chat, then (opened or not) asks to bring its own account
// forward, which the native side grants only to that account's page.
std::string route_script(const std::string& account_id, const NotificationRoute& route) {
  nlohmann::ordered_json target;
  target["chatTitle"] = route.chat_title;
  target["chatId"] = route.chat_id;
  target["messageId"] = route.message_id;
  target["messageText"] = route.message_text;
  // The route's texts come from the command line, so they enter the script only as a literal;
  // pasted in raw, a quote in a chat title would end the string and change the script.
  const std::string route_json = js_literal(target);
  // A missing page function or a rejected promise counts as "not opened", and the second step
  // still runs. That step prefers the public invoke function, falls back to the internal one, and
  // ends quietly when the page has neither.
  return "(function(){"
         "var open=Promise.resolve(window.__ombrelinOpenNotificationTarget?"
         "window.__ombrelinOpenNotificationTarget(" +
         route_json +
         "):false).catch(function(){return false;});"
         "open.then(function(){"
         "var pub=window.__VELLUM__&&window.__VELLUM__.core;"
         "var invoke=pub&&typeof pub.invoke==='function'?pub.invoke:"
         "(window.__VELLUM_INTERNALS__&&typeof window.__VELLUM_INTERNALS__.invoke==='function'?"
         "window.__VELLUM_INTERNALS__.invoke:null);"
         "if(!invoke)return;"
         "try{Promise.resolve(invoke('activate_notification_window',{accountId:" +
         js_string_literal(account_id) +
         "})).catch(function(){});}catch(e){}"
         "});"
         "})();";
}

}  // namespace

std::optional<std::pair<std::string, NotificationRoute>> parse_route_argument(const std::vector<std::string>& args) {
  // An argument that fails to parse does not end the search, so the program path or a damaged
  // route may stand before a valid one.
  for (const auto& arg : args)
    if (auto route = read_route_argument(arg)) return route;
  return std::nullopt;
}

std::optional<std::string> find_deep_link_argument(const std::vector<std::string>& args) {
  // An argument shorter than the scheme is compared whole and simply differs, so no length check
  // is needed.
  for (const auto& arg : args)
    if (text::ascii_lower(arg.substr(0, kDeepLinkScheme.size())) == kDeepLinkScheme) return arg;
  return std::nullopt;
}

std::optional<std::string> deep_link_to_web_url(const config::ServiceConfig& services, std::string_view link) {
  // The scheme is 11 bytes, so a link needs at least 12; the upper limit counts the whole link,
  // scheme included.
  if (link.size() < kDeepLinkScheme.size() + 1 || link.size() > kMaxDeepLinkBytes) return std::nullopt;
  // URL schemes are case-insensitive.
  if (text::ascii_lower(link.substr(0, kDeepLinkScheme.size())) != kDeepLinkScheme) return std::nullopt;
  const std::string_view rest = link.substr(kDeepLinkScheme.size());
  const auto mark = rest.find('?');
  std::string_view path = rest.substr(0, mark);
  const std::string_view query = mark == std::string_view::npos ? std::string_view() : rest.substr(mark + 1);
  if (path.ends_with('/')) path.remove_suffix(1);
  if (text::ascii_lower(path) != "send") return std::nullopt;

  std::string url = services.messaging_origin + "/send";
  bool first = true;
  std::size_t start = 0;
  // For the query "phone=12345&x=1&text=hi", the segments start at 0, 12 and 16; x is left out and
  // the URL ends in "/send?phone=12345&text=hi". An empty query gives one empty segment, and the
  // URL stays without a question mark.
  while (start <= query.size()) {
    const auto end = std::min(query.find('&', start), query.size());
    const std::string_view segment = query.substr(start, end - start);
    start = end + 1;
    if (segment.empty()) continue;
    const std::string key = text::ascii_lower(segment.substr(0, segment.find('=')));
    if (std::find(kKeptQueryKeys.begin(), kKeptQueryKeys.end(), key) == kKeptQueryKeys.end()) continue;
    url.push_back(first ? '?' : '&');
    // The segment is copied without decoding or re-encoding, so its escapes reach the web page
    // unchanged; only the key's lower-case copy is used for the lookup.
    url.append(segment);
    first = false;
  }
  return url;
}

// "+1 (23) 4-5" yields "12345", while "1+2345" yields none, because a plus sign counts only before
// the first digit.
std::optional<std::string> phone_link_digits(std::string_view phone) {
  std::string digits;
  bool plus_seen = false;
  for (const char ch : phone) {
    if (ch >= '0' && ch <= '9') {
      digits.push_back(ch);
    } else if (ch == '+' && !plus_seen && digits.empty()) {
      plus_seen = true;
    } else if (std::string_view(" \t\n\r\f\v-.()").find(ch) == std::string_view::npos) {
      return std::nullopt;
    }
  }
  if (digits.size() < kMinPhoneDigits || digits.size() > kMaxPhoneDigits) return std::nullopt;
  return digits;
}

void queue_pending_navigation(App& app, std::string url, std::string label) {
  // Without a managed queue the URL is dropped silently.
  auto pending = app.states().try_get<Guarded<PendingNavigations>>();
  if (!pending) return;
  (void)pending->with([&](PendingNavigations& p) {
    while (p.entries.size() >= kMaxPendingNavigations) p.entries.pop_front();
    p.entries.push_back({std::move(url), std::move(label)});
  });
}

std::vector<std::string> take_pending_navigations(App& app, const std::string& label) {
  std::vector<std::string> taken;
  auto pending = app.states().try_get<Guarded<PendingNavigations>>();
  if (!pending) return taken;
  std::string active;
  if (auto state = app.states().try_get<Guarded<ActiveAccountLabel>>()) active = state->get().label;
  // Settled before the queue is locked, so the host is not called while that lock is held.
  const bool takes_unaddressed = active == label || !app.host().has_webview(active);
  (void)pending->with([&](PendingNavigations& p) {
    std::erase_if(p.entries, [&](PendingNavigation& e) {
      if (e.label != label && !(e.label.empty() && takes_unaddressed)) return false;
      // Moving the URL out is fine here because returning true removes the entry; URLs come out in
      // the order they were queued.
      taken.push_back(std::move(e.url));
      return true;
    });
  });
  return taken;
}

bool account_page_loaded(App& app, const std::string& label) {
  auto loaded = app.states().try_get<Guarded<LoadedWindows>>();
  // Missing state, or a guarded call that gives no value, counts as not loaded, so callers leave
  // the entry queued.
  return loaded && loaded->with([&](LoadedWindows& w) { return w.labels.contains(label); }).value_or(false);
}

void queue_notification_route(App& app, const std::string& account_id, NotificationRoute route) {
  if (auto pending = app.states().try_get<Guarded<PendingNotificationRoutes>>()) {
    (void)pending->with(
        [&](PendingNotificationRoutes& p) { p.routes.emplace_back(account_id, std::move(route)); });
  }
  const std::string label = account_label(account_id);
  if (!account_page_loaded(app, label)) return;  // the page-load delivery hands it over
  // Brings the account forward through the lock and sign-in gates: while
  // locked the lock window shows instead, and without a session the
  // sign-in window (a second launch must not uncover the chats).
  show_window_by_label(app, label);
  // The gates are checked again inside; if one is closed, the route just queued stays where it is.
  route_notification_to_chat(app, label);
}

bool take_route_leave(App& app, const std::string& label) {
  const auto now = window_clock(app).monotonic_ms();
  const auto span = static_cast<std::uint64_t>(kRouteActivation.count());
  return route_leaves(app)
      ->with([&](RouteLeaves& r) {
        // Expired leaves of every page go first. One handed over at 5,000 ms still counts at
        // 25,000 (a difference of 20,000) and is gone at 25,001.
        std::erase_if(r.handed, [&](const auto& h) { return now - h.second > span; });
        const auto it = std::find_if(r.handed.begin(), r.handed.end(), [&](const auto& h) { return h.first == label; });
        if (it == r.handed.end()) return false;
        // Spends a single entry, the oldest for this page, so two routes handed over allow two
        // activations.
        r.handed.erase(it);
        return true;
      })
      .value_or(false);
}

bool chats_may_open(App& app) { return is_app_unlocked(app) && membership::has_cloud_session(app); }

void deliver_held_chats(App& app) {
  // This check also covers the deep links: take_pending_navigations tests no gate itself and would
  // empty the queue.
  if (!chats_may_open(app)) return;
  std::vector<std::string> labels;
  // The labels are copied so that the delivery below runs without holding the LoadedWindows lock.
  if (auto loaded = app.states().try_get<Guarded<LoadedWindows>>())
    labels = loaded->with([](LoadedWindows& w) { return std::vector<std::string>(w.labels.begin(), w.labels.end()); })
                 .value_or(std::vector<std::string>());
  for (const auto& label : labels) {
    route_notification_to_chat(app, label);
    if (auto urls = take_pending_navigations(app, label); !urls.empty()) open_chat_by_phone(app, label, urls);
  }
}

void route_notification_to_chat(App& app, const std::string& label) {
  // Locked or signed out, no page opens a chat behind the gate: the routes
  // stay queued until deliver_held_chats runs.
  if (!chats_may_open(app)) return;
  std::vector<std::pair<std::string, NotificationRoute>> taken;
  if (auto pending = app.states().try_get<Guarded<PendingNotificationRoutes>>()) {
    (void)pending->with([&](PendingNotificationRoutes& p) {
      auto& routes = p.routes;
      std::size_t i = 0;
      while (i < routes.size()) {
        if (account_label(routes[i].first) != label) {
          ++i;
          continue;
        }
        // Taken out by moving the last entry into its place; the same
        // position is examined again.
        taken.push_back(std::move(routes[i]));
        // Skipped for the last entry, which would otherwise be moved onto itself. From A1, B1, A2,
        // A3, label A takes A1, A3, A2 and leaves B1, so the queue's order is not kept.
        if (i + 1 != routes.size()) routes[i] = std::move(routes.back());
        routes.pop_back();
      }
    });
  }
  auto& host = app.host();
  // Runs after the queue's lock is released, since the steps here call into the host and may show
  // windows.
  for (const auto& [account_id, route] : taken) {
    const std::string target = account_label(account_id);
    if (!host.has_webview(target)) continue;  // the account was closed: dropped
    if (auto s = host.eval(target, route_script(account_id, route)); !s) {
      log::write_log_line("native toast chat routing failed: " + s.error().message);
      show_window_by_label(app, target);
    } else {
      // Noted only when the script was accepted; after a failure the account has already been
      // shown, so the page needs no leave.
      leave_route_handed(app, target);
    }
  }
}

void queue_cold_start_arguments(App& app, const std::vector<std::string>& args) {
  if (auto route = parse_route_argument(args)) {
    log::write_log_line("cold-start: toast route payload for account " + route->first);
    queue_notification_route(app, route->first, std::move(route->second));
  }
  // Only the first deep link is tried: if it cannot be converted, later ones are not looked at.
  if (auto link = find_deep_link_argument(args)) {
    // No page has loaded yet: the URL waits for the first account page.
    if (auto url = deep_link_to_web_url(app.services(), *link)) {
      log::write_log_line("cold-start: whatsapp:// deep link queued");
      // Passing no label leaves the URL unaddressed, so take_pending_navigations can give it to
      // the active account's page.
      queue_pending_navigation(app, std::move(*url));
    } else {
      log::write_log_line("cold-start: whatsapp:// deep link not convertible");
    }
  }
}

}  // namespace vb::windows
