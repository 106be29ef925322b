#pragma once
// Running the real program in an end-to-end test: started as a user starts
// it, in a temporary home with its own XDG folders, and driven through the
// engine's remote inspector (the program started with developer extras and
// WEBKIT_INSPECTOR_HTTP_SERVER).

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace vb::e2e {

// Polls |done| every 100 ms until it holds or |timeout| passes.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// A TCP port on the loopback address that nothing listens on now.
int free_loopback_port();

// How a program run is set up: the folders below |root| (home, data,
// config, cache, run, which must exist) and the services file.
struct ProgramHome {
  std::filesystem::path root;
  std::filesystem::path services_file;
  // Set besides the session's environment.
  std::vector<std::pair<std::string, std::string>> env;
};

// Starts the program (VB_PROGRAM) with |args| in |home|, its standard error
// going to |output|; the child's process id (-1 when it could not fork).
pid_t start_program(const ProgramHome& home, const std::vector<std::string>& args,
                    const std::filesystem::path& output);

// The launch argument of a notification route: the route's JSON text
// ({"a": account id, "t": chat title, …}) percent-encoded after its prefix.
std::string route_launch_argument(const std::string& json_text);

// Ends |pid| (SIGTERM, then SIGKILL after 5 s) and reaps it.
void stop_program(pid_t pid);

// Runs |expression| in the page of the program listening at |inspector|
// ("127.0.0.1:<port>") whose URL contains |page|, or, with
// "account:<id>", in that account's page; its value (an awaited promise's
// value), or the error.
Result<nlohmann::json> eval_in_page(const std::string& inspector, const std::string& page,
                                    const std::string& expression);

}  // namespace vb::e2e
