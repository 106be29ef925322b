#pragma once
// Small helpers that several of the window subsystem's command files share.
// Main thread only.

#include <string>
#include <tuple>

#include "core/json_read.h"
#include "core/result.h"
#include "framework/state.h"
#include "lib/app.h"
#include "lib/states.h"
#include "platform/host.h"
#include "windows/account_tabs.h"

namespace vb::windows {

// A step whose failure its caller has nothing to do about (it is logged
// where it happened).
inline void ignore(const Status&) {}

inline void rebuild_tray_menu(App& app) {
  if (app.hooks().rebuild_tray_menu) app.hooks().rebuild_tray_menu(app);
}

// The label of the account in front; empty when there is none.
inline std::string active_label(App& app) {
  auto state = app.states().try_get<Guarded<ActiveAccountLabel>>();
  return state ? state->get().label : std::string();
}

inline bool shell_or_tabs(const platform::Caller& c) { return is_shell_label(c.webview_label); }

// The argument record of the commands that name one account.
struct IdArgs {
  std::string id;
  static constexpr auto json_fields = std::make_tuple(json_read::field("id", &IdArgs::id));
};

}  // namespace vb::windows
