#pragma once
// The command dispatcher: every page call that the command-access policy let
// through arrives here and is selected by its exact name.

#include "platform/host.h"

namespace vb {
class App;
}

namespace vb::commands {

// Takes the request when its name is in the command table (it is then
// answered, at once or when its task ends) and declines it otherwise,
// leaving |request| and |responder| untouched. Main thread.
bool invoke_handler(App& app, platform::InvokeRequest& request, platform::Responder& responder);

}  // namespace vb::commands
