#pragma once
// Where the AI requests of one account page go: the cloud session's API
// base and token, copied under the session's lock, and the proxy of the
// calling account, so that each account's traffic leaves through its own
// proxy. Any thread but the main one (the proxy lookup reads files and may
// ask the desktop for the system proxy).

#include <string>
#include <string_view>

#include "translate/llm_engines.h"

namespace vb {
class App;
}

namespace vb::ai {

// The cloud target of a request from the web view |caller_label|: the
// session's effective API base and token (the built-in origin and no token
// when the session cannot be read), the account's proxy and the client's
// extra trust from the service configuration.
translate::CloudTarget cloud_target_for(App& app, std::string_view caller_label);

}  // namespace vb::ai
