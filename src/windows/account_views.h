#pragma once
// The account web views of the shell: one per account, labelled "wa-<id>",
// each with its own data store, user agent and proxy, and one initialisation
// script that joins the account-page scripts of document start in a fixed
// order (written in ASCII). Bringing an
// account to the front, the shell's title, the tab bar, and the one-shot
// reveal of a new view once its page has loaded (or after 12 seconds).

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/accounts_file.h"
#include "core/result.h"
#include "platform/host.h"
#include "settings/settings.h"
#include "windows/account_web.h"

namespace vb {
class App;
}

namespace vb::windows {

// The account-page scripts of page-scripts/ joined at document start, in
// order; the others join when first needed (page_features.h). The first
// kScriptsBeforeConfig come before the appearance, the page configuration and
// the membership script, the rest after them.
inline constexpr std::array<std::string_view, 14> kAccountPageScripts = {
    "page-main.js",          "page-zoom.js",       "chat-themes.js",        "page-i18n.js",
    "page-notice.js",        "vellum-lang-list.js", "vellum-engine-list.js", "ui-parity.js",
    "vellum-store-bridge.js", "msg-device.js",     "send-hook.js",          "session-relay.js",
    "ai-suggest-helpers.js", "feature-loader.js"};
inline constexpr std::size_t kScriptsBeforeConfig = 10;

inline constexpr std::chrono::seconds kRevealFallback{12};
// The accounts whose views wait at start-up for the shown account's page.
struct WaitingAccountStarts {
  std::vector<std::string> ids;
  bool suppress_reveal = false;
};

// How long the other accounts wait at start-up for the shown account's page
// when it does not finish loading (see start_accounts).
inline constexpr std::chrono::seconds kOtherAccountsFallback{4};

// The one-shot reveal of a new account view, shared by its page-load handler
// and the fallback timer: whoever first finds either flag set clears both and
// reveals the account. Any thread.
struct RevealFlags {
  std::atomic<bool> was_active{false};
  std::atomic<bool> on_load{false};
  // The reveal shows the account in the shell without bringing the shell
  // forward: an account added from the settings window, which keeps the
  // front and the focus.
  std::atomic<bool> in_place{false};
  // Clears both; true when either was set.
  bool take() {
    const bool a = was_active.exchange(false);
    const bool b = on_load.exchange(false);
    return a || b;
  }
};

// The desktop whose zoom keys and wheel the page's zoom script follows
// (Ctrl, not the Command key of the spoofed profile).
inline constexpr std::string_view kZoomPlatform = "linux";

// An account's zoom: 1 when not finite, else within 0.25 to 5.
double clamp_zoom(double zoom);
// The shortest decimal text that reads back as |value| ("1", "1.25").
std::string shortest_number_text(double value);

// What varies between the initialisation scripts of two account views.
struct AccountScriptInputs {
  std::string account_id;
  // The messaging service's web origin: the page scripts run only there.
  std::string messaging_origin;
  accounts::Fingerprint fingerprint;
  double zoom = 1.0;  // clamped
  settings::Settings settings;
  std::string membership_script;
  // The service's hosts for the page (messaging_hosts_script), joined to the
  // account id's part.
  std::string messaging_hosts;
};

// The 24 parts of an account view's initialisation script, in order.
// |script_text| answers the text of a file of page-scripts/ (empty when
// missing).
std::vector<std::string> account_init_script_parts(
    const AccountScriptInputs& inputs, const std::function<std::string_view(std::string_view)>& script_text);
// The parts joined with one line feed between them.
std::string join_init_script(const std::vector<std::string>& parts);

// The messaging service's page of an account view: its origin + "/".
std::string messaging_page_url(const App& app);

// --- main thread ---

// Creates the account's web view in the shell (building the shell and tab
// bar when missing); nothing when it exists. |suppress_reveal|: never bring
// it forward by itself; |reveal_on_load|: bring it forward once loaded
// (a newly added account); |reveal_in_place|: that reveal only makes it the
// shell's shown account, the shell left where it is.
[[nodiscard]] Status create_account_window(App& app, const accounts::Account& account, bool suppress_reveal,
                                           bool reveal_on_load, bool reveal_in_place = false);
// The account views whose proxy cannot be used (create_account_window built
// them without their page, a notice in their area), by label, with what was
// wrong. Main thread.
struct UnusableProxyViews {
  std::map<std::string, UnusableProxy> by_label;
};
// Whether account view |label| stands without its page for its proxy.
[[nodiscard]] bool is_unusable_proxy_view(App& app, const std::string& label);
// Builds again each such view whose proxy is now another (mended in the
// settings window): the views of the others are left as they are. Run after
// the settings are applied.
void rebuild_mended_proxy_views(App& app);
// The notice in the area of |account| whose proxy cannot be used, in the
// user's language: what is wrong and where to mend it.
[[nodiscard]] platform::WebViewNotice unusable_proxy_notice(App& app, const accounts::Account& account,
                                                            const UnusableProxy& unusable);

// Shows the account's view in the shell (creating it when missing), the
// others hidden; |show| brings the shell forward. Titles the shell.
void activate_account(App& app, std::string_view account_id, bool show);
// Start-up: creates the view of |shown| (the active account) at once and
// those of |others| once its page has finished loading, or after
// kOtherAccountsFallback when it has not: the views all starting together
// (each its own web and network process, its scripts parsed) share the
// machine with the page the user is waiting for. An account already open or
// removed by then is skipped; one opened before is created at once.
[[nodiscard]] Status start_accounts(App& app, const accounts::Account& shown, std::vector<std::string> others,
                                    bool suppress_reveal);
// Creates the views start_accounts left for later, once; nothing when none
// are waiting.
void start_waiting_accounts(App& app);
// Reveals a new account view: the account comes forward, or, while the app
// is locked, the lock window (the account still becomes the active one).
// |in_place|: the account only becomes the shell's shown one.
void reveal_account(App& app, std::string_view account_id, bool in_place = false);

// What the main window's title says of |account|: its name as the user
// named it; after it, when the page reported a profile name that differs,
// " — “", that name as one line that reads as it shows (text::visible_line)
// with its own curly quotes made straight, and "”". A page's text thus
// stands only inside the last quotes of a title that begins with its
// account's name: no page makes the title another account's (whatever its
// profile name) or one of the program's other windows' (none holds "“").
// Any thread.
std::string account_title_text(const accounts::Account& account);
// The notice in the area of the account whose page keeps ending with its
// web process, in the interface language: the account's name as its tab
// shows it (two accounts of one profile are told apart), that its page
// stopped, and the button that loads it again.
platform::WebViewNotice stopped_page_notice(App& app, std::string_view account_id);

void refresh_shell_title(App& app);
// The accounts or what is shown of them changed (added, removed, renamed,
// opened, closed, muted, their unread counts, the shown one): the tab bar
// and an open settings window list them afresh. Every change of the
// accounts passes here. Main thread.
void refresh_account_tabs(App& app);
// The event an open settings window reloads its account rows on.
inline constexpr const char* kAccountsChangedEvent = "accounts-changed";
// The rows the settings window was last told of (list_accounts' answer as
// text); none before the first or while no settings window is open.
struct SettingsRowsShown {
  std::optional<std::string> rows;
};
// The rows of the settings window's account list, as list_accounts
// answers them. Main thread.
platform::Reply settings_rows(App& app);
// The settings window read |rows| itself: what it shows now.
void settings_rows_told(App& app, const platform::Reply& rows);
// Tells an open settings window of a change of its account rows: only when
// something its rows show (a name, a count, open or closed, muted, a proxy,
// the order) differs from what it was last told, so that a page repeating
// its count costs the window nothing. Main thread.
void notify_settings_rows(App& app);

}  // namespace vb::windows
