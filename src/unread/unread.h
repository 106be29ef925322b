#pragma once
// Unread counts: what each account page reports, kept per account in the
// managed UnreadCounts, and their total shown in the tray. Also the other
// reports an account page makes about itself: the user's own profile name
// and the page zoom, both stored in the account's record.

#include <cstdint>
#include <optional>
#include <string_view>

#include "commands/command.h"

namespace vb {
class App;
}

namespace vb::unread {

// Reports above this count are stored as it.
inline constexpr std::uint32_t kMaxReportedUnread = 9999;

// The count of a title that begins "(<digits>)" or "(<digits>+)"; none for
// any other shape or a number beyond 32 bits. Any thread.
[[nodiscard]] std::optional<std::uint32_t> unread_from_title(std::string_view title);

// The count |set_unread| reads from a page title: the leading count; else 0
// unless the title names the service, then the first parenthesised count in
// it, else 0. Any thread.
[[nodiscard]] std::uint32_t unread_from_page_title(std::string_view title);

// Records |count| for the account of the web view |label| and shows the new
// total in the tray (then rebuilds the tray menu, which refreshes the tab
// bar). Only account web views count, and only while their account is in
// accounts.json: the popup, call windows and views of removed accounts are
// ignored, so no entry of theirs stays in the total. Main thread.
void store_unread_count(App& app, std::string_view label, std::uint32_t count);

// The sum of UnreadCounts (0 when it is not managed). Any thread.
[[nodiscard]] std::uint32_t unread_total(App& app);

// set_unread_count, set_unread, set_profile_name, set_page_zoom.
void add_page_report_commands(commands::CommandTable& table);

}  // namespace vb::unread
