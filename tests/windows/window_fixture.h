#pragma once
// What the window tests share: a test application with the managed states
// of start-up, a hand-moved window clock, and helpers for the cloud session,
// the lock and accounts.json.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "accounts/accounts_file.h"
#include "fakes/fake_clock.h"
#include "fakes/test_app.h"
#include "lib/states.h"
#include "lock/lock_state.h"
#include "membership/session.h"

namespace vb::windows::testing {

using vb::testing::FakeHost;
using vb::testing::FakeWindowClock;
using vb::testing::TestApp;

inline accounts::Account make_account(std::string id, std::uint32_t order = 0) {
  accounts::Account a;
  a.name = "Name " + id;
  a.id = std::move(id);
  a.order = order;
  return a;
}

// Clicks notification |n| and answers whether that brought the program
// forward as show_main_window does: the plain test apps have no cloud
// session, so the sign-in window is made.
inline bool click_brings_sign_in_forward(FakeHost& host, const FakeHost::Notification& n) {
  if (!n.on_click || host.windows.contains("login")) return false;
  n.on_click();
  return host.windows.contains("login");
}

class WindowTest : public ::testing::Test {
 protected:
  explicit WindowTest(std::vector<std::string> args = {}) : app_(config::ServiceConfig{}, std::move(args)) {
    auto& states = app().states();
    states.manage_new<Guarded<UnreadCounts>>();
    states.manage_new<Guarded<ActiveAccountLabel>>();
    states.manage_new<Guarded<LoadedWindows>>();
    states.manage_new<Guarded<PendingNotificationRoutes>>();
    states.manage_new<Guarded<PendingNavigations>>();
    clock_ = FakeWindowClock::install(app());
  }

  App& app() { return app_.app(); }
  FakeHost& host() { return app_.host(); }

  // Registers the cloud session (signed in or not).
  void set_session(bool signed_in) {
    membership::MembershipAuth auth;
    if (signed_in) {
      auth.email = "user@example.test";
      auth.token = "token";
    }
    if (auto state = membership::membership_state(app())) {
      state->set(auth);
    } else {
      app().states().manage(std::make_shared<membership::MembershipState>(auth));
    }
  }

  // Registers the lock state, locked or not.
  void set_locked(bool locked) {
    auto state = app().states().try_get<AppLockState>();
    if (!state) {
      app().states().manage_new<AppLockState>();
      state = app().states().try_get<AppLockState>();
    }
    state->unlocked.set(!locked);
  }

  // A lock set as the program sets one (the record of the run and its
  // file): a password hash that no test password matches.
  void set_lock_record() {
    applock::AppLockConfig c;
    c.enabled = true;
    c.password_phc = "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA";
    ASSERT_TRUE(save_lock_record(app(), c));
  }

  void write_accounts(std::vector<accounts::Account> list) {
    accounts::AccountsFile file;
    file.accounts = std::move(list);
    ASSERT_TRUE(accounts::save_accounts(app(), file));
  }

  void set_active(const std::string& label) {
    app().states().try_get<Guarded<ActiveAccountLabel>>()->set(ActiveAccountLabel{label});
  }

  std::string active() { return app().states().try_get<Guarded<ActiveAccountLabel>>()->get().label; }

  // The page of the account web view |label| counts as loaded (or not).
  void mark_loaded(const std::string& label, bool loaded = true) {
    (void)app().states().try_get<Guarded<LoadedWindows>>()->with([&](LoadedWindows& w) {
      if (loaded) {
        w.labels.insert(label);
      } else {
        w.labels.erase(label);
      }
    });
  }
  // The notification routes handed to the page of |label|.
  std::vector<std::string> route_scripts(const std::string& label) {
    std::vector<std::string> out;
    for (const auto& s : host().scripts(label))
      if (s.find("__ombrelinOpenNotificationTarget") != std::string::npos) out.push_back(s);
    return out;
  }

  bool window_visible(const std::string& label) {
    return host().windows.contains(label) && host().windows.at(label).visible;
  }

  // Runs posted main-thread work until |done| holds or |timeout| passes.
  bool pump_until(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      host().run_posted();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    host().run_posted();
    return done();
  }

  TestApp app_;
  std::shared_ptr<FakeWindowClock> clock_;
};

}  // namespace vb::windows::testing
