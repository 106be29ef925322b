/*
 * Gathers what a cloud request from one web view needs. The account id comes from the caller's
 * label and selects both the proxy and the client options.
 */
#include "ai/cloud_target.h"

#include "accounts/proxy.h"
#include "lib/app.h"
#include "lib/labels.h"
#include "translate/translate_commands.h"

namespace vb::ai {

translate::CloudTarget cloud_target_for(App& app, std::string_view caller_label) {
  translate::CloudTarget target;
  auto access = translate::cloud_access(app);
  target.api_base = std::move(access.api_base);
  target.token = std::move(access.token);
  const std::string account_id(account_id_of_label(caller_label));
  target.proxy = accounts::effective_account_proxy(app, account_id);
  target.options = http::agent_options(app.services());
  // Must follow the line above, which replaces the whole options object.
  target.options.account_id = account_id;
  return target;
}

}  // namespace vb::ai
