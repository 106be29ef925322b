#pragma once
// What the account command tests share: a signed-in, unlocked window test
// with accounts in the file, and page calls that answer while the test
// thread runs the main-thread work they post.

#include <future>
#include <memory>

#include "commands/dispatcher.h"
#include "window_fixture.h"

namespace vb::windows::testing {

class AccountCommandTest : public WindowTest {
 protected:
  AccountCommandTest() {
    set_session(true);
    set_locked(false);
    app().hooks().rebuild_tray_menu = [this](App&) { ++tray_rebuilds_; };
    app().hooks().set_tray_unread = [this](App&, std::uint32_t total) { tray_unread_ = total; };
  }

  // Starts a page call as web view |label| would make it.
  std::future<Result<platform::Reply>> start(const std::string& name, nlohmann::json args, const std::string& label) {
    auto answer = std::make_shared<std::promise<Result<platform::Reply>>>();
    auto future = answer->get_future();
    platform::Responder resp([answer](Result<platform::Reply> r) { answer->set_value(std::move(r)); });
    platform::InvokeRequest req{name, std::move(args), {label, label, "vellum://localhost/tabs.html"}};
    if (!commands::invoke_handler(app(), req, resp)) ADD_FAILURE() << "no command " << name;
    return future;
  }

  // A page call, answered while posted main-thread work runs.
  Result<platform::Reply> call(const std::string& name, nlohmann::json args = nlohmann::json::object(),
                               const std::string& label = "settings") {
    auto future = start(name, std::move(args), label);
    if (!pump_until([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }))
      return fail(Errc::timeout, "no answer");
    return future.get();
  }

  // The error text of a failed call ("" when it succeeded).
  std::string error_of(const Result<platform::Reply>& r) { return r ? std::string() : r.error().message; }

  // Opens the views of |ids| in the shell, |active| shown.
  void open_views(const std::vector<std::string>& ids, const std::string& active) {
    set_active("wa-" + active);
    for (const auto& id : ids) activate_account(app(), id, id == active);
    activate_account(app(), active, true);
  }

  int tray_rebuilds_ = 0;
  std::uint32_t tray_unread_ = 0;
};

}  // namespace vb::windows::testing
