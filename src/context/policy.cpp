/*
 * Builds the table of who may call which command and answers queries against it. build_policy
 * gathers the manifests, which name permissions and the commands behind them, then the
 * capabilities, which hand permissions to windows and web views. It expands each permission
 * reference into command keys and files grants under them. check_command_access looks up one key
 * and compares its grants with the page's URL and the labels. The manifests must be complete
 * before expansion starts, since a reference that resolves to nothing ends the process.
 */
#include "context/policy.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <set>

#include "core/url.h"

namespace vb::context {
namespace {

using Strings = std::vector<std::string>;

// Permission ids are spelled with dashes, while the command keys keep their underscores:
// "allow-get-settings" is the permission that allows "get_settings".
std::string dashed(std::string name) {
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

// The app manifest: allow-<name> and deny-<name> for every app command.
Manifest app_manifest() {
  // The empty prefix makes a key the bare command name. There is no default set, so a capability
  // has to name each app permission; a bare "__app-acl__" would fail in expand.
  Manifest m{"__app-acl__", "", {}, {}};
  for (const auto& cmd : app_manifest_commands()) {
    m.permissions.push_back({"allow-" + dashed(cmd), {cmd}, {}});
    m.permissions.push_back({"deny-" + dashed(cmd), {}, {cmd}});
  }
  return m;
}

// A framework or plugin manifest: single-command permissions for all of its
// commands and a default set of |defaults|.
Manifest plugin_manifest(std::string id, std::string plugin, const Strings& commands,
                         const Strings& defaults) {
  // Policy::knows_plugin cuts the plugin's name out of this prefix by fixed offsets, so the two
  // must change together.
  Manifest m{std::move(id), "plugin:" + plugin + "|", {}, {}};
  for (const auto& cmd : commands) {
    m.permissions.push_back({"allow-" + dashed(cmd), {cmd}, {}});
    m.permissions.push_back({"deny-" + dashed(cmd), {}, {cmd}});
  }
  PermissionSet def{"default", {}};
  // These ids carry no manifest name; expand adds this manifest's id. A default that is not among
  // |commands| would have no permission to resolve to and would stop the build of the policy.
  for (const auto& cmd : defaults) def.permissions.push_back("allow-" + dashed(cmd));
  m.sets.push_back(std::move(def));
  return m;
}

// The framework's own manifests. Each lists the commands our page API
// offers; the default sets hold the read-only queries and the event calls.
std::vector<Manifest> framework_manifests() {
  std::vector<Manifest> out;
  out.push_back(plugin_manifest("core:app", "app", {"version", "name", "identifier"},
                                {"version", "name", "identifier"}));
  out.push_back(plugin_manifest("core:event", "event", {"listen", "unlisten", "emit", "emit_to"},
                                {"listen", "unlisten", "emit", "emit_to"}));
  // A manifest without commands still has its empty default set. That lets "core:image:default"
  // resolve, to no keys, and lets knows_plugin recognise "image".
  out.push_back(plugin_manifest("core:image", "image", {}, {}));
  out.push_back(plugin_manifest("core:menu", "menu", {}, {}));
  out.push_back(plugin_manifest("core:path", "path", {}, {}));
  out.push_back(plugin_manifest("core:resources", "resources", {}, {}));
  out.push_back(plugin_manifest("core:tray", "tray", {}, {}));
  out.push_back(plugin_manifest("core:webview", "webview", {"webview_label"}, {"webview_label"}));
  // Only these queries enter the window default set. Commands that act on the window, such as
  // "close", are added below to the full list alone, so a capability must ask for them by name.
  const Strings window_queries = {"is_maximized", "is_minimized", "is_visible", "is_focused",
                                  "is_always_on_top", "inner_size", "scale_factor", "title"};
  Strings window_all = window_queries;
  for (const char* c : {"minimize", "toggle_maximize", "close", "set_size", "center",
                        "start_dragging", "set_title"})
    window_all.emplace_back(c);
  out.push_back(plugin_manifest("core:window", "window", window_all, window_queries));
  // "core": the nine default sets together.
  Manifest core{"core", "", {}, {}};
  PermissionSet all{"default", {}};
  // This loop has to run before "core" itself is appended, or the set would contain "core:default"
  // and refer to itself. The plugins further down are appended later and so stay out of the core
  // defaults.
  for (const auto& m : out) all.permissions.push_back(m.id + ":default");
  core.sets.push_back(std::move(all));
  out.push_back(std::move(core));

  const Strings notification = {"batch", "cancel", "check_permissions", "create_channel",
                                "delete_channel", "get_active", "get_pending",
                                "is_permission_granted", "list_channels", "notify",
                                "permission_state", "register_action_types",
                                "register_listener", "remove_active", "request_permission",
                                "show"};
  out.push_back(plugin_manifest("notification", "notification", notification, notification));
  // With an empty default set, a reference to plain "autostart" would resolve but grant nothing;
  // its commands need their own "allow-" permissions.
  out.push_back(plugin_manifest("autostart", "autostart", {"enable", "disable", "is_enabled"}, {}));
  out.push_back(plugin_manifest("global-shortcut", "global-shortcut",
                                {"register", "register_all", "unregister", "unregister_all",
                                 "is_registered"},
                                {}));
  out.push_back(plugin_manifest("window-state", "window-state",
                                {"save_window_state", "restore_state", "filename"}, {}));
  return out;
}

// Each entry is an aggregate in the order id, windows, webviews, local, remote URLs, permissions.
// A command named here must also be in app_manifest_commands, or in the window manifest for
// window(), because build_policy aborts on a permission it can't find.
std::vector<Capability> capabilities(std::string_view messaging_host) {
  auto app = [](std::initializer_list<const char*> cmds) {
    Strings out;
    // For example, "get_theme" becomes "__app-acl__:allow-get-theme", which expand later turns
    // back into the key "get_theme".
    for (const char* c : cmds) out.push_back(std::string("__app-acl__:allow-") + dashed(c));
    return out;
  };
  auto with = [](Strings a, const Strings& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Strings core_default = {"core:default"};
  auto window = [](std::initializer_list<const char*> cmds) {
    Strings out;
    for (const char* c : cmds) out.push_back(std::string("core:window:allow-") + dashed(c));
    return out;
  };

  std::vector<Capability> caps;
  caps.push_back({"lock", {"lock"}, {}, true, {},
                  with(with(core_default, window({"close"})),
                       app({"dismiss_file_notices", "file_notices", "get_lock_status", "get_theme",
                            "reset_app_lock", "unlock_biometric", "unlock_password"}))});
  caps.push_back({"login", {"login"}, {}, true, {},
                  with(with(core_default, window({"center", "close", "set_size", "start_dragging"})),
                       app({"dismiss_file_notices", "file_notices", "get_settings", "get_theme",
                            "membership_login", "membership_register", "set_network_proxy"}))});
  // The one capability with a remote URL. It leaves out "core:default", so pages of the messaging
  // host get no window or event commands, just notifications and the app commands listed. Local is
  // true as well, so its keys receive a local and a remote grant, both bound to labels that match
  // "wa-*".
  caps.push_back(
      {"main-remote", {"wa-*"}, {"wa-*"}, true,
       {"https://" + std::string(messaging_host) + "/*"},
       with({"notification:default"},
            app({"activate_notification_window", "ai_explain_meaning", "ai_proxy",
                 "ai_suggest_reply", "common_phrases_pull", "common_phrases_push",
                 "contacts_backup_progress", "contacts_backup_reply", "cycle_account_tab",
                 "detect_language", "dlog",
                 "fetch_fx_rates", "fetch_inline_button_config", "followup_open_chat",
                 "followup_todos_pull", "followup_todos_push", "load_page_feature", "notification_click", "notify",
                 "open_external_url", "open_settings", "save_quick_phrases",
                 "set_chat_history_engine", "set_page_zoom", "set_profile_name",
                 "set_unread_count", "sign_out_flushed", "translate_text"}))});
  caps.push_back(
      {"settings", {"settings"}, {}, true, {},
       with(with(core_default, window({"close", "start_dragging"})),
            app({"add_account", "change_app_lock_password", "check_endpoint", "check_for_update",
                 "check_proxy", "close_account", "contacts_backup_call", "contacts_backup_cancel",
                 "disable_app_lock", "dismiss_file_notices", "file_notices", "get_account_fingerprint", "get_lock_status",
                 "get_productivity_status", "get_settings", "list_accounts", "list_open_account_tabs", "lock_app",
                 "membership_login", "membership_logout", "membership_register",
                 "membership_set_api_base", "membership_status", "open_account",
                 "open_external_url", "probe_engine_latency", "quality_translate_test",
                 "remove_account", "rename_account", "set_account_notifications",
                 "set_account_proxy", "set_app_lock_options", "set_app_lock_password",
                 "set_biometric_enabled", "set_focus_mode", "set_settings",
                 "test_notification"}))});
  // The window and web-view lists are alternatives: a web view labelled "tabs" qualifies in
  // whatever window it sits, and so does a web view with another label inside the window "shell".
  caps.push_back(
      {"shell", {"shell"}, {"tabs"}, true, {},
       with(with(core_default, window({"close", "minimize", "toggle_maximize", "start_dragging",
                                       "is_maximized"})),
            app({"add_account", "cycle_account_tab", "dismiss_file_notices", "file_notices", "fit_tab_bar",
                 "get_always_on_top", "get_lock_status", "get_settings", "get_theme", "list_account_tabs",
                 "open_accounts_settings", "switch_account", "toggle_always_on_top"}))});
  caps.push_back({"update", {"update"}, {}, true, {},
                  with(with(core_default, window({"close", "set_size", "start_dragging"})),
                       app({"update_close", "update_download_and_install", "update_resize",
                            "update_snooze"}))});
  std::sort(caps.begin(), caps.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return caps;
}

// The pointer leads into |ms| and holds only while that vector is not changed; expand takes it as
// const throughout.
const Manifest* find_manifest(const std::vector<Manifest>& ms, std::string_view id) {
  for (const auto& m : ms)
    if (m.id == id) return &m;
  return nullptr;
}

// Ends the process instead of letting it run with a policy that is only partly built.
[[noreturn]] void broken(const std::string& what) {
  std::cerr << "command-access policy: " << what << "\n";
  std::abort();
}

// Expands a permission reference into (key, allowed?) pairs, recursively.
void expand(const std::vector<Manifest>& ms, const std::string& ref,
            std::vector<std::pair<std::string, bool>>& out, int depth = 0) {
  // Stops sets that refer to each other in a circle. The present nesting is shallow:
  // "core:default" is at depth 0, "core:window:default" at 1 and "core:window:allow-title" at 2.
  if (depth > 8) broken("permission sets nest too deep at " + ref);
  // "<manifest>" alone means its default set; "<manifest>:<id>" names a
  // permission or set. Manifest ids may contain ":" themselves ("core:window").
  const Manifest* m = find_manifest(ms, ref);
  std::string id = "default";
  if (!m) {
    // The split is at the last colon, so "core:window:allow-close" gives the manifest
    // "core:window" and the id "allow-close". The whole text was tried as a manifest first, hence
    // "core:window" means that manifest's default set and not an entry "window" of "core".
    const auto cut = ref.rfind(':');
    if (cut == std::string::npos) broken("unknown permission " + ref);
    m = find_manifest(ms, ref.substr(0, cut));
    id = ref.substr(cut + 1);
    if (!m) broken("unknown manifest in " + ref);
  }
  // Sets are searched before permissions, so a set would win over a permission with the same id.
  for (const auto& s : m->sets) {
    if (s.id != id) continue;
    for (const auto& p : s.permissions) {
      // Without a colon, rfind gives npos and substr yields the whole id, which could equal a
      // manifest's name; the second test keeps such an id local to this manifest.
      // "core:app:default" passes both tests and is used as it stands, while "allow-version"
      // becomes "core:app:allow-version".
      const bool qualified = find_manifest(ms, p.substr(0, p.rfind(':'))) != nullptr &&
                             p.find(':') != std::string::npos;
      expand(ms, qualified ? p : m->id + ":" + p, out, depth + 1);
    }
    return;
  }
  for (const auto& p : m->permissions) {
    if (p.id != id) continue;
    // The manifest's prefix completes the key: "plugin:window|" and "close" give
    // "plugin:window|close", the form that AccessQuery::key must have.
    for (const auto& c : p.allow) out.emplace_back(m->key_prefix + c, true);
    for (const auto& c : p.deny) out.emplace_back(m->key_prefix + c, false);
    return;
  }
  broken("unknown permission " + ref);
}

}  // namespace

// The whole text must match, not just a part of it, and the comparison is case-sensitive. A "*"
// may stand for nothing, so "wa-*" matches "wa-" too.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative wildcard match with backtracking to the last "*".
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      // Remembers where the star stands and where its run begins, at first with an empty run.
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star takes one more character and the rest of the pattern is tried
      // again. With "a*bc" on "abbc", the first "b" matches but the second is not "c", so the star
      // takes the first "b" and "bc" then fits. Earlier stars need no retry: their shortest runs
      // leave the most text for what follows.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Pattern left over after the trailing stars are skipped means the text ended too early.
  return p == pattern.size();
}

std::optional<UrlPattern> parse_url_pattern(std::string_view pattern) {
  const auto sep = pattern.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  UrlPattern out;
  out.scheme = std::string(pattern.substr(0, sep));
  std::string_view rest = pattern.substr(sep + 3);
  const auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  out.path_glob = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (authority.empty()) return std::nullopt;
  // An IPv6 address stands in brackets; the port, if any, follows them. The
  // host is kept without the brackets, as URLs give it.
  std::string_view host = authority;
  std::string_view port_text;
  bool has_port = false;
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // "[a:b]:80" gives the host "a:b" and the port text "80". Brackets are handled first because
    // the colons inside them would otherwise be taken for the one before a port.
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      has_port = true;
      port_text = after.substr(1);
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    has_port = true;
    port_text = authority.substr(colon + 1);
  }
  if (has_port) {
    const std::string port(port_text);
    // A colon with no digits after it is refused and does not mean the default port. At most five
    // digits also keeps atoi within the range of int.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    out.port = std::atoi(port.c_str());
  }
  // Catches what the earlier test of the authority lets through, such as ":80" or "[]", where
  // there is text but no host.
  if (host.empty()) return std::nullopt;
  out.host.assign(host.begin(), host.end());
  // Scheme and host are folded to lower case since matches compares them byte by byte. The path
  // glob keeps its case.
  for (auto& c : out.host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (auto& c : out.scheme)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The scheme must be equal, while host and path are globs. A URL that fails to parse or carries
// user information does not match, whatever its host.
bool UrlPattern::matches(std::string_view url) const {
  const auto u = parse_url(url);
  if (!u || u->scheme != scheme || !u->userinfo.empty()) return false;
  if (!glob_match(host, u->host)) return false;
  // This Url exists only to work out the pattern's effective port, so that a pattern without a
  // port also matches a URL that spells out the scheme's default one.
  Url want;
  want.scheme = scheme;
  want.port = port;
  if (want.effective_port() != u->effective_port()) return false;
  const std::string path = u->path.empty() ? "/" : u->path;
  return glob_match(path_glob, path);
}

bool is_local_url(std::string_view url) {
  const auto u = parse_url(url);
  // Stricter than a pattern match: scheme and host must be equal, and a URL that states a port is
  // not local.
  return u && u->scheme == kAppScheme && u->host == kAppHost && u->port < 0 && u->userinfo.empty();
}

bool Policy::knows_plugin(std::string_view name) const {
  for (const auto& m : manifests) {
    if (m.key_prefix.empty()) continue;
    // key_prefix is "plugin:<name>|"
    if (std::string_view(m.key_prefix).substr(7, m.key_prefix.size() - 8) == name) return true;
  }
  return false;
}

// Declared does not mean granted: "set_unread" is in the manifest, yet no capability allows it, so
// check_command_access refuses it.
bool Policy::declares_app_command(std::string_view name) const {
  const auto& cmds = app_manifest_commands();
  return std::find(cmds.begin(), cmds.end(), name) != cmds.end();
}

const std::vector<std::string>& app_manifest_commands() {
  // Built once on first use, which C++ makes thread-safe, and kept until the program ends, so
  // callers may hold the reference.
  static const std::vector<std::string> kCommands = {
      "activate_notification_window", "add_account", "ai_explain_meaning", "ai_proxy",
      "ai_suggest_reply", "change_app_lock_password", "check_endpoint", "check_for_update", "check_proxy",
      "close_account", "common_phrases_pull", "common_phrases_push", "contacts_backup_call",
      "contacts_backup_cancel", "contacts_backup_progress", "contacts_backup_reply", "cycle_account_tab",
      "detect_language", "disable_app_lock", "dismiss_file_notices", "dlog", "fetch_fx_rates",
      "fetch_inline_button_config", "file_notices", "fit_tab_bar",
      "followup_open_chat", "followup_open_chat_result", "followup_todos_pull",
      "followup_todos_push", "get_account_fingerprint", "get_always_on_top", "get_lock_status",
      "get_productivity_status", "get_settings", "get_theme", "get_webview_account_id",
      "list_account_tabs", "list_accounts", "list_open_account_tabs", "load_page_feature", "lock_app",
      "membership_login", "membership_logout", "membership_register", "membership_set_api_base",
      "membership_status", "notification_click", "notify", "open_account",
      "open_accounts_settings", "open_external_url", "open_settings", "prepare_theme_reload",
      "probe_engine_latency", "quality_translate_test", "remove_account", "rename_account",
      "reset_app_lock", "save_quick_phrases", "set_account_notifications", "set_account_proxy",
      "set_app_lock_options", "set_app_lock_password", "set_biometric_enabled",
      "set_chat_history_engine", "set_focus_mode", "set_network_proxy", "set_page_zoom", "set_profile_name",
      "set_settings", "set_unread", "set_unread_count", "sign_out_flushed", "switch_account",
      "test_notification",
      "toggle_always_on_top", "translate_text", "unlock_biometric", "unlock_password",
      "update_close", "update_download_and_install", "update_resize", "update_snooze"};
  return kCommands;
}

UrlPattern remote_capability_url_pattern(std::string_view messaging_host) {
  // The same text as the remote URL of the "main-remote" capability; the two must stay in step for
  // this pattern to describe the pages that really receive remote grants.
  auto p = parse_url_pattern("https://" + std::string(messaging_host) + "/*");
  if (!p) broken("the messaging host \"" + std::string(messaging_host) + "\" does not form a URL pattern");
  return *p;
}

Policy build_policy(std::string_view messaging_host) {
  Policy policy;
  policy.manifests.push_back(app_manifest());
  for (auto& m : framework_manifests()) policy.manifests.push_back(std::move(m));
  policy.capabilities = capabilities(messaging_host);

  for (const auto& cap : policy.capabilities) {
    for (const auto& ref : cap.permissions) {
      std::vector<std::pair<std::string, bool>> keys;
      expand(policy.manifests, ref, keys);
      for (const auto& [key, allow] : keys) {
        auto& list = allow ? policy.allowed[key] : policy.denied[key];
        // A key gets one grant for the local context and one for each remote URL. For
        // "main-remote" that makes two under "translate_text": a local one without a pattern and a
        // remote one with it. Keys reached through several references simply collect more grants.
        if (cap.local) list.push_back({cap.id, ContextKind::local, std::nullopt, cap.windows, cap.webviews});
        for (const auto& url : cap.remote_urls) {
          auto pattern = parse_url_pattern(url);
          if (!pattern) broken("bad remote URL pattern " + url);
          list.push_back({cap.id, ContextKind::remote, std::move(*pattern), cap.windows, cap.webviews});
        }
      }
    }
  }
  return policy;
}

// Grants are alternatives: the first whose context and label both fit answers yes. A key without
// grants, or with none that fits, is refused.
bool check_command_access(const Policy& policy, const AccessQuery& q) {
  auto it = policy.allowed.find(q.key);
  if (it == policy.allowed.end()) return false;
  // Depends on the page's URL and not on the window, so a window that moves from a local page to a
  // remote one loses its local grants.
  const bool local = is_local_url(q.page_url);
  for (const auto& grant : it->second) {
    // A remote grant without a pattern fits no page, so it can't widen access.
    const bool context_ok = grant.context == ContextKind::local
                                ? local
                                : grant.remote && grant.remote->matches(q.page_url);
    if (!context_ok) continue;
    // One fitting label is enough. Capabilities that list no web views skip this loop and rely on
    // the window's label below.
    for (const auto& w : grant.webviews)
      if (glob_match(w, q.webview_label)) return true;
    for (const auto& w : grant.windows)
      if (glob_match(w, q.window_label)) return true;
  }
  return false;
}

}  // namespace vb::context
