/*
 * Registers the rate command and splits its work in two. The base is checked at once, so a bad one
 * is answered without a request; a good one goes into a task that builds the agent and does the
 * blocking fetch.
 */
#include "fx/commands.h"

#include "commands/command.h"
#include "fx/fx_rates.h"
#include "lib/app.h"

namespace vb::fx {
namespace {

using commands::Call;
using commands::TaskStep;

struct FxArgs {
  std::optional<std::string> base;
  static constexpr auto json_fields = std::make_tuple(json_read::field("base", &FxArgs::base));
};

// Rates are not tied to a chat: they go through the application-wide proxy.
TaskStep fetch_fx_rates(Call& call, FxArgs& args) {
  auto base = normalize_fx_base(args.base);
  if (!base) return TaskStep::now(fail(Errc::invalid, std::move(base.error())));
  // The task owns its copy of the base but only refers to the app, which must outlive it.
  return TaskStep::run([&app = call.app, base = std::move(*base)]() -> Result<commands::Reply> {
    const auto agent = http::cloud_http_agent(app, kFxConnectSecs, kFxReadSecs);
    return load_fx_rates(agent, app.services(), base);
  });
}

}  // namespace

void add_fx_commands(commands::CommandTable& table) {
  table.add(commands::task_command<FxArgs>("fetch_fx_rates", "fx join failed: ", commands::rules::account_window,
                                           fetch_fx_rates));
}

}  // namespace vb::fx
