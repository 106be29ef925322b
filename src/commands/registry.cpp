#include "commands/registry.h"

#include "ai/commands.h"
#include "applock/commands.h"
#include "commands/core_commands.h"
#include "contacts/backup_channel.h"
#include "fx/commands.h"
#include "lib/load_problems.h"
#include "membership/commands.h"
#include "membership/inline_button.h"
#include "membership/sync_relay.h"
#include "membership/unsynced.h"
#include "notifications/notifications.h"
#include "settings/settings_commands.h"
#include "translate/translate_commands.h"
#include "unread/unread.h"
#include "updates/update_commands.h"
#include "windows/account_commands.h"
#include "windows/account_tabs.h"
#include "windows/navigation.h"
#include "windows/page_features.h"
#include "windows/second_instance.h"

namespace vb::commands {

CommandTable build_command_table() {
  CommandTable table;
  add_core_commands(table);
  notifications::add_notification_commands(table);
  unread::add_page_report_commands(table);
  settings::add_settings_commands(table);
  membership::add_membership_commands(table);
  membership::add_sync_relay_commands(table);
  membership::add_unsynced_commands(table);
  windows::add_navigation_commands(table);
  windows::add_account_tab_commands(table);
  windows::add_account_commands(table);
  windows::add_page_feature_commands(table);
  windows::add_second_instance_commands(table);
  translate::add_translate_commands(table);
  ai::add_ai_commands(table);
  fx::add_fx_commands(table);
  updates::add_update_commands(table);
  applock::add_app_lock_commands(table);
  membership::add_inline_button_commands(table);
  contacts::add_contacts_backup_commands(table);
  add_file_notice_commands(table);
  return table;
}

}  // namespace vb::commands
