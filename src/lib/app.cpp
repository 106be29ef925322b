/*
 * Builds the command table and any missing secret store at construction, the runtime on first
 * request.
 */
#include "lib/app.h"

#include <cstdlib>

#include "commands/command.h"
#include "commands/registry.h"

namespace vb {

App::App(platform::Host& host, std::shared_ptr<const context::AppContext> context, AppOptions options)
    : host_(host),
      context_(std::move(context)),
      options_(std::move(options)),
      commands_(std::make_unique<commands::CommandTable>(commands::build_command_table())) {
  if (!options_.secrets) options_.secrets = secrets::make_cached_store(secrets::make_secret_service_store());
}

// Defaulted here, where CommandTable is complete, so unique_ptr can delete it.
App::~App() = default;

Runtime& App::runtime() {
  // Concurrent first callers wait for one construction.
  std::call_once(runtime_once_, [this] { runtime_ = std::make_unique<Runtime>(); });
  return *runtime_;
}

}  // namespace vb
