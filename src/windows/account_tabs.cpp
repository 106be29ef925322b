#include "windows/account_tabs.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "accounts/accounts_file.h"
#include "commands/command.h"
#include "core/log.h"
#include "lib/app.h"
#include "lib/app_handle.h"
#include "lib/labels.h"
#include "lib/states.h"
#include "lock/lock_state.h"
#include "platform/user_activation.h"
#include "settings/settings_file.h"
#include "windows/account_commands.h"
#include "windows/account_views.h"
#include "windows/account_web.h"
#include "windows/clock.h"
#include "windows/main_call.h"
#include "windows/page_actions.h"
#include "windows/window_events.h"
#include "windows/window_set.h"
#include "windows/shared_helpers.h"

namespace vb::windows {
namespace {

using commands::Call;
using commands::NoArgs;
using commands::TaskStep;
using json = nlohmann::json;

constexpr const char* kOpDoneHook =
    "try{typeof window.__ombrelinAccountTabOpDone==='function'&&window.__ombrelinAccountTabOpDone()}catch(e){}";

std::shared_ptr<AccountTabBusy> busy_flag(App& app) {
  return app.states().get_or_manage_new<AccountTabBusy>();
}

bool tabs_view(const platform::Caller& c) { return c.webview_label == kTabsLabel; }
bool shell_tabs_or_account(const platform::Caller& c) {
  return is_shell_label(c.webview_label) || is_account_window_label(c.webview_label);
}

std::string active_account_label(App& app) {
  auto state = app.states().try_get<Guarded<ActiveAccountLabel>>();
  return state ? state->get().label : std::string();
}

// Step B: the settings window (when open) gets the focus back, then learns
// that the operation finished.
void finish_account_tab_op(App& app) {
  const std::string settings(kSettingsLabel);
  // Focusing presents the window: not while a lock keeps it hidden.
  if (find_webview_window(app, settings) && may_show_window(app, settings))
    ignore(app.host().focus_window(settings));
  notify_account_tab_op_done(app);
}

void worker_body(const std::shared_ptr<AppHandle>& handle, const std::shared_ptr<WindowClock>& clock, AccountOp op,
                 const std::string& id) {
  std::lock_guard lock(window_op_lock());
  clock->sleep_for(kAccountOpStartPause);

  std::optional<std::string> label;
  switch (op) {
    case AccountOp::switch_to:
    case AccountOp::open: {
      const bool open = op == AccountOp::open;
      (void)run_on_main<bool>(handle, [id, open](App& a) {
        if (auto s = ensure_and_activate_account(a, id, open); !s)
          log::write_log_line(std::string(open ? "open_account" : "switch_account") +
                              " ui failed: " + log::page_text(s.error().message));
        return true;
      });
      break;
    }
    case AccountOp::close:
      label = run_on_main<std::optional<std::string>>(handle, [id](App& a) -> std::optional<std::string> {
                const auto l = account_label(id);
                if (!a.host().has_webview(l)) return std::nullopt;
                ignore(a.host().close_webview(l));
                return l;
              }).value_or(std::nullopt);
      break;
  }

  if (label) {
    const auto start = clock->monotonic_ms();
    for (;;) {
      if (clock->monotonic_ms() - start >= static_cast<std::uint64_t>(kAccountCloseLimit.count())) break;
      auto gone = run_on_main<bool>(handle, [l = *label](App& a) { return !a.host().has_webview(l); });
      if (!gone || *gone) break;
      clock->sleep_for(kAccountCloseCheck);
    }
    clock->sleep_for(kAccountAfterClose);
    if (label->starts_with("wa-")) {
      (void)run_on_main<bool>(handle, [closed = std::string(account_id_of_label(*label))](App& a) {
        select_next_active_account(a, closed);
        return true;
      });
    }
  } else {
    clock->sleep_for(kAccountAfterOpen);
  }

  (void)run_on_main<bool>(handle, [](App& a) {
    finish_account_tab_op(a);
    return true;
  });
}

// ---- commands ---------------------------------------------------------------

struct FitArgs {
  // The height the tab bar's notice takes below the bar's own rows, in CSS
  // pixels; 0 once it is gone.
  double height = 0;
  static constexpr auto json_fields = std::make_tuple(json_read::field("height", &FitArgs::height));
};

struct DeltaArgs {
  std::int32_t delta = 0;
  static constexpr auto json_fields = std::make_tuple(json_read::field("delta", &DeltaArgs::delta));
};

TaskStep switch_account(Call& call, IdArgs& args) {
  if (auto s = ensure_unlocked(call.app); !s) return TaskStep::now(fail(s.error()));
  App* app = &call.app;
  return TaskStep::run([app, handle = app_handle(call.app), id = args.id]() -> Result<platform::Reply> {
    // A switch between open accounts happens at once and leaves the busy
    // flag alone; only a closed account goes through the worker.
    auto shown = run_on_main<bool>(handle, [id](App& a) {
      if (!a.host().has_webview(account_label(id))) return false;
      activate_account(a, id, true);
      return true;
    });
    if (!shown) return fail(Errc::unavailable, kWindowSystemGone);
    if (*shown) return nullptr;
    if (auto s = begin_account_tab_op(*app); !s) return fail(s.error());
    if (auto s = run_account_window_op(*app, AccountOp::switch_to, id); !s) return fail(s.error());
    return nullptr;
  });
}

TaskStep open_account(Call& call, IdArgs& args) {
  if (auto s = ensure_unlocked(call.app); !s) return TaskStep::now(fail(s.error()));
  if (auto s = begin_account_tab_op(call.app); !s) return TaskStep::now(fail(s.error()));
  if (auto s = run_account_window_op(call.app, AccountOp::open, args.id); !s) return TaskStep::now(fail(s.error()));
  return TaskStep::now(nullptr);
}

TaskStep close_account(Call& call, IdArgs& args) {
  if (auto s = ensure_unlocked(call.app); !s) return TaskStep::now(fail(s.error()));
  App* app = &call.app;
  // The flag is taken inside the job, so a job that never runs leaves it free.
  return TaskStep::run([app, id = args.id]() -> Result<platform::Reply> {
    if (auto s = begin_account_tab_op(*app); !s) return fail(s.error());
    const auto file = accounts::load_accounts(*app);
    const bool known = std::any_of(file.accounts.begin(), file.accounts.end(), [&](const auto& a) { return a.id == id; });
    if (!known) {
      release_account_tab_op(*app);
      return fail(Errc::not_found, kUnknownAccount + id);
    }
    if (auto s = run_account_window_op(*app, AccountOp::close, id); !s) return fail(s.error());
    return nullptr;
  });
}

Result<json> cycle_account_tab(Call& call, DeltaArgs& args) {
  if (auto s = ensure_unlocked(call.app); !s) return fail(s.error());
  if (args.delta == 0 || !is_app_unlocked(call.app)) return nullptr;
  auto& host = call.app.host();
  std::vector<OpenAccount> open;
  for (const auto& a : accounts::load_accounts(call.app).accounts)
    if (host.has_webview(account_label(a.id))) open.push_back({a.id, a.order});
  const auto active = active_account_label(call.app);
  const std::string active_id(account_id_of_label(active));
  const auto target = cycle_target(std::move(open), active_id, args.delta);
  if (!target) return nullptr;
  // The tab bar's keys are the user's; an account page's call moves the
  // keyboard to another view only on the user's own key press in it.
  const std::string& page = call.caller.webview_label;
  if (is_account_window_label(page) &&
      !page_may(call.app, PageAction::bring_forward, ActingPage::account_view(page),
                platform::take_user_activation(host, page), "cycle_account_tab"))
    return nullptr;
  activate_account(call.app, *target, true);
  return nullptr;
}

Result<json> open_accounts_settings(Call& call, NoArgs&) {
  if (auto s = ensure_unlocked(call.app); !s) return fail(s.error());
  log::write_log_line("open_accounts_settings: defer open");
  open_accounts_settings_deferred(call.app);
  return nullptr;
}

// The tab bar grows to show a notice below its own rows, and shrinks back.
Result<json> fit_tab_bar(Call& call, FitArgs& args) {
  fit_tab_bar_notice(call.app, args.height);
  return nullptr;
}

Result<json> get_always_on_top(Call& call, NoArgs&) {
  if (auto s = ensure_unlocked(call.app); !s) return fail(s.error());
  return settings::load_settings(call.app).always_on_top;
}

Result<json> toggle_always_on_top(Call& call, NoArgs&) {
  if (auto s = ensure_unlocked(call.app); !s) return fail(s.error());
  auto saved = settings::update_settings(call.app, [](settings::Settings& s) -> Status {
    s.always_on_top = !s.always_on_top;
    return {};
  });
  if (!saved) return fail(saved.error());
  if (call.app.hooks().apply_system_settings) (void)call.app.hooks().apply_system_settings(call.app, *saved);
  return saved->always_on_top;
}

}  // namespace

bool is_shell_label(std::string_view label) { return label == kShellLabel || label == kTabsLabel; }

Status begin_account_tab_op(App& app) {
  bool expected = false;
  if (!busy_flag(app)->busy.compare_exchange_strong(expected, true)) return fail(Errc::denied, kAccountTabBusyText);
  return {};
}

bool account_tab_op_busy(App& app) { return busy_flag(app)->busy.load(); }

void notify_account_tab_op_done(App& app) {
  busy_flag(app)->busy.store(false);
  const std::string settings(kSettingsLabel);
  if (find_webview_window(app, settings)) ignore(app.host().eval(settings, kOpDoneHook));
}

void release_account_tab_op(App& app) {
  busy_flag(app)->busy.store(false);
  app.host().post_main([handle = app_handle(app)] {
    handle->with([](App& a) {
      const std::string settings(kSettingsLabel);
      if (find_webview_window(a, settings)) ignore(a.host().eval(settings, kOpDoneHook));
    });
  });
}

Status run_account_window_op(App& app, AccountOp op, std::string id) {
  auto handle = app_handle(app);
  auto clock = shared_window_clock(app);
  try {
    std::thread([handle, clock, op, id = std::move(id)] {
      try {
        worker_body(handle, clock, op, id);
      } catch (const std::exception& e) {
        log::write_log_line(std::string("account window worker failed: ") + e.what());
        handle->with([](App& a) { release_account_tab_op(a); });
      }
    }).detach();
  } catch (const std::system_error& e) {
    release_account_tab_op(app);
    log::write_log_line(std::string("account window worker could not start: ") + e.what());
    return fail(Errc::unavailable, std::string("the account window worker could not start: ") + e.what());
  }
  return {};
}

Status ensure_and_activate_account(App& app, std::string_view id, bool open) {
  const auto file = accounts::load_accounts(app);
  const auto it = std::find_if(file.accounts.begin(), file.accounts.end(), [&](const auto& a) { return a.id == id; });
  if (it == file.accounts.end()) return fail(Errc::not_found, kUnknownAccount + std::string(id));
  auto& host = app.host();
  bool created = false;
  if (!host.has_webview(account_label(id))) {
    if (auto s = create_account_window(app, *it, false, false); !s) return s;
    created = true;
  }
  if (open) {
    activate_account(app, id, false);
    const std::string shell(kShellLabel);
    if (may_show_window(app, shell)) {
      ignore(host.show_window(shell));
      ignore(host.unminimize_window(shell));
    } else {
      show_after_unlock(app, shell);
    }
  } else {
    activate_account(app, id, true);
  }
  if (created) rebuild_tray_menu(app);
  return {};
}

void select_next_active_account(App& app, std::string_view closed_id, bool bring_forward) {
  const std::string closed = account_label(closed_id);
  auto& host = app.host();
  if (auto state = app.states().try_get<Guarded<ActiveAccountLabel>>()) {
    std::optional<std::string> next;
    bool keep = false;
    (void)state->with([&](ActiveAccountLabel& active) {
      if (active.label != closed && host.has_webview(active.label)) {
        keep = true;
        return;
      }
      for (const auto& a : accounts::load_accounts(app).accounts) {
        if (a.id != closed_id && host.has_webview(account_label(a.id))) {
          next = a.id;
          break;
        }
      }
      active.label = next ? account_label(*next) : std::string();
    });
    if (!keep && next) activate_account(app, *next, bring_forward);
  }
  refresh_account_tabs(app);
  rebuild_tray_menu(app);
}

std::optional<std::string> cycle_target(std::vector<OpenAccount> open, std::string_view active_id,
                                        std::int32_t delta) {
  if (delta == 0 || open.size() < 2) return std::nullopt;
  std::stable_sort(open.begin(), open.end(), [](const auto& a, const auto& b) { return a.order < b.order; });
  const auto n = open.size();
  std::size_t current = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (open[i].id == active_id) {
      current = i;
      break;
    }
  const std::size_t next = delta > 0 ? (current + 1) % n : (current + n - 1) % n;
  return open[next].id;
}

void add_account_tab_commands(commands::CommandTable& table) {
  using commands::sync_command;
  using commands::task_command;
  table.add(task_command<IdArgs>("switch_account", "switch_account join failed: ", shell_or_tabs, switch_account));
  table.add(task_command<IdArgs>("open_account", "open_account join failed: ", commands::rules::not_account_window,
                                 open_account));
  table.add(task_command<IdArgs>("close_account", "close_account join failed: ", commands::rules::not_account_window,
                                 close_account));
  table.add(sync_command<DeltaArgs>("cycle_account_tab", shell_tabs_or_account, cycle_account_tab));
  table.add(sync_command<NoArgs>("open_accounts_settings", shell_or_tabs, open_accounts_settings));
  table.add(sync_command<NoArgs>("get_always_on_top", shell_or_tabs, get_always_on_top));
  table.add(sync_command<NoArgs>("toggle_always_on_top", shell_or_tabs, toggle_always_on_top));
  table.add(sync_command<FitArgs>("fit_tab_bar", tabs_view, fit_tab_bar));
}

}  // namespace vb::windows
