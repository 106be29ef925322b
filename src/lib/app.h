#pragma once
// The application object: what every command and handler reaches the rest of
// the program through — the host (windows, web views, desktop services), the
// managed states, the runtime, the built-in configuration and the outside
// services. Created once by run(); lives until the process ends.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/services.h"
#include "context/app_context.h"
#include "framework/runtime.h"
#include "framework/state.h"
#include "platform/host.h"

namespace vb {

namespace commands {
class CommandTable;
}

struct AppOptions {
  // The application data directory ($XDG_DATA_HOME/<bundle identifier>).
  std::filesystem::path data_dir;
  // The process's argument list, program path first.
  std::vector<std::string> args;
  config::ServiceConfig services;
};

class App {
 public:
  App(platform::Host& host, std::shared_ptr<const context::AppContext> context, AppOptions options);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  platform::Host& host() { return host_; }
  StateRegistry& states() { return states_; }
  // The asynchronous runtime, created on first use. Any thread.
  Runtime& runtime();
  const context::AppContext& context() const { return *context_; }
  const config::ServiceConfig& services() const { return options_.services; }
  const std::filesystem::path& data_dir() const { return options_.data_dir; }
  const std::vector<std::string>& args() const { return options_.args; }
  const commands::CommandTable& command_table() const { return *commands_; }

 private:
  platform::Host& host_;
  std::shared_ptr<const context::AppContext> context_;
  AppOptions options_;
  StateRegistry states_;
  std::unique_ptr<commands::CommandTable> commands_;
  std::once_flag runtime_once_;
  std::unique_ptr<Runtime> runtime_;
};

// $XDG_DATA_HOME/<bundle identifier>, else $HOME/.local/share/<bundle
// identifier>; none when neither variable is set.
std::optional<std::filesystem::path> default_data_dir(const context::Identity& identity);

}  // namespace vb
