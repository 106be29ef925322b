#pragma once
// The tray's menu and unread texts as plain values: what the tray shows for
// a given set of accounts, unread counts, settings and lock record. Nothing
// here touches the host; tray.h puts the result on screen. Any thread.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/accounts_file.h"
#include "platform/host.h"

namespace vb::tray {

inline constexpr const char* kTrayId = "main-tray";

// Menu entry ids.
inline constexpr std::string_view kAccountPrefix = "acct:";
inline constexpr const char* kShowId = "show";
inline constexpr const char* kAccountsId = "accounts";
inline constexpr const char* kSettingsId = "settings";
inline constexpr const char* kReloadId = "reload";
inline constexpr const char* kCheckUpdateId = "check-update";
inline constexpr const char* kFocusOffId = "focus:off";
inline constexpr const char* kFocus30Id = "focus:30";
inline constexpr const char* kFocus60Id = "focus:60";
inline constexpr const char* kLockId = "lock";
inline constexpr const char* kQuitId = "quit";

// Everything one menu is built from.
struct MenuInputs {
  bool english = false;
  std::string product_name = "Vellumbrook";
  std::uint64_t focus_until_epoch_secs = 0;
  std::uint64_t now_epoch_secs = 0;
  std::vector<accounts::Account> accounts;  // in file order
  std::map<std::string, std::uint32_t> unread;  // account id → count
  bool lock_available = false;  // the app lock is on (enabled, with a hash)
  bool signed_in = false;       // a cloud session exists
};

// "Work", "Work (12)", "Work (12) · muted" / "Work (12) · 已静音".
std::string account_label(std::string_view name, std::uint32_t unread, bool notifications_enabled, bool english);

// The whole menu: "Show <product>", the accounts by order (stable), a
// separator, Accounts…, Settings, Reload, Check for updates, a separator,
// the focus entries, Lock now when available, Quit. Signed out only
// "Show <product>" (the sign-in window) and Quit: every other entry would
// only bring up the sign-in window.
std::vector<platform::TrayMenuEntry> build_menu(const MenuInputs& in);

// The tray tooltip for an unread total: "12 unread — Vellumbrook" /
// "12 条未读 — Vellumbrook", the product name alone for 0.
std::string unread_tooltip(std::uint32_t total, bool english, std::string_view product_name);

}  // namespace vb::tray
