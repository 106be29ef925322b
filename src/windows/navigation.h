#pragma once
// What an account web view may open, and where: its own navigations, the
// windows its page asks for (call windows and the one popup for the
// messaging service's other pages) and links handed to the default browser.
// Everything a page asks for here is untrusted.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/host.h"
#include "windows/page_actions.h"

namespace vb {
class App;
}
namespace vb::commands {
class CommandTable;
}

namespace vb::windows {

// The refusals of a link the user asked to open, in the words the pages
// receive; the settings window words each in its own language
// (settings-ui/refusals.js).
inline constexpr const char* kInvalidLink = "invalid link";
inline constexpr const char* kNotWebLink = "only http and https links can be opened";
inline constexpr const char* kLinkTooLong = "link is too long";
inline constexpr const char* kLinkNotByUser = "the link was not opened by the user";

// Fills the navigation, new-window and download handlers of a web view of
// account |account_id| (its own web view, and the popups it opens). Main
// thread; the handlers run on the main thread and keep |app| by reference.
void attach_navigation_handlers(App& app, std::string_view account_id, platform::WebViewHandlers& handlers);

// The decision for one navigation of web view |page.view| (an account's,
// or a popup it opened): true lets it proceed. http and https pages off the
// messaging service are cancelled and go to the default browser when the
// user started them (the engine says so and the user's press in the view
// landed on a link to that address, platform::take_user_activation_for_link),
// a few a second at most for the whole account (page_may); the service's
// hosts proceed; file: is cancelled; other schemes (about:, blob:, data:)
// proceed. Main thread. |request| comes from page content: untrusted.
bool on_account_navigation(App& app, const ActingPage& page, const platform::NavigationRequest& request);

// Opens |link| in the desktop's default browser. Only an absolute http or
// https URL with a host, of at most 8192 bytes, is handed on; the answers
// otherwise are kInvalidLink, kNotWebLink and kLinkTooLong. A launcher that cannot start shows the "Choose a
// browser" notification and answers its text. Main thread.
Status hand_url_to_browser(App& app, std::string_view link);

// Call windows one account may have open at once. A call needs one; the
// second is for the next call, which may ring or start before the window of
// the one that ended has gone. Every further request is refused, so that a
// page cannot cover the screen with windows that stay on top.
inline constexpr std::size_t kCallWindowsPerAccount = 2;

// The answer to a page's window.open in web view |opener| of account
// |account_id|: a call window built at once for the call host; the
// "wa-content" popup, reused or built afterwards, for the service's other
// https pages (the request itself is refused); refused for all else. A
// window opens on a press of the user in |opener| each
// (platform::take_user_activation), a few a second at most for the whole
// account, and call windows up to kCallWindowsPerAccount. Every window is
// built from the opening account's profile (data store, user agent, proxy),
// never another account's. Main thread.
platform::NewWindowAnswer on_account_new_window(App& app, std::string_view account_id, const std::string& opener,
                                                const platform::NewWindowRequest& request);

// The size of a popup: the requested one (940 x 640 when none), each side at
// most 96% of the main display and at least 320.
platform::LogicalSize popup_size(const platform::Host& host, const std::optional<platform::LogicalSize>& requested);

// Closes the popup and the call windows built with account |account_id|'s
// profile (its website data store), so that the account can go without
// leaving a window on its session. Main thread.
void close_account_popups(App& app, std::string_view account_id);

// Registers open_external_url: from an account page, a link is handed on
// only as its user opens it (the press landed on a link to that very
// address, platform::take_user_activation_for_link; page_may), else "the
// link was not opened by the user".
void add_navigation_commands(commands::CommandTable& table);

}  // namespace vb::windows
