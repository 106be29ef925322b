#include "membership/broadcast.h"

#include "lib/app.h"
#include "lib/app_handle.h"
#include "lib/labels.h"
#include "membership/page_script.h"
#include "membership/unsynced.h"

namespace vb::membership {
namespace {

void evaluate_in_account_pages(App& app, const std::string& script) {
  auto& host = app.host();
  for (const auto& label : host.webview_labels()) {
    if (is_account_window_label(label)) (void)host.eval(label, script);
  }
}

}  // namespace

void broadcast_membership_state(App& app, const MembershipAuth& auth) {
  std::string script = membership_page_script(auth, app.context().identity.version, sync_key(app, auth));
  if (app.host().is_main_thread()) {
    evaluate_in_account_pages(app, script);
    return;
  }
  app.host().post_main([handle = app_handle(app), script = std::move(script)] {
    handle->with([&](App& a) { evaluate_in_account_pages(a, script); });
  });
}

void publish_membership_on_start(App& app) {
  auto state = membership_state(app);
  if (!state) return;
  // The refresh that led here has saved this session already; the file is
  // not written again from here, where a sign-out may have replaced it since.
  (void)state->with([&](MembershipAuth& auth) { broadcast_membership_state(app, auth); });
}

}  // namespace vb::membership
