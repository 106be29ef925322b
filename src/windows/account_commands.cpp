#include "windows/account_commands.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "accounts/exit_ip.h"
#include "accounts/fingerprint.h"
#include "accounts/proxy.h"
#include "commands/command.h"
#include "core/log.h"
#include "core/text.h"
#include "http/http_client.h"
#include "lib/app.h"
#include "lib/app_handle.h"
#include "lib/labels.h"
#include "lib/states.h"
#include "lock/lock_state.h"
#include "platform/user_activation.h"
#include "settings/settings.h"
#include "settings/settings_file.h"
#include "windows/account_tabs.h"
#include "windows/account_views.h"
#include "windows/account_web.h"
#include "windows/main_call.h"
#include "windows/page_actions.h"
#include "windows/navigation.h"
#include "windows/page_revival.h"
#include "windows/window_events.h"
#include "windows/window_set.h"
#include "windows/shared_helpers.h"

namespace vb::windows {
namespace {

using commands::Call;
using commands::NoArgs;
using commands::TaskStep;
using platform::Reply;
using json = nlohmann::json;

std::unexpected<Error> unknown_account(std::string_view id) {
  return fail(Errc::not_found, kUnknownAccount + std::string(id));
}

accounts::Account* find_in(accounts::AccountsFile& file, std::string_view id) {
  auto it = std::find_if(file.accounts.begin(), file.accounts.end(), [&](const auto& a) { return a.id == id; });
  return it == file.accounts.end() ? nullptr : &*it;
}

// ---- argument records -------------------------------------------------------

struct NameArgs {
  std::string name;
  static constexpr auto json_fields = std::make_tuple(json_read::field("name", &NameArgs::name));
};

struct RenameArgs {
  std::string id;
  std::string name;
  static constexpr auto json_fields =
      std::make_tuple(json_read::field("id", &RenameArgs::id), json_read::field("name", &RenameArgs::name));
};

struct NotificationsArgs {
  std::string id;
  bool enabled = true;
  static constexpr auto json_fields = std::make_tuple(json_read::field("id", &NotificationsArgs::id),
                                                      json_read::field("enabled", &NotificationsArgs::enabled));
};

struct PanelArgs {
  std::optional<std::string> panel;
  static constexpr auto json_fields = std::make_tuple(json_read::field("panel", &PanelArgs::panel));
};

struct CheckProxyArgs {
  std::optional<std::string> account_id;
  std::optional<accounts::ProxyEndpoint> proxy;
  std::optional<std::string> mode;
  static constexpr auto json_fields = std::make_tuple(json_read::field("accountId", &CheckProxyArgs::account_id),
                                                      json_read::field("proxy", &CheckProxyArgs::proxy),
                                                      json_read::field("mode", &CheckProxyArgs::mode));
};

struct SetProxyArgs {
  std::string id;
  std::optional<accounts::ProxyEndpoint> proxy;
  static constexpr auto json_fields =
      std::make_tuple(json_read::field("id", &SetProxyArgs::id), json_read::field("proxy", &SetProxyArgs::proxy));
};

// ---- commands ---------------------------------------------------------------

TaskStep add_account(Call& call, NameArgs& args) {
  if (auto s = ensure_unlocked(call.app); !s) return TaskStep::now(fail(s.error()));
  // Every account has a data store of its own on this platform, so a second
  // account needs no newer system.
  auto name = validate_account_name(args.name);
  if (!name) return TaskStep::now(fail(name.error()));
  App* app = &call.app;
  // Added from the settings window, the new account shows in the shell once
  // loaded, but the settings window keeps the front and the focus.
  const bool in_place = !shell_or_tabs(call.caller);
  return TaskStep::run([app, handle = app_handle(call.app), name = std::move(*name), in_place]() -> Result<Reply> {
    accounts::Account added;
    auto saved = accounts::update_accounts(*app, [&](accounts::AccountsFile& f) -> Result<bool> {
      added = new_account_record(f, name);
      return true;
    });
    if (!saved) return fail(saved.error());
    auto created = run_on_main<Status>(handle, [added, in_place](App& a) -> Status {
      if (auto s = create_account_window(a, added, false, true, in_place); !s) return s;
      rebuild_tray_menu(a);
      refresh_account_tabs(a);
      return {};
    });
    if (!created) return fail(Errc::unavailable, kWindowSystemGone);
    if (!*created) return fail(created->error());
    AccountSummary row{added.id, added.name, added.order, 0, true, true, std::nullopt};
    return summary_to_json(row);
  });
}

Result<json> rename_account(Call& call, RenameArgs& args) {
  if (auto s = ensure_unlocked(call.app); !s) return fail(s.error());
  auto name = validate_account_name(args.name);
  if (!name) return fail(name.error());
  std::string display;
  auto saved = accounts::update_accounts(call.app, [&](accounts::AccountsFile& f) -> Result<bool> {
    auto* account = find_in(f, args.id);
    if (!account) return unknown_account(args.id);
    account->name = *name;
    display = account_title_text(*account);
    return true;
  });
  if (!saved) return fail(saved.error());
  auto& host = call.app.host();
  const std::string shell(kShellLabel);
  if (active_label(call.app) == account_label(args.id) && host.has_window(shell)) {
    ignore(host.set_window_title(shell, format_shell_title(call.app, display)));
    refresh_shell_title(call.app);
  }
  refresh_account_tabs(call.app);
  rebuild_tray_menu(call.app);
  return nullptr;
}

// What a removed account leaves behind: its website data (its logged-in
// session) and its keyring entries. Nothing of another account is touched.
void delete_account_leftovers(App& app, const accounts::Account& removed) {
  if (auto s = app.secrets().remove(accounts::proxy_password_key(removed.id)); !s)
    log::write_log_line("remove_account: keyring entry of " + removed.id + " not removed: " + s.error().message);
  std::optional<std::string> store;
  if (removed.store_uuid) store = store_id_text(*removed.store_uuid);
  if (auto s = app.host().remove_website_data(store, messaging_page_url(app)); !s)
    log::write_log_line("remove_account: website data of " + removed.id + " not removed: " + s.error().message);
}

Result<json> remove_account(Call& call, IdArgs& args) {
  if (auto s = ensure_unlocked(call.app); !s) return fail(s.error());
  accounts::Account removed;
  auto saved = accounts::update_accounts(call.app, [&](accounts::AccountsFile& f) -> Result<bool> {
    auto r = remove_account_record(f, args.id);
    if (!r) return fail(r.error());
    removed = std::move(*r);
    return true;
  });
  if (!saved) return fail(saved.error());

  auto& host = call.app.host();
  const std::string label = account_label(args.id);
  const bool was_shown = active_label(call.app) == label;
  if (host.has_webview(label)) ignore(host.close_webview(label));
  // Its popup and call windows use its data store: they go first, or the
  // store would stay (in use) and they would go on with its session.
  close_account_popups(call.app, args.id);

  if (auto counts = call.app.states().try_get<Guarded<UnreadCounts>>())
    (void)counts->with([&](UnreadCounts& c) { c.by_account.erase(args.id); });
  refresh_unread_total(call.app);

  delete_account_leftovers(call.app, removed);

  // The shown account went away: the next open one takes its place rather
  // than leaving an empty shell, the shell left where it is (the settings
  // window, where removals happen, keeps the front).
  if (was_shown) {
    select_next_active_account(call.app, args.id, false);
  } else {
    refresh_account_tabs(call.app);
    rebuild_tray_menu(call.app);
  }
  return nullptr;
}

Result<json> set_account_notifications(Call& call, NotificationsArgs& args) {
  if (auto s = ensure_unlocked(call.app); !s) return fail(s.error());
  auto saved = accounts::update_accounts(call.app, [&](accounts::AccountsFile& f) -> Result<bool> {
    auto* account = find_in(f, args.id);
    if (!account) return unknown_account(args.id);
    account->notifications_enabled = args.enabled;
    return true;
  });
  if (!saved) return fail(saved.error());
  rebuild_tray_menu(call.app);
  return nullptr;
}

Result<Reply> get_account_fingerprint(Call& call, IdArgs& args) {
  if (auto s = ensure_unlocked(call.app); !s) return fail(s.error());
  auto file = accounts::load_accounts(call.app);
  const auto* account = find_in(file, args.id);
  if (!account) return unknown_account(args.id);
  return accounts::fingerprint_to_json(accounts::ensure_account_fingerprint(call.app, *account));
}

Result<Reply> list_accounts(Call& call, NoArgs&) {
  if (auto s = ensure_unlocked(call.app); !s) return fail(s.error());
  Reply out = settings_rows(call.app);
  if (call.caller.webview_label == kSettingsLabel) settings_rows_told(call.app, out);
  return out;
}

Result<Reply> list_account_tabs(Call& call, NoArgs&) {
  if (auto s = ensure_unlocked(call.app); !s) return fail(s.error());
  const auto active = active_label(call.app);
  const std::string active_id = active.starts_with("wa-") ? std::string(account_id_of_label(active)) : std::string();
  Reply out = Reply::array();
  for (const auto& row : list_accounts_sorted(call.app)) {
    if (!row.open) continue;
    Reply tab = Reply::object();
    tab["id"] = row.id;
    tab["name"] = row.name;
    tab["unread"] = row.unread;
    tab["active"] = !active_id.empty() && row.id == active_id;
    // Its page keeps ending and says so in its area: a tab in the
    // background shows it too.
    tab["stopped"] = page_stopped(call.app, account_label(row.id));
    out.push_back(std::move(tab));
  }
  return out;
}

Result<json> test_notification(Call& call, NoArgs&) {
  if (auto s = ensure_unlocked(call.app); !s) return fail(s.error());
  const bool english = settings::ui_lang_code(settings::load_settings(call.app).ui_lang) == "en";
  const auto& name = call.app.context().identity.product_name;
  const std::string title = english ? name + " notification test" : name + " 通知测试";
  const std::string body = english ? "Notifications are connected correctly." : "通知已正确连接。";
  if (auto s = call.app.host().show_notification(title, body, main_window_on_click(call.app)); !s)
    return fail(s.error());
  return english ? "Native test delivered. Check the banner or notification center."
                 : "测试通知已发送。请查看横幅或通知中心。";
}

Result<json> open_settings(Call& call, PanelArgs& args) {
  if (auto s = ensure_unlocked(call.app); !s) return fail(s.error());
  // The window comes forward with the keyboard: from a page of the
  // messaging service, only on the user's own press in it.
  const std::string& page = call.caller.webview_label;
  if (page.starts_with("wa-") && !page_may(call.app, PageAction::bring_forward, ActingPage{page, page},
                                           platform::take_user_activation(call.app.host(), page), "open_settings"))
    return fail(Errc::denied, kSettingsOnUserClick);
  std::optional<std::string> panel;
  if (args.panel) {
    std::string trimmed(text::trim(*args.panel));
    if (!trimmed.empty()) panel = std::move(trimmed);
  }
  open_settings_deferred(call.app, std::move(panel));
  return nullptr;
}

// The proxy check_proxy tests.
accounts::EffectiveProxy proxy_to_check(App& app, const CheckProxyArgs& args) {
  if (args.proxy) {
    if (auto endpoint = accounts::normalize_proxy_text(*args.proxy)) {
      // The settings window shows an account's proxy without its password
      // and may send it back so for a test.
      if (args.account_id) {
        auto file = accounts::load_accounts(app);
        if (const auto* account = find_in(file, *args.account_id))
          accounts::keep_stored_password(*endpoint, account->proxy);
      }
      return accounts::EffectiveProxy::custom(std::move(*endpoint));
    }
  }
  const std::string mode = text::ascii_lower(text::trim(args.mode.value_or("")));
  if (mode == "direct" || mode == "custom") return accounts::EffectiveProxy::direct();
  if (mode == "system") return accounts::EffectiveProxy::system(accounts::system_proxy_endpoint(app));
  return accounts::effective_account_proxy(app, args.account_id);
}

TaskStep check_proxy(Call& call, CheckProxyArgs& args) {
  if (auto s = ensure_unlocked(call.app); !s) return TaskStep::now(fail(s.error()));
  App* app = &call.app;
  return TaskStep::run([app, args]() -> Result<Reply> {
    const auto proxy = proxy_to_check(*app, args);
    return accounts::proxy_check_to_json(
        accounts::exit_ip_lookup_job(app->services(), proxy, http::agent_options(app->services())));
  });
}

TaskStep set_account_proxy(Call& call, SetProxyArgs& args) {
  if (auto s = ensure_unlocked(call.app); !s) return TaskStep::now(fail(s.error()));
  App* app = &call.app;
  return TaskStep::run([app, handle = app_handle(call.app), args]() -> Result<Reply> {
    accounts::Account changed;
    auto saved = accounts::update_accounts(*app, [&](accounts::AccountsFile& f) -> Result<bool> {
      auto* account = find_in(f, args.id);
      if (!account) return unknown_account(args.id);
      std::optional<accounts::ProxyEndpoint> endpoint;
      if (args.proxy) endpoint = accounts::normalize_proxy_text(*args.proxy);
      // A host the engine could not take is refused here, where the user
      // typed it, and nothing is stored; a blank form is no proxy at all.
      if (args.proxy && !text::is_blank(args.proxy->host)) {
        if (auto problem = accounts::proxy_problem(*args.proxy)) return fail(Errc::invalid, problem->refusal);
      }
      if (endpoint) accounts::keep_stored_password(*endpoint, account->proxy);
      account->proxy = std::move(endpoint);
      changed = *account;
      return true;
    });
    if (!saved) return fail(saved.error());
    auto answer = run_on_main<Result<Reply>>(handle, [changed](App& a) -> Result<Reply> {
      auto& host = a.host();
      const std::string label = account_label(changed.id);
      if (host.has_webview(label)) {
        // The proxy belongs to the view's data store: a new view applies
        // it, and its page loads again through it.
        ignore(host.close_webview(label));
        if (auto s = create_account_window(a, changed, false, false); !s) return fail(s.error());
      }
      const auto rows = list_accounts_sorted(a);
      const auto* row = find_account(rows, changed.id);
      if (!row) return unknown_account(changed.id);
      return summary_to_json(*row);
    });
    if (!answer) return fail(Errc::unavailable, kWindowSystemGone);
    return std::move(*answer);
  });
}

}  // namespace

accounts::Account new_account_record(accounts::AccountsFile& file, std::string name) {
  auto taken = [&](const std::string& id) {
    return std::any_of(file.accounts.begin(), file.accounts.end(), [&](const auto& a) { return a.id == id; });
  };
  // next_seq may lag behind the ids in the file (an edited or restored
  // file): never hand out an id twice.
  std::uint64_t seq = file.next_seq;
  std::string id = fmt::format("acct-{}", seq);
  while (taken(id)) id = fmt::format("acct-{}", ++seq);
  file.next_seq = seq >= std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                                  : static_cast<std::uint32_t>(seq + 1);

  accounts::Account a;
  a.id = std::move(id);
  a.name = std::move(name);
  a.order = 0;
  if (!file.accounts.empty()) {
    std::uint32_t highest = 0;
    for (const auto& other : file.accounts) highest = std::max(highest, other.order);
    a.order = highest + 1;
  }
  a.store_uuid = accounts::new_store_uuid();
  a.seat_device_id = accounts::new_device_id();
  a.fingerprint = accounts::generate_fingerprint(a.id);
  a.notifications_enabled = true;
  a.zoom = 1.0;
  file.accounts.push_back(a);
  return a;
}

Result<accounts::Account> remove_account_record(accounts::AccountsFile& file, std::string_view id) {
  if (file.accounts.size() <= 1) return fail(Errc::invalid, kLastAccount);
  auto it = std::find_if(file.accounts.begin(), file.accounts.end(), [&](const auto& a) { return a.id == id; });
  if (it == file.accounts.end()) return unknown_account(id);
  accounts::Account removed = std::move(*it);
  file.accounts.erase(it);
  return removed;
}

Reply summary_to_json(const AccountSummary& s) {
  Reply out = Reply::object();
  out["id"] = s.id;
  out["name"] = s.name;
  out["order"] = s.order;
  out["unread"] = s.unread;
  out["open"] = s.open;
  out["notifications_enabled"] = s.notifications_enabled;
  out["proxy"] = accounts::page_form(s.proxy);
  return out;
}

std::vector<AccountSummary> list_accounts_sorted(App& app) {
  const auto file = accounts::load_accounts(app);
  std::map<std::string, std::uint32_t> unread;
  if (auto counts = app.states().try_get<Guarded<UnreadCounts>>()) unread = counts->get().by_account;
  std::vector<AccountSummary> rows;
  rows.reserve(file.accounts.size());
  for (const auto& a : file.accounts) {
    AccountSummary row;
    row.id = a.id;
    row.name = a.name;
    row.order = a.order;
    if (auto it = unread.find(a.id); it != unread.end()) row.unread = it->second;
    row.open = app.host().has_webview(account_label(a.id));
    row.notifications_enabled = a.notifications_enabled;
    row.proxy = a.proxy;
    rows.push_back(std::move(row));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const auto& x, const auto& y) { return x.order < y.order; });
  return rows;
}

const AccountSummary* find_account(const std::vector<AccountSummary>& rows, std::string_view id) {
  for (const auto& row : rows)
    if (row.id == id) return &row;
  return nullptr;
}

void add_account_commands(commands::CommandTable& table) {
  using commands::sync_command;
  using commands::task_command;
  namespace rules = commands::rules;
  // The two that write the accounts file run on the program's own worker:
  // the settings window's slow proxy checks never hold them up, and a quit
  // that comes while they wait writes them rather than dropping them.
  table.add(task_command<NameArgs>("add_account", "add_account join failed: ", rules::not_account_window, add_account,
                                   commands::Lane::own));
  table.add(sync_command<RenameArgs>("rename_account", rules::not_account_window, rename_account));
  table.add(sync_command<IdArgs>("remove_account", rules::not_account_window, remove_account));
  table.add(sync_command<NotificationsArgs>("set_account_notifications", rules::not_account_window,
                                            set_account_notifications));
  table.add(sync_command<IdArgs>("get_account_fingerprint", rules::not_account_window, get_account_fingerprint));
  table.add(sync_command<NoArgs>("list_accounts", rules::not_account_window, list_accounts));
  table.add(sync_command<NoArgs>("list_account_tabs", shell_or_tabs, list_account_tabs));
  table.add(sync_command<NoArgs>("test_notification", rules::not_account_window, test_notification));
  // Account pages may open the settings window too (their access grant says
  // so); the lock rule still applies.
  table.add(sync_command<PanelArgs>("open_settings", rules::any, open_settings));
  table.add(task_command<CheckProxyArgs>("check_proxy", "check_proxy join failed: ", rules::not_account_window,
                                         check_proxy));
  table.add(task_command<SetProxyArgs>("set_account_proxy", "set_account_proxy join failed: ",
                                       rules::not_account_window, set_account_proxy, commands::Lane::own));
}

}  // namespace vb::windows
