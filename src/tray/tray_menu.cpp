/*
 * Builds the tray menu and its texts purely from the values passed in, with no access to the
 * application, so equal inputs give equal results. The entry ids are the contract with
 * on_tray_menu_event, which receives them back when an entry is chosen.
 */
#include "tray/tray_menu.h"

#include <algorithm>

#include <fmt/format.h>

namespace vb::tray {

using platform::TrayMenuEntry;

// For "Work" with 3 unread and notifications off, the English label is "Work (3) · muted"; with 0
// unread the brackets are left out.
std::string account_label(std::string_view name, std::uint32_t unread, bool notifications_enabled, bool english) {
  std::string label = unread == 0 ? std::string(name) : fmt::format("{} ({})", name, unread);
  if (!notifications_enabled) label += english ? " \u00b7 muted" : " \u00b7 已静音";
  return label;
}

std::vector<TrayMenuEntry> build_menu(const MenuInputs& in) {
  const bool en = in.english;
  auto text = [en](const char* english, const char* chinese) { return std::string(en ? english : chinese); };

  std::vector<TrayMenuEntry> menu;
  // An indicator reports no click on the icon: this entry does what the
  // click would.
  menu.push_back(TrayMenuEntry::item(kShowId, en ? fmt::format("Show {}", in.product_name)
                                                 : fmt::format("显示 {}", in.product_name)));
  // Signed out, the menu ends here with just the show and quit entries.
  if (!in.signed_in) {
    menu.push_back(TrayMenuEntry::item(kQuitId, text("Quit", "退出")));
    return menu;
  }

  // Sorts a copy, as the input is const. The sort is stable, so accounts with equal order keep
  // their stored sequence.
  auto sorted = in.accounts;
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.order < b.order; });
  for (const auto& account : sorted) {
    const auto found = in.unread.find(account.id);
    // An account without an entry in the unread map counts as 0.
    const std::uint32_t count = found == in.unread.end() ? 0 : found->second;
    menu.push_back(TrayMenuEntry::item(std::string(kAccountPrefix) + account.id,
                                       account_label(account.name, count, account.notifications_enabled, en)));
  }

  menu.push_back(TrayMenuEntry::line());
  menu.push_back(TrayMenuEntry::item(kAccountsId, text("Accounts\u2026", "账号\u2026")));
  menu.push_back(TrayMenuEntry::item(kSettingsId, text("Settings", "设置")));
  menu.push_back(TrayMenuEntry::item(kReloadId, text("Reload", "重新加载")));
  menu.push_back(TrayMenuEntry::item(kCheckUpdateId, text("Check for updates", "检查更新")));
  menu.push_back(TrayMenuEntry::line());
  // Strictly greater: when the end equals the current second, focus is over and the two start
  // entries return. Only one of the two sets is offered at a time.
  if (in.focus_until_epoch_secs > in.now_epoch_secs) {
    menu.push_back(TrayMenuEntry::item(kFocusOffId, text("Resume notifications", "恢复通知")));
  } else {
    menu.push_back(TrayMenuEntry::item(kFocus30Id, text("Focus for 30 minutes", "专注 30 分钟")));
    menu.push_back(TrayMenuEntry::item(kFocus60Id, text("Focus for 1 hour", "专注 1 小时")));
  }
  if (in.lock_available) menu.push_back(TrayMenuEntry::item(kLockId, text("Lock now", "立即锁定")));
  menu.push_back(TrayMenuEntry::item(kQuitId, text("Quit", "退出")));
  return menu;
}

// Zero unread leaves just the product name; otherwise the count comes first, as in "5 unread — "
// followed by the name.
std::string unread_tooltip(std::uint32_t total, bool english, std::string_view product_name) {
  if (total == 0) return std::string(product_name);
  return english ? fmt::format("{} unread \u2014 {}", total, product_name)
                 : fmt::format("{} 条未读 \u2014 {}", total, product_name);
}

}  // namespace vb::tray
