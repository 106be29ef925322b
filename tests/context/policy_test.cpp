/*
 * Checks which commands each window, web view and page address may call. build_policy turns the
 * messaging host into a Policy, and check_command_access then decides on a command key, the two
 * labels and the URL together. The sets below are written out by hand as the expected grants, so a
 * change to what a window may do has to be made here as well. The main test crosses callers with
 * keys and compares both ways; the later ones look at the grants' order and origin, the configured
 * host and the glob matching.
 */
#include "context/policy.h"

#include <gtest/gtest.h>

#include <set>

namespace vb::context {
namespace {

using Set = std::set<std::string>;

// One calling situation. name only labels failures; the other three fields are passed to
// check_command_access.
struct Caller {
  const char* name;
  const char* window;
  const char* webview;
  const char* url;
};

// get_settings is not in this set, so the lock page must be refused it, while get_theme is
// granted.
const Set kLock = {"dismiss_file_notices", "file_notices", "get_lock_status", "get_theme", "reset_app_lock",
                   "unlock_biometric", "unlock_password"};
const Set kLogin = {"dismiss_file_notices", "file_notices", "get_settings", "get_theme", "membership_login",
                    "membership_register", "set_network_proxy"};
// A messaging page may answer a contacts backup and report its progress, but contacts_backup_call
// and contacts_backup_cancel are only in kSettings, so it cannot start or cancel one.
const Set kMainRemote = {"activate_notification_window", "ai_explain_meaning", "ai_proxy",
                         "ai_suggest_reply", "common_phrases_pull", "common_phrases_push",
                         "contacts_backup_progress", "contacts_backup_reply", "cycle_account_tab",
                         "detect_language", "dlog", "fetch_fx_rates", "fetch_inline_button_config", "followup_open_chat",
                         "followup_todos_pull", "followup_todos_push", "load_page_feature", "notification_click", "notify",
                         "open_external_url", "open_settings", "save_quick_phrases",
                         "set_chat_history_engine", "set_page_zoom", "set_profile_name",
                         "set_unread_count", "sign_out_flushed", "translate_text"};
const Set kSettings = {"add_account", "change_app_lock_password", "check_endpoint", "check_for_update",
                       "check_proxy", "close_account", "contacts_backup_call", "contacts_backup_cancel",
                       "disable_app_lock",
                       "dismiss_file_notices", "file_notices",
                       "get_account_fingerprint", "get_lock_status", "get_productivity_status",
                       "get_settings", "list_accounts", "list_open_account_tabs", "lock_app",
                       "membership_login", "membership_logout", "membership_register",
                       "membership_set_api_base", "membership_status", "open_account",
                       "open_external_url", "probe_engine_latency", "quality_translate_test",
                       "remove_account", "rename_account", "set_account_notifications",
                       "set_account_proxy", "set_app_lock_options", "set_app_lock_password",
                       "set_biometric_enabled", "set_focus_mode", "set_settings",
                       "test_notification"};
const Set kShell = {"add_account", "cycle_account_tab", "dismiss_file_notices", "file_notices", "fit_tab_bar",
                    "get_always_on_top", "get_lock_status", "get_settings", "get_theme", "list_account_tabs",
                    "open_accounts_settings", "switch_account", "toggle_always_on_top"};
const Set kUpdate = {"update_close", "update_download_and_install", "update_resize", "update_snooze"};

// The core default set: event calls, app and web-view information, and the
// read-only window queries.
const Set kCoreDefault = {
    "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to",
    "plugin:app|version", "plugin:app|name", "plugin:app|identifier", "plugin:webview|webview_label",
    "plugin:window|is_maximized", "plugin:window|is_minimized", "plugin:window|is_visible",
    "plugin:window|is_focused", "plugin:window|is_always_on_top", "plugin:window|inner_size",
    "plugin:window|scale_factor", "plugin:window|title"};
// Bare names; notification_keys() adds the plugin prefix. Its "notify" becomes
// plugin:notification|notify, a different key from the app command notify in kMainRemote.
const Set kNotification = {"batch", "cancel", "check_permissions", "create_channel", "delete_channel",
                           "get_active", "get_pending", "is_permission_granted", "list_channels",
                           "notify", "permission_state", "register_action_types",
                           "register_listener", "remove_active", "request_permission", "show"};

Set notification_keys() {
  Set out;
  for (const auto& c : kNotification) out.insert("plugin:notification|" + c);
  return out;
}

Set window_keys(std::initializer_list<const char*> cmds) {
  Set out;
  // The std::string is needed: two char pointers cannot be added.
  for (const char* c : cmds) out.insert(std::string("plugin:window|") + c);
  return out;
}

// A union, so a command found in several sets, such as cycle_account_tab in both kMainRemote and
// kShell, is simply expected once.
Set join(std::initializer_list<Set> sets) {
  Set out;
  for (const auto& s : sets) out.insert(s.begin(), s.end());
  return out;
}

const char* kMessagingHost = "web.whatsapp.com";

TEST(Policy, EveryCallerGetsExactlyItsGrants) {
  const Policy policy = build_policy(kMessagingHost);
  // What a messaging page gets. kCoreDefault is absent, so even plugin:event|listen must be
  // refused to it.
  const Set account = join({kMainRemote, notification_keys()});
  struct Row {
    Caller caller;
    Set allowed;
  };
  // Each row gives the full expected set, and {} means that every key is refused. Labels and URL
  // must both fit: the tab bar shares the window label "shell" with the account views, yet its web
  // view label "tabs" earns it none of the account-only commands. An explicit :443 is the https
  // default and still matches, whereas :8443 does not.
  const std::vector<Row> rows = {
      {{"lock", "lock", "lock", "vellum://localhost/lock.html"}, join({kLock, kCoreDefault, window_keys({"close"})})},
      {{"login", "login", "login", "vellum://localhost/login.html"},
       join({kLogin, kCoreDefault, window_keys({"center", "close", "set_size", "start_dragging"})})},
      {{"settings", "settings", "settings", "vellum://localhost/index.html#accounts"},
       join({kSettings, kCoreDefault, window_keys({"close", "start_dragging"})})},
      {{"tab bar", "shell", "tabs", "vellum://localhost/tabs.html"},
       join({kShell, kCoreDefault,
             window_keys({"close", "minimize", "toggle_maximize", "start_dragging"})})},
      {{"update", "update", "update", "vellum://localhost/update-dialog.html"},
       join({kUpdate, kCoreDefault, window_keys({"close", "set_size", "start_dragging"})})},
      {{"account page", "shell", "wa-acct-1", "https://web.whatsapp.com/"}, account},
      {{"account page, deep path", "shell", "wa-default", "https://web.whatsapp.com:443/a/b?q=1"}, account},
      // Account views are children of the shell and present its window label,
      // so a local page inside one also gets the shell's local grants.
      {{"account view, local page", "shell", "wa-acct-1", "vellum://localhost/x.html"},
       join({account, kShell, kCoreDefault,
             window_keys({"close", "minimize", "toggle_maximize", "start_dragging"})})},
      {{"popup", "wa-content", "wa-content", "https://web.whatsapp.com/send"}, account},
      {{"call window", "wa-call-1", "wa-call-1", "https://web.whatsapp.com/"}, account},
      {{"other origin in an account view", "shell", "wa-acct-1", "https://evil.example/"}, {}},
      {{"look-alike host", "shell", "wa-acct-1", "https://web.whatsapp.com.evil.example/"}, {}},
      {{"user info trick", "shell", "wa-acct-1", "https://web.whatsapp.com@evil.example/"}, {}},
      {{"plain http", "shell", "wa-acct-1", "http://web.whatsapp.com/"}, {}},
      {{"other port", "shell", "wa-acct-1", "https://web.whatsapp.com:8443/"}, {}},
      {{"remote page in the settings window", "settings", "settings", "https://web.whatsapp.com/"}, {}},
      {{"blank page", "lock", "lock", "about:blank"}, {}},
      // Opaque origins, and calls no current document vouches for (sent with
      // an empty URL), get nothing.
      {{"data: document in an account view", "shell", "wa-acct-1", "data:text/html,<p>x"}, {}},
      {{"srcdoc frame", "shell", "wa-acct-1", "about:srcdoc"}, {}},
      {{"blob: of the messaging page", "shell", "wa-acct-1", "blob:https://web.whatsapp.com/0f1e"}, {}},
      {{"blob: of a local page", "shell", "tabs", "blob:vellum://localhost/0f1e"}, {}},
      {{"no current document", "shell", "tabs", ""}, {}},
      {{"unknown window", "intruder", "intruder", "vellum://localhost/index.html"}, {}},
  };

  // Every key the policy could know about.
  Set keys(app_manifest_commands().begin(), app_manifest_commands().end());
  // Permissions list commands without their prefix, so it is put back to give the spelling that
  // check_command_access is asked about.
  for (const auto& m : policy.manifests)
    for (const auto& p : m.permissions)
      for (const auto& c : p.allow) keys.insert(m.key_prefix + c);
  // Keys that no row allows. get_settingz is one letter away from a real command and shows that a
  // near match is refused.
  for (const char* extra : {"plugin:autostart|enable", "plugin:global-shortcut|register",
                            "plugin:window-state|save_window_state", "get_settingz"})
    keys.insert(extra);

  for (const auto& row : rows) {
    for (const auto& key : keys) {
      const bool allowed = check_command_access(
          policy, {key, row.caller.window, row.caller.webview, row.caller.url});
      // Equality fails on a grant too many as well as on one too few. EXPECT lets the loops go on,
      // so one run reports every wrong pair.
      EXPECT_EQ(allowed, row.allowed.contains(key))
          << row.caller.name << " calling " << key;
    }
  }
}

// These keys are refused because no capability grants them: they are absent from allowed, and the
// denied list is empty. Being declared is a separate matter, as set_unread is a declared app
// command that nobody may call.
TEST(Policy, RefusedEverywhere) {
  const Policy policy = build_policy(kMessagingHost);
  for (const char* key : {"set_unread", "get_webview_account_id", "prepare_theme_reload",
                          "followup_open_chat_result", "plugin:autostart|enable",
                          "plugin:global-shortcut|register", "plugin:window-state|restore_state"}) {
    EXPECT_FALSE(policy.allowed.contains(key)) << key;
    EXPECT_TRUE(policy.denied.empty());
  }
  EXPECT_TRUE(policy.declares_app_command("set_unread"));
  EXPECT_FALSE(policy.declares_app_command("Set_unread"));
  // A fixed count, so adding or removing an app command fails here until the number is updated
  // along with it.
  EXPECT_EQ(app_manifest_commands().size(), 83u);
}

TEST(Policy, GrantsFollowCapabilityOrderAndRepeatWithinOne) {
  const Policy policy = build_policy(kMessagingHost);
  // Lists a key's grants in stored order as capability/context, for example "shell/local". at()
  // throws for a key without grants, which fails the test.
  auto caps = [&](const std::string& key) {
    std::vector<std::string> out;
    for (const auto& g : policy.allowed.at(key))
      out.push_back(g.capability + (g.context == ContextKind::local ? "/local" : "/remote"));
    return out;
  };
  EXPECT_EQ(caps("get_lock_status"), (std::vector<std::string>{"lock/local", "settings/local", "shell/local"}));
  // One capability can hold two grants for the same key, one for local pages and one for the
  // remote origin, with the local one first.
  EXPECT_EQ(caps("cycle_account_tab"),
            (std::vector<std::string>{"main-remote/local", "main-remote/remote", "shell/local"}));
  // The shell gets is_maximized from the core default set and by name.
  const auto is_maximized = caps("plugin:window|is_maximized");
  // Only the shell's entries are counted, since other windows also hold this key through the core
  // default set. Two means that repeated grants are kept, not merged.
  EXPECT_EQ(std::count(is_maximized.begin(), is_maximized.end(), "shell/local"), 2);
  // notify is granted by main-remote alone, local before remote, so the last grant is the one that
  // carries the origin pattern.
  const auto& remote = policy.allowed.at("notify").back();
  ASSERT_TRUE(remote.remote);
  EXPECT_EQ(remote.remote->scheme, "https");
  EXPECT_EQ(remote.remote->host, "web.whatsapp.com");
  EXPECT_EQ(remote.remote->path_glob, "/*");
}

// The configured host replaces the default one, so web.whatsapp.com loses its access here. The
// port is part of the match: 8443 passes and 9443 does not.
TEST(Policy, RemoteContextFollowsTheConfiguredMessagingHost) {
  const Policy policy = build_policy("127.0.0.1:8443");
  EXPECT_TRUE(check_command_access(policy, {"notify", "shell", "wa-a", "https://127.0.0.1:8443/"}));
  EXPECT_FALSE(check_command_access(policy, {"notify", "shell", "wa-a", "https://127.0.0.1:9443/"}));
  EXPECT_FALSE(check_command_access(policy, {"notify", "shell", "wa-a", "https://web.whatsapp.com/"}));

  // An IPv6 address in brackets, with and without a port.
  const Policy v6 = build_policy("[::ffff:7f00:1]:8443");
  // Colons inside the brackets belong to the address; only the one after the closing bracket
  // starts the port.
  EXPECT_TRUE(check_command_access(v6, {"notify", "shell", "wa-a", "https://[::ffff:7f00:1]:8443/"}));
  EXPECT_FALSE(check_command_access(v6, {"notify", "shell", "wa-a", "https://[::ffff:7f00:1]:9443/"}));
  EXPECT_FALSE(check_command_access(v6, {"notify", "shell", "wa-a", "https://[::1]:8443/"}));
  // Without a port the https default applies, so the same address on :8443 is refused.
  const Policy v6_default = build_policy("[::1]");
  EXPECT_TRUE(check_command_access(v6_default, {"notify", "shell", "wa-a", "https://[::1]/"}));
  EXPECT_FALSE(check_command_access(v6_default, {"notify", "shell", "wa-a", "https://[::1]:8443/"}));
}

TEST(Glob, StarsMatchAnyRun) {
  // A star also matches nothing, so the bare prefix "wa-" passes.
  EXPECT_TRUE(glob_match("wa-*", "wa-"));
  EXPECT_TRUE(glob_match("wa-*", "wa-acct-1"));
  // The pattern must cover the whole text: nothing may come before "wa-", and "shells" is not
  // "shell".
  EXPECT_FALSE(glob_match("wa-*", "xwa-1"));
  EXPECT_TRUE(glob_match("*", ""));
  // The first star takes XX and the second YY, leaving c for the end; without that final c the
  // next case fails.
  EXPECT_TRUE(glob_match("a*b*c", "aXXbYYc"));
  EXPECT_FALSE(glob_match("a*b*c", "aXXbYY"));
  EXPECT_FALSE(glob_match("shell", "shells"));
}

}  // namespace
}  // namespace vb::context
