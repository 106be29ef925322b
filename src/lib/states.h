#pragma once
// The managed states every window handler and command shares. Each is
// created once at start-up, lives until the process ends, and sits behind its
// own mutex (Guarded<T> in the state registry).

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vb {

// Account id (the web view's label without "wa-") → unread count.
struct UnreadCounts {
  std::map<std::string, std::uint32_t> by_account;
};

// The label of the account web view shown in the shell window.
struct ActiveAccountLabel {
  std::string label = "wa-default";
};

// Account web-view labels whose page has finished loading; a view that starts
// loading again, or is built anew, leaves the set until its page has loaded.
struct LoadedWindows {
  std::set<std::string> labels;
};

// The windows account pages opened (the content popup "wa-content", the
// call windows "wa-call-<n>"), by web-view label, each with the label of
// the account page it was built for: whose profile it carries, and whose
// allowances and log lines its page spends. A window that is gone may stay
// listed until its account's windows are closed; the popup built anew for
// another account changes hands.
struct PopupOwners {
  std::map<std::string, std::string> account_page_by_label;
};

// Where a notification leads.
struct NotificationRoute {
  std::string chat_title;
  std::string chat_id;
  std::string message_id;
  std::string message_text;
  friend bool operator==(const NotificationRoute&, const NotificationRoute&) = default;
};

// (account id, route) pairs waiting for an account page to load.
struct PendingNotificationRoutes {
  std::vector<std::pair<std::string, NotificationRoute>> routes;
};

// A web URL converted from a deep link and the account web view it is for:
// the one that was active when the link came (empty: whichever account is
// active when a page has loaded, as at a cold start).
struct PendingNavigation {
  std::string url;
  std::string label;
  bool operator==(const PendingNavigation&) const = default;
};

// Deep links waiting for their account page, oldest first (at most 8 kept).
struct PendingNavigations {
  std::deque<PendingNavigation> entries;
};

}  // namespace vb
