/*
 * Turns the dispatcher's callback answer into a blocking call: the responder fulfils a promise,
 * and the caller waits on its future up to the timeout.
 */
#include "fakes/command_call.h"

#include <future>

#include "commands/dispatcher.h"

namespace vb::testing {

Result<platform::Reply> call_command(App& app, const std::string& name, nlohmann::json args,
                                     const std::string& label, std::chrono::milliseconds timeout) {
  // Shared with the responder, so an answer that comes after the timeout still finds a live
  // promise.
  auto answer = std::make_shared<std::promise<Result<platform::Reply>>>();
  auto future = answer->get_future();
  platform::Responder resp([answer](Result<platform::Reply> r) { answer->set_value(std::move(r)); });
  platform::InvokeRequest req{name, std::move(args), {label, label, "https://web.whatsapp.com/"}};
  if (!commands::invoke_handler(app, req, resp)) return fail(Errc::not_found, "not found");
  if (future.wait_for(timeout) != std::future_status::ready) return fail(Errc::timeout, "no answer");
  return future.get();
}

}  // namespace vb::testing
