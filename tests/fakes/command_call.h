#pragma once
// Calls a page command through the dispatcher, as a web view with |label|
// would, and waits for its answer (task commands answer from a worker).

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "fakes/hang_guard.h"
#include "platform/host.h"

namespace vb {
class App;
}

namespace vb::testing {

// The command's answer; an error "not found" when the dispatcher declined
// the name, "no answer" after |timeout|.
Result<platform::Reply> call_command(App& app, const std::string& name, nlohmann::json args,
                                     const std::string& label,
                                     std::chrono::milliseconds timeout = kHangGuard);

}  // namespace vb::testing
