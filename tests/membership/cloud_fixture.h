/*
 * Connects the app under test to a fake service through its base URL and gives tests a way to look
 * at the results. Commands are called by name with a window label; the window work they post waits
 * on the fake host until a test pumps it. A test therefore usually sets a session, makes a call,
 * pumps, and then checks the session, windows, scripts or session file. The membership state is
 * shared with the app, so session() shows what the commands stored.
 */
#pragma once
// A test application wired to the loopback cloud API: the managed states of
// start-up, a hand-moved window clock, helpers to call the cloud-account
// commands as the settings window does and to run posted window steps.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "accounts/accounts_file.h"
#include "fakes/command_call.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_cloud_api.h"
#include "fakes/test_app.h"
#include "lib/states.h"
#include "lock/lock_state.h"
#include "membership/session.h"

namespace vb::membership::testing {

using vb::testing::FakeCloudApi;
using vb::testing::FakeHost;
using vb::testing::FakeWindowClock;
using vb::testing::TestApp;

// Sets only the cloud base; the other services keep their defaults.
inline config::ServiceConfig services_for(const FakeCloudApi& api) {
  config::ServiceConfig s;
  s.cloud_api_base = api.base_url();
  return s;
}

class CloudTest : public ::testing::Test {
 protected:
  CloudTest() : app_(services_for(api_)) {
    auto& states = app().states();
    states.manage_new<Guarded<UnreadCounts>>();
    states.manage_new<Guarded<ActiveAccountLabel>>();
    states.manage_new<Guarded<LoadedWindows>>();
    auto lock = std::make_shared<AppLockState>();
    // Unlocked before it is handed to the app, so tests begin past the app lock.
    lock->unlocked.set(true);
    states.manage(std::move(lock));
    // The fixture keeps its own reference to the managed object, which lets tests replace or read
    // the session directly.
    state_ = std::make_shared<MembershipState>(MembershipAuth{});
    states.manage<MembershipState>(state_);
    clock_ = FakeWindowClock::install(app());
  }

  App& app() { return app_.app(); }
  FakeHost& host() { return app_.host(); }
  MembershipAuth session() const { return state_->get(); }
  void set_session(MembershipAuth auth) { state_->set(std::move(auth)); }

  // A signed-in session that the fake service knows.
  MembershipAuth live_session(const std::string& email = "user@example.test", const std::string& password = "pw") {
    // The account and token are registered with the fake, but "rt-old" is fixed text it did not
    // issue. The session is only returned: a test must pass it to set_session for the app to use
    // it.
    api_.add_account(email, password);
    MembershipAuth auth;
    auth.email = email;
    auth.password = password;
    auth.token = api_.issue_token(email);
    auth.refresh_token = "rt-old";
    return auth;
  }

  Result<platform::Reply> call(const std::string& name, nlohmann::json args = nlohmann::json::object(),
                               const std::string& label = "settings") {
    return vb::testing::call_command(app(), name, std::move(args), label, std::chrono::seconds(20));
  }

  // Replaces the whole accounts file, so accounts from an earlier call are lost.
  void write_accounts(std::vector<accounts::Account> list) {
    accounts::AccountsFile file;
    file.accounts = std::move(list);
    ASSERT_TRUE(accounts::save_accounts(app(), file));
  }

  std::string active() { return app().states().try_get<Guarded<ActiveAccountLabel>>()->get().label; }
  bool window_visible(const std::string& label) {
    return host().windows.contains(label) && host().windows.at(label).visible;
  }
  std::string session_file_text() const {
    const auto file = app_.data_dir() / kSessionFile;
    // A missing file gives empty text, the same as an empty file.
    if (!std::filesystem::exists(file)) return {};
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Runs posted main-thread work until |done| holds or |timeout| passes.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      host().run_posted();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One more run after the deadline picks up work posted during the last sleep, and makes a zero
    // timeout still do one round.
    host().run_posted();
    return done();
  }
  // Lets every deferred window step started so far run (each waits 120 ms).
  void settle_window_steps() {
    // There is no condition to wait for, so the full 600 ms pass. That is five waits of 120 ms,
    // which leaves room for steps that start further steps.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    while (std::chrono::steady_clock::now() < end) {
      host().run_posted();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // The membership scripts evaluated in |webview| so far.
  std::vector<std::string> membership_scripts(const std::string& webview) {
    std::vector<std::string> out;
    // Scripts are recognised by their opening assignment; others evaluated in the same webview are
    // left out.
    for (const auto& s : host().scripts(webview))
      if (s.starts_with("window.__ombrelinCaps=")) out.push_back(s);
    return out;
  }

  // Must stay declared before app_, whose construction reads its base URL. Destruction runs in
  // reverse, so the app goes before the service it talks to.
  FakeCloudApi api_;
  TestApp app_;
  std::shared_ptr<MembershipState> state_;
  std::shared_ptr<FakeWindowClock> clock_;
};

inline accounts::Account make_account(std::string id, std::string name = {},
                                      std::optional<std::string> profile = std::nullopt) {
  accounts::Account a;
  a.name = name.empty() ? "Name " + id : std::move(name);
  a.profile_name = std::move(profile);
  // Moved last, because the default name is built from the id: "a" gives "Name a".
  a.id = std::move(id);
  return a;
}

}  // namespace vb::membership::testing
