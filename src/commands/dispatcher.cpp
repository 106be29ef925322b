#include "commands/dispatcher.h"

#include "commands/command.h"
#include "lib/app.h"

namespace vb::commands {

bool invoke_handler(App& app, platform::InvokeRequest& request, platform::Responder& responder) {
  const CommandEntry* entry = app.command_table().find(request.command);
  if (!entry) return false;
  entry->run(app, std::move(request), std::move(responder));
  return true;
}

}  // namespace vb::commands
