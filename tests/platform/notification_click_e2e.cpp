// A click on a message's desktop notification, in the real program against
// the fake messaging page, with a stand-in for the desktop's notification
// server: the account that sent it comes forward and its page opens the
// chat (after the unlock when locked); a notification of an account removed
// since brings the main window forward and opens nothing; a server without
// actions gets none and still shows the notification.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounts/accounts_file.h"
#include "applock/config.h"
#include "applock/password.h"
#include "fakes/fake_notification_server.h"
#include "fakes/temp_env.h"
#include "program_fixture.h"
#include "x_window.h"

namespace vb::e2e {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using Shown = testing::FakeNotificationServer::Shown;

constexpr const char* kSuppliers = "120363000000000001@g.us";
constexpr const char* kLena = "4915112345678@c.us";

// The program's main window: titled with the product and the shown
// account, unlike the settings, lock and sign-in windows.
bool is_shell_title(const std::string& title) {
  if (!title.starts_with("Vellumbrook v")) return false;
  for (const char* other : {" | 设置", " | 已锁定", " | 登录"})
    if (title.ends_with(other)) return false;
  return true;
}

bool is_lock_title(const std::string& title) {
  return title.starts_with("Vellumbrook v") && title.ends_with(" | 已锁定");
}

class NotificationClickE2E : public ProgramFixture {
 protected:
  // The program signed in, hidden to the tray when its window closes, with
  // the accounts a user has: the built-in account "default" (shown), then
  // |others|; its settings window open; with |lock|, a lock with the
  // password "pw12" that is not engaged yet.
  void start(const std::vector<std::string>& others, bool lock) {
    ASSERT_TRUE(server_->start()) << server_->error();
    site_ = driven_messaging_page(cert_, "");
    ASSERT_TRUE(site_->running());
    sign_in();
    write_settings(true);
    accounts::AccountsFile file;  // the built-in account first
    for (std::size_t i = 0; i < others.size(); ++i)
      file.accounts.push_back(account(others[i], static_cast<std::uint32_t>(i + 1)));
    write_accounts(file);
    if (lock) {
      applock::AppLockConfig config;
      config.enabled = true;
      config.password_phc = *applock::hash_lock_password("pw12");
      config.lock_on_launch = false;
      testing::write_file(data_dir_ / applock::kAppLockFile, applock::app_lock_config_text(config));
    }
    start_tray_host();
    start_inspectable({{"messaging_origin", site_->origin()},
                       {"messaging_tls_certificate", cert_.cert.string()},
                       {"cloud_api_base", "https://127.0.0.1:9"}},
                      {"--settings"});
    ASSERT_TRUE(x_.open());
    ASSERT_TRUE(wait_account_shown("default", 60s)) << report();
  }

  // Waits until the page of |account| has loaded and forwards its messages
  // (it holds back what the service replays in its first seconds).
  bool armed(const std::string& account) {
    return wait_for(
        [&] {
          auto r = eval("account:" + account,
                        "new Promise((done) => { const look = () => { const p = window.__ombrelinNotificationProbe;"
                        " if (p && p.isArmed(Date.now())) done(true); else setTimeout(look, 100); }; look(); })");
          return r && *r == true;
        },
        90s);
  }

  XWindowId shell() { return x_.shown(pid_, is_shell_title); }

  // Closes the shell to the tray, as the user does: the program's messages
  // become notifications.
  void hide_shell() {
    XWindowId w = 0;
    ASSERT_TRUE(wait_for([&] { return (w = shell()) != 0; }, 30s)) << report();
    ASSERT_TRUE(x_.request_close(w));
    ASSERT_TRUE(wait_for([&] { return shell() == 0; }, 20s)) << report();
  }

  // A message of chat |chat| (not the open one: the service announces no
  // message of the chat the user has open) in the page of |account|; the
  // notification the program showed for it.
  std::optional<Shown> message(const std::string& account, const std::string& text,
                               const std::string& chat = kSuppliers) {
    auto added = eval("account:" + account,
                      "(window.__fakeWa.addMessage(" + json(chat).dump() + ", {text: " + json(text).dump() +
                          "}), true)");
    EXPECT_TRUE(added && *added == true) << (added ? added->dump() : added.error().message);
    std::optional<Shown> shown;
    wait_for([&] { return (shown = server_->find(text)).has_value(); }, 30s);
    return shown;
  }

  std::string visibility(const std::string& account) {
    auto r = eval("account:" + account, "document.visibilityState");
    return r && r->is_string() ? r->get<std::string>() : std::string("?");
  }

  std::unique_ptr<testing::FakeNotificationServer> server_ = std::make_unique<testing::FakeNotificationServer>();
  std::unique_ptr<PageServer> site_;
  XWindows x_;
};

// The message arrives in the account in the background while the program
// is hidden; a click on its notification brings the program forward on
// that account and its page opens the chat. A notification of an account
// removed since brings the main window forward and opens nothing, as does
// the program's own test notification. A server without actions is offered
// none and still shows the notification.
TEST_F(NotificationClickE2E, AClickOpensTheChatInTheAccountThatSentIt) {
  start({"second"}, false);
  ASSERT_TRUE(armed("second")) << report();
  ASSERT_TRUE(armed("default")) << report();
  hide_shell();

  const auto shown = message("second", "e2e shipment");
  ASSERT_TRUE(shown) << report();
  EXPECT_EQ(shown->actions, (std::vector<std::string>{"default", "打开"})) << "the interface's language";
  ASSERT_EQ(visibility("second"), "hidden");
  ASSERT_TRUE(server_->invoke(shown->id, "default"));
  ASSERT_TRUE(server_->close(shown->id, 2));
  EXPECT_TRUE(wait_for([&] { return open_chat("second") == kSuppliers; }, 30s)) << report();
  EXPECT_TRUE(wait_for([&] { return shell() != 0; }, 20s)) << report();
  EXPECT_TRUE(wait_for([&] { return visibility("second") == "visible" && visibility("default") == "hidden"; }, 20s))
      << visibility("second") << " " << visibility("default");
  EXPECT_EQ(open_chat("default"), "");

  // The account is removed before its notification is clicked.
  hide_shell();
  const auto orphan = message("second", "e2e orphan", kLena);
  ASSERT_TRUE(orphan) << report();
  auto removed = eval("index.html", "window.__VELLUM__.core.invoke('remove_account', {id: 'second'})");
  ASSERT_TRUE(removed) << removed.error().message;
  ASSERT_TRUE(server_->invoke(orphan->id, "default"));
  EXPECT_TRUE(wait_for([&] { return log_has("notification click: account second is gone"); }, 20s)) << report();
  EXPECT_TRUE(wait_for([&] { return shell() != 0; }, 20s)) << report();
  EXPECT_EQ(visibility("default"), "visible");
  EXPECT_EQ(open_chat("default"), "");

  // The program's own notifications bring the main window forward: the
  // settings window's test notification.
  hide_shell();
  auto tested = eval("index.html", "window.__VELLUM__.core.invoke('test_notification', {})");
  ASSERT_TRUE(tested) << tested.error().message;
  std::optional<Shown> check;
  ASSERT_TRUE(wait_for([&] { return (check = server_->find("通知测试")).has_value(); }, 20s)) << report();
  EXPECT_EQ(check->actions, (std::vector<std::string>{"default", "打开"}));
  ASSERT_TRUE(server_->invoke(check->id, "default"));
  EXPECT_TRUE(wait_for([&] { return shell() != 0; }, 20s)) << report();

  // A server without actions takes the name over: the program reads its
  // capabilities once it has seen the change (its test notifications
  // until then may still carry the action).
  server_->stop();
  server_ = std::make_unique<testing::FakeNotificationServer>(false);
  ASSERT_TRUE(server_->start()) << server_->error();
  ASSERT_TRUE(wait_for(
      [&] {
        static_cast<void>(eval("index.html", "window.__VELLUM__.core.invoke('test_notification', {})"));
        return server_->capability_reads() == 1;
      },
      30s))
      << report();
  hide_shell();
  const auto plain = message("default", "e2e plain");
  ASSERT_TRUE(plain) << report();
  EXPECT_EQ(plain->actions, std::vector<std::string>{});
  EXPECT_TRUE(running()) << program_output();
}

// Locked when the notification is clicked: the lock window stays in front,
// nothing opens behind it, and after the unlock the chat opens in its
// account.
TEST_F(NotificationClickE2E, WhileLockedTheChatOpensAfterTheUnlock) {
  start({}, true);
  ASSERT_TRUE(armed("default")) << report();
  hide_shell();
  const auto shown = message("default", "e2e locked");
  ASSERT_TRUE(shown) << report();

  auto locked = eval("index.html", "window.__VELLUM__.core.invoke('lock_app', {})");
  ASSERT_TRUE(locked) << locked.error().message;
  ASSERT_TRUE(wait_for([&] { return x_.shown(pid_, is_lock_title) != 0; }, 30s)) << report();
  // The notification plugin passes the same lock as the page's messages.
  auto posed = eval("account:default",
                    "window.__VELLUM__.core.invoke('plugin:notification|notify', {options: {title: 'e2e posed'}})"
                    ".then(() => 'shown', (e) => String(e && e.message || e))");
  ASSERT_TRUE(posed) << posed.error().message;
  EXPECT_EQ(*posed, "locked");
  ASSERT_TRUE(server_->invoke(shown->id, "default"));
  ASSERT_TRUE(wait_for([&] { return log_has("notification click: account default and its chat"); }, 20s))
      << report();
  // Time enough for the page to have opened it, had the route been handed
  // over behind the lock.
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(open_chat("default"), "");
  EXPECT_NE(x_.shown(pid_, is_lock_title), 0u);
  EXPECT_EQ(shell(), 0u);
  EXPECT_FALSE(server_->find("e2e posed"));

  ASSERT_EQ(unlock_with("pw12"), "") << report();
  EXPECT_TRUE(wait_for([&] { return open_chat("default") == kSuppliers; }, 30s)) << report();
  EXPECT_TRUE(wait_for([&] { return shell() != 0; }, 20s)) << report();
  EXPECT_TRUE(running()) << program_output();
}

// A page's words never stand where the program speaks. Its profile name
// follows the account's name in the main window's title and the tab bar's,
// in quotes, never the lock window's title; while locked the page changes
// no title. A long message is announced, its text cut as the server shows
// it.
TEST_F(NotificationClickE2E, APagesProfileNameAndLongMessageStayThePages) {
  start({}, true);
  ASSERT_TRUE(armed("default")) << report();
  const auto set_name = [&](const std::string& name) {
    auto r = eval("account:default", "window.__VELLUM__.core.invoke('set_profile_name', {name: " + json(name).dump() +
                                         "}).then(() => 'ok', (e) => String(e && e.message || e))");
    return r && r->is_string() ? r->get<std::string>() : std::string("no answer");
  };
  const std::string posed = "\u5df2\u9501\u5b9a";  // the lock window's word
  ASSERT_EQ(set_name(posed), "ok");
  const auto titled = [&](const std::string& end) {
    return x_.shown(pid_, [&](const std::string& t) { return t.starts_with("Vellumbrook v") && t.ends_with(end); });
  };
  const std::string quoted = " | WhatsApp \u2014 \u201c" + posed + "\u201d";
  EXPECT_TRUE(wait_for([&] { return titled(quoted) != 0; }, 30s)) << report();
  EXPECT_TRUE(page_shows("tabs.html", "document.getElementById('title').textContent.endsWith(" + json(quoted).dump() +
                                          ")",
                         true, 30s))
      << report();
  EXPECT_EQ(titled(" | " + posed), 0u);

  auto locked = eval("index.html", "window.__VELLUM__.core.invoke('lock_app', {})");
  ASSERT_TRUE(locked) << locked.error().message;
  ASSERT_TRUE(wait_for([&] { return x_.shown(pid_, is_lock_title) != 0; }, 30s)) << report();
  EXPECT_EQ(set_name("while locked: call me at 555-0100"), "locked");
  EXPECT_EQ(titled("555-0100\u201d"), 0u);
  auto tab_title = eval("tabs.html", "document.getElementById('title').textContent");
  ASSERT_TRUE(tab_title && tab_title->is_string()) << report();
  EXPECT_EQ(tab_title->get<std::string>().find("555-0100"), std::string::npos);
  ASSERT_EQ(unlock_with("pw12"), "") << report();
  EXPECT_TRUE(wait_for([&] { return shell() != 0; }, 20s)) << report();
  EXPECT_EQ(set_name("Ada"), "ok");
  EXPECT_TRUE(wait_for([&] { return titled(" | WhatsApp \u2014 \u201cAda\u201d") != 0; }, 30s)) << report();

  hide_shell();
  const auto long_text = "e2e long " + std::string(40000, 'x');
  auto added = eval("account:default", "(window.__fakeWa.addMessage(" + json(kSuppliers).dump() + ", {text: " +
                                           json(long_text).dump() + "}), true)");
  ASSERT_TRUE(added && *added == true) << report();
  std::optional<Shown> shown;
  ASSERT_TRUE(wait_for([&] { return (shown = server_->find("e2e long")).has_value(); }, 30s)) << report();
  EXPECT_TRUE(shown->body.ends_with("x\u2026")) << shown->body.size();

  EXPECT_TRUE(running()) << program_output();
}

// An account page's own call to bring its account forward, while another
// program's window holds the keyboard: the focus stays there. As the last
// step of a notification's route the program handed the page, the same
// call brings the account forward.
TEST_F(NotificationClickE2E, APageComesForwardOnlyAsTheLastStepOfItsRoute) {
  start({"second"}, false);
  ASSERT_TRUE(armed("second")) << report();
  // The windows the program showed at its start (the settings window, the
  // main window) have come forward.
  const auto settings = [&] {
    return x_.shown(pid_, [](const std::string& t) { return t.starts_with("Vellumbrook v") && t.ends_with(" | 设置"); });
  };
  ASSERT_TRUE(wait_for(
      [&] {
        const XWindowId focused = x_.focused();
        return settings() != 0 && focused != 0 && (focused == settings() || focused == shell());
      },
      60s))
      << report();
  const XWindowId other = x_.plain("Another program");
  ASSERT_NE(other, 0u);
  x_.focus(other);
  ASSERT_EQ(x_.focused(), other);

  const std::string activate =
      "window.__VELLUM__.core.invoke('activate_notification_window', {accountId: 'second'}).then(() => true)";
  // An answer from the program's main loop, refused or not.
  const std::string round_trip = "window.__VELLUM__.core.invoke('plugin:app|version').then(() => true, () => true)";
  auto asked = eval("account:second", activate);
  ASSERT_TRUE(asked && *asked == true) << (asked ? asked->dump() : asked.error().message) << report();
  // One more round through the program's main loop: what the call asked of
  // the display has gone out.
  ASSERT_TRUE(eval("account:second", round_trip));
  EXPECT_EQ(x_.focused(), other);
  EXPECT_EQ(visibility("second"), "hidden");

  // The page keeps the route's chat opening until the test lets it finish,
  // so that the other window can take the focus back from the click's own
  // bringing forward before the route's last step.
  ASSERT_EQ(act_in("account:second",
                   "const open = window.__ombrelinOpenNotificationTarget;"
                   "window.__ombrelinOpenNotificationTarget = (route) => new Promise((done) => {"
                   " window.__e2eFinishRoute = () => done(open(route)); });"),
            "");
  x_.focus(other);
  const auto shown = message("second", "e2e forward");
  ASSERT_TRUE(shown) << report();
  ASSERT_TRUE(server_->invoke(shown->id, "default"));
  ASSERT_TRUE(page_shows("account:second", "typeof window.__e2eFinishRoute", "function", 30s)) << report();
  // The click itself brought the program forward; the other window takes
  // the keyboard back.
  ASSERT_TRUE(wait_for([&] { return shell() != 0 && x_.focused() == shell(); }, 20s)) << report();
  x_.focus(other);
  ASSERT_EQ(x_.focused(), other);
  ASSERT_EQ(act_in("account:second", "window.__e2eFinishRoute();"), "");
  EXPECT_TRUE(wait_for([&] { return open_chat("second") == kSuppliers; }, 30s)) << report();
  EXPECT_TRUE(wait_for([&] { return shell() != 0 && x_.focused() == shell(); }, 20s)) << report();
  EXPECT_EQ(visibility("second"), "visible");

  // The route is used up: the page's next call moves nothing.
  x_.focus(other);
  asked = eval("account:second", activate);
  ASSERT_TRUE(asked && *asked == true) << report();
  ASSERT_TRUE(eval("account:second", round_trip));
  EXPECT_EQ(x_.focused(), other);
  EXPECT_TRUE(running()) << program_output();
}

}  // namespace
}  // namespace vb::e2e
