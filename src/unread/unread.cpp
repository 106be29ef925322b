/*
 * Turns what account pages report into stored state and into what the desktop shows. Both count
 * commands end in store_unread_count, which updates the shared UnreadCounts and then passes the
 * new total to the tray hooks. The name and zoom commands write the account's record through
 * update_accounts, whose callback looks the account up again and answers whether anything changed.
 * The label of the calling web view decides whose data is touched; the arguments carry no account
 * id.
 */
#include "unread/unread.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "accounts/account_name.h"
#include "accounts/accounts_file.h"
#include "core/log.h"
#include "core/text.h"
#include "core/unseen.h"
#include "framework/state.h"
#include "lib/app.h"
#include "lib/labels.h"
#include "lib/states.h"
#include "lock/lock_state.h"
#include "windows/account_views.h"
#include "windows/window_set.h"

namespace vb::unread {
namespace {

using commands::Call;
using commands::sync_command;
using json = nlohmann::json;
namespace rules = commands::rules;

// Smallest zoom difference that is written to the record: with 1.0 stored, a report of 1.0005 is
// applied to the view but not saved.
constexpr double kZoomPersistThreshold = 0.001;

struct SetUnreadCountArgs {
  std::uint32_t count = 0;
  static constexpr auto json_fields = std::make_tuple(json_read::field("count", &SetUnreadCountArgs::count));
};

struct SetUnreadArgs {
  std::string title;
  static constexpr auto json_fields = std::make_tuple(json_read::field("title", &SetUnreadArgs::title));
};

struct SetProfileNameArgs {
  std::string name;
  static constexpr auto json_fields = std::make_tuple(json_read::field("name", &SetProfileNameArgs::name));
};

struct SetPageZoomArgs {
  double zoom = 1.0;
  static constexpr auto json_fields = std::make_tuple(json_read::field("zoom", &SetPageZoomArgs::zoom));
};

// Loads the accounts on each call, so that a page still running after its account was removed is
// noticed at its next report.
bool account_exists(App& app, std::string_view id) {
  const auto file = accounts::load_accounts(app);
  return std::ranges::any_of(file.accounts, [&](const accounts::Account& a) { return a.id == id; });
}

Result<json> set_unread_count(Call& call, SetUnreadCountArgs& args) {
  store_unread_count(call.app, call.caller.webview_label, std::min(args.count, kMaxReportedUnread));
  return nullptr;
}

Result<json> set_unread(Call& call, SetUnreadArgs& args) {
  store_unread_count(call.app, call.caller.webview_label, unread_from_page_title(args.title));
  return nullptr;
}

// Main thread. |args| come from an account page: untrusted. Refused with
// "locked" while the program is locked: nothing a page says changes what
// the desktop shows behind the lock (the page reports the name again once
// it is unlocked). The name is stored as one line that reads as it shows.
Result<json> set_profile_name(Call& call, SetProfileNameArgs& args) {
  if (auto s = ensure_unlocked(call.app); !s) return fail(s.error());
  auto checked = accounts::validate_account_name(args.name);
  if (!checked) return fail(checked.error());
  // Validated a second time because visible_line may change the text: a name that passed as sent
  // can break the rules once reduced to one visible line.
  auto name = accounts::validate_account_name(text::visible_line(*checked));
  if (!name) return fail(name.error());
  const std::string id(account_id_of_label(call.caller.webview_label));
  // Under the file's lock, so that a change another writer makes meanwhile
  // (a proxy set in the settings window) is not written over.
  std::optional<accounts::Account> stored;
  auto saved = accounts::update_accounts(call.app, [&](accounts::AccountsFile& file) -> Result<bool> {
    auto it = std::ranges::find_if(file.accounts, [&](const accounts::Account& a) { return a.id == id; });
    // The account was removed while its page still ran: nothing to store,
    // and nothing for the page to act on.
    if (it == file.accounts.end() || (it->profile_name && *it->profile_name == *name)) return false;
    it->profile_name = *name;
    // This copy is what the shell title is made from below. It stays empty when the callback
    // stored nothing, and the command then ends before any display work.
    stored = *it;
    return true;
  });
  if (!saved) return fail(saved.error());
  if (!stored) return nullptr;

  auto& host = call.app.host();
  const std::string shell(kShellLabel);
  const auto active = call.app.states().try_get<Guarded<ActiveAccountLabel>>();
  // Only the active account's name belongs in the shell title; a new name of another account goes
  // to the tabs alone.
  if (active && active->get().label == call.caller.webview_label && host.has_window(shell)) {
    static_cast<void>(
        host.set_window_title(shell, windows::format_shell_title(call.app, windows::account_title_text(*stored))));
    windows::refresh_shell_title(call.app);
  }
  windows::refresh_account_tabs(call.app);
  return nullptr;
}

Result<json> set_page_zoom(Call& call, SetPageZoomArgs& args) {
  const double zoom = windows::clamp_zoom(args.zoom);
  const std::string& label = call.caller.webview_label;
  // The view comes first: when it refuses the zoom, the command fails and the record keeps its old
  // value.
  if (auto applied = call.app.host().set_webview_zoom(label, zoom); !applied)
    return fail(Errc::unavailable, "set_zoom failed: " + applied.error().message);
  const std::string id(account_id_of_label(label));
  // The callback returns false both for an unchanged zoom and for a missing account; this flag
  // tells them apart for the log line.
  bool known = true;
  static_cast<void>(accounts::update_accounts(call.app, [&](accounts::AccountsFile& file) -> Result<bool> {
    auto it = std::ranges::find_if(file.accounts, [&](const accounts::Account& a) { return a.id == id; });
    if (it == file.accounts.end()) {
      known = false;
      return false;
    }
    if (std::abs(it->zoom - zoom) < kZoomPersistThreshold) return false;
    it->zoom = zoom;
    return true;
  }));
  if (!known) log::write_log_line(fmt::format("persist zoom {}: unknown account: {}", id, id));
  return nullptr;
}

}  // namespace

// Reads from the front with i as the cursor: "(12+) Chats" gives the digits "12", steps over the
// plus, finds the closing parenthesis and returns 12. "()" has no digits and "(12" has no end, so
// both give none.
std::optional<std::uint32_t> unread_from_title(std::string_view title) {
  if (title.empty() || title.front() != '(') return std::nullopt;
  std::size_t i = 1;
  while (i < title.size() && title[i] >= '0' && title[i] <= '9') ++i;
  if (i == 1 || i >= title.size()) return std::nullopt;
  const auto digits = title.substr(1, i - 1);
  if (title[i] == '+') ++i;
  // The bounds are tested again because the step over "+" may have reached the end, as in "(12+".
  if (i >= title.size() || title[i] != ')') return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // "(4294967296)" is one past 32 bits: from_chars reports it as out of range, and the title gives
  // none rather than a wrapped count.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::uint32_t unread_from_page_title(std::string_view raw) {
  const auto title = text::trim(raw);
  if (auto n = unread_from_title(title)) return *n;
  if (text::ascii_lower(title).find("whatsapp") == std::string::npos) return 0;
  // Tries each "(" in turn: in "WhatsApp (beta) (3)" the first holds no digits and is passed over,
  // the second gives 3.
  for (std::size_t at = title.find('('); at != std::string_view::npos; at = title.find('(', at + 1)) {
    if (auto n = unread_from_title(title.substr(at))) return *n;
  }
  return 0;
}

void store_unread_count(App& app, std::string_view label, std::uint32_t count) {
  if (!is_account_window_label(label)) return;
  const std::string id(account_id_of_label(label));
  if (!account_exists(app, id)) return;
  auto counts = app.states().try_get<Guarded<UnreadCounts>>();
  if (!counts) return;
  std::uint32_t before = 0;
  // A page reports its count again and again (each title change, each
  // pass): the same count changes nothing, and shows nothing anew.
  auto total = counts->with([&](UnreadCounts& c) -> std::optional<std::uint32_t> {
    // A first report of 0 is not taken as a repeat: the account is not in the map yet, so it is
    // stored and shown.
    if (const auto it = c.by_account.find(id); it != c.by_account.end() && it->second == count) return std::nullopt;
    for (const auto& [_, n] : c.by_account) before += n;  // wraps, as the tray expects
    c.by_account[id] = count;
    std::uint32_t sum = 0;
    for (const auto& [_, n] : c.by_account) sum += n;
    return sum;
  });
  // Two layers: the outer one is the answer of with itself, the inner one is empty when the count
  // was a repeat.
  if (!total || !*total) return;
  const std::uint32_t now = **total;
  // The totals are equal here only when an account's first report is 0: it enters the map without
  // changing the sum, and no line is logged.
  if (now != before) log::write_log_line(fmt::format("unread: total {}", now));
  // Called after with has returned, not inside its callback, because a menu rebuild reads the
  // unread counts itself.
  if (app.hooks().set_tray_unread) app.hooks().set_tray_unread(app, now);
  if (app.hooks().rebuild_tray_menu) {
    app.hooks().rebuild_tray_menu(app);
  } else {
    windows::refresh_account_tabs(app);
  }
}

std::uint32_t unread_total(App& app) {
  auto counts = app.states().try_get<Guarded<UnreadCounts>>();
  if (!counts) return 0;
  std::uint32_t sum = 0;
  for (const auto& [_, n] : counts->get().by_account) sum += n;
  return sum;
}

// The count commands can use rules::any because store_unread_count drops labels that belong to no
// account. The name and zoom commands act on the caller's label directly, so they are registered
// under the account window rule.
void add_page_report_commands(commands::CommandTable& table) {
  table.add(sync_command<SetUnreadCountArgs>("set_unread_count", rules::any, set_unread_count));
  table.add(sync_command<SetUnreadArgs>("set_unread", rules::any, set_unread));
  table.add(sync_command<SetProfileNameArgs>("set_profile_name", rules::account_window, set_profile_name));
  table.add(sync_command<SetPageZoomArgs>("set_page_zoom", rules::account_window, set_page_zoom));
}

}  // namespace vb::unread
