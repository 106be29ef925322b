#include "ai/cloud_target.h"

#include "accounts/proxy.h"
#include "lib/app.h"
#include "membership/session.h"

namespace vb::ai {

std::string account_id_of(std::string_view label) {
  if (!label.starts_with("wa-")) return {};
  return std::string(label.substr(3));
}

translate::CloudTarget cloud_target_for(App& app, std::string_view caller_label) {
  translate::CloudTarget target;
  membership::MembershipAuth auth;
  if (auto state = membership::membership_state(app)) {
    if (auto copy = membership::snapshot_session(*state)) auth = std::move(*copy);
  }
  target.api_base = membership::effective_api_base(app, auth.api_base);
  target.token = std::move(auth.token);
  target.proxy = accounts::effective_account_proxy(app, account_id_of(caller_label));
  target.options = http::agent_options(app.services());
  return target;
}

}  // namespace vb::ai
