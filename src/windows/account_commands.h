#pragma once
// The accounts as the settings window and the tab bar manage them: add,
// rename, remove, list, mute, show the browser fingerprint, a test
// notification, the settings window at a panel; and the account proxy
// commands (test a proxy's exit, set an account's proxy). Each command loads
// accounts.json afresh and saves the whole file before it touches windows or
// the tray, so the file stays the record of truth when a later step fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/account_name.h"
#include "accounts/accounts_file.h"
#include "core/result.h"
#include "platform/host.h"

namespace vb {
class App;
namespace commands {
class CommandTable;
}
}  // namespace vb

namespace vb::windows {

// The refusals of the account commands, in the words the pages receive; the
// settings window words each again in its own language (settings-ui/refusals.js).
// A text ending in ": " is followed by a detail the page shows as it comes.
inline constexpr const char* kLastAccount = "cannot remove the last account";
inline constexpr const char* kUnknownAccount = "unknown account: ";
inline constexpr const char* kWindowSystemGone = "the window system is gone";
inline constexpr const char* kSettingsOnUserClick = "the settings window opens only on the user's click";

// The name rules are the accounts' own (the same for a name the user types
// and a profile name a page reports).
using accounts::kNameControl;
using accounts::kNameEmpty;
using accounts::kNameTooLong;
using accounts::validate_account_name;

// Appends a new account named |name| (already valid) to |file| and answers
// it: id "acct-<n>" from next_seq, stepping past ids the file already has;
// order one above the highest; its own data store, device id and
// fingerprint. next_seq moves past the id taken.
accounts::Account new_account_record(accounts::AccountsFile& file, std::string name);

// Takes the first account with |id| out of |file|: kLastAccount when the
// file holds one account or none, "unknown account: <id>" when none has it.
[[nodiscard]] Result<accounts::Account> remove_account_record(accounts::AccountsFile& file, std::string_view id);

// One account as the settings window lists it.
struct AccountSummary {
  std::string id;
  std::string name;
  std::uint32_t order = 0;
  std::uint32_t unread = 0;
  bool open = false;
  bool notifications_enabled = true;
  std::optional<accounts::ProxyEndpoint> proxy;
};

// The page form: keys in the order above; the proxy in page_form (never its
// password).
platform::Reply summary_to_json(const AccountSummary& summary);

// Every account, sorted by order (stable: equal orders keep file order),
// with its unread count and whether its view is open. Main thread.
std::vector<AccountSummary> list_accounts_sorted(App& app);
const AccountSummary* find_account(const std::vector<AccountSummary>& rows, std::string_view id);

void add_account_commands(commands::CommandTable& table);

}  // namespace vb::windows
