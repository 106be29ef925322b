#pragma once
// The account tabs of the shell: switching, opening and closing account web
// views, stepping to the next or previous open account, the accounts panel,
// the shell's always-on-top pin and the tab bar's room for a notice, as page
// commands of the tab bar, the settings window and the account pages.
//
// Opening, closing and switching to an account that is not open run on a
// short-lived worker thread that takes the window-step lock for its whole
// run and performs its steps on the main thread with fixed pauses between
// them. One busy flag admits one such operation at a time.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/host.h"

namespace vb {
class App;
namespace commands {
class CommandTable;
}
}  // namespace vb

namespace vb::windows {

// Answered while another open, close or switch of an account view runs.
inline constexpr const char* kAccountTabBusyText = "请稍候，账号窗口正在切换";

// The pauses of an account worker.
inline constexpr std::chrono::milliseconds kAccountOpStartPause{250};
inline constexpr std::chrono::milliseconds kAccountCloseCheck{30};
inline constexpr std::chrono::milliseconds kAccountCloseLimit{5000};
inline constexpr std::chrono::milliseconds kAccountAfterClose{120};
inline constexpr std::chrono::milliseconds kAccountAfterOpen{80};

// An open, close or switch of an account view is under way (managed on
// first use). Any thread.
struct AccountTabBusy {
  std::atomic<bool> busy{false};
};

// Sets the busy flag; the busy text when it was already set. Any thread.
[[nodiscard]] Status begin_account_tab_op(App& app);
// Clears the busy flag, then tells the settings page (when its window
// exists) that the operation has finished. Main thread.
void notify_account_tab_op_done(App& app);
// notify_account_tab_op_done from any thread: the flag is cleared at once,
// the settings page told on the main thread.
void release_account_tab_op(App& app);
[[nodiscard]] bool account_tab_op_busy(App& app);

enum class AccountOp { switch_to, open, close };

// Starts the worker of |op| for account |id| on a thread of its own and
// returns at once. When the thread cannot start, the busy flag is released
// and the failure answered. Any thread; the caller holds the busy flag.
[[nodiscard]] Status run_account_window_op(App& app, AccountOp op, std::string id);

// --- main thread ---

// Creates the account's view when it is missing and brings it forward:
// |open| false shows and focuses the shell; |open| true shows the shell
// without taking the focus from the window the user works in.
[[nodiscard]] Status ensure_and_activate_account(App& app, std::string_view id, bool open);

// After the view of |closed_id| went away: when it was the shown account,
// the first other open account in file order is shown (none: nothing is).
// Refreshes the tab bar and the tray either way. |bring_forward|: the shell
// comes forward with it.
void select_next_active_account(App& app, std::string_view closed_id, bool bring_forward = true);

// The open accounts in file order with their order keys.
struct OpenAccount {
  std::string id;
  std::uint32_t order = 0;
};
// The account cycle_account_tab moves to: by one in the direction of
// |delta|, in order-key order (ties in file order), wrapping around; the
// current position is that of |active_id|, else the first. None for delta 0
// or fewer than two open accounts.
std::optional<std::string> cycle_target(std::vector<OpenAccount> open, std::string_view active_id,
                                        std::int32_t delta);

// The label is the shell or its tab bar.
bool is_shell_label(std::string_view label);

void add_account_tab_commands(commands::CommandTable& table);

}  // namespace vb::windows
