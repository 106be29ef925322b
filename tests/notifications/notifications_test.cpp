// The notification decision: which reports of account pages become desktop
// notifications, with which title and text, and the two other notification
// commands.

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "fakes/command_call.h"
#include "notifications/notifications.h"
#include "settings/settings_file.h"
#include "windows/window_fixture.h"

namespace vb::notifications {
namespace {

using testing::call_command;
using windows::testing::make_account;
using Json = nlohmann::json;

class NotifyTest : public windows::testing::WindowTest {
 public:
  using WindowTest::host;
  using WindowTest::set_locked;
  using WindowTest::write_accounts;

 protected:
  void SetUp() override {
    WindowTest::SetUp();
    set_session(true);
    set_locked(false);
  }

 public:
  void write_settings(const std::function<void(settings::Settings&)>& change) {
    settings::Settings s;
    change(s);
    ASSERT_TRUE(settings::save_settings(app(), s));
  }

  void make_shell(bool visible, bool minimized, bool focused) {
    platform::WindowSpec window;
    window.label = "shell";
    ASSERT_TRUE(host().create_window(window));
    auto& w = host().windows.at("shell");
    w.visible = visible;
    w.minimized = minimized;
    w.focused = focused;
  }

 protected:

  Result<platform::Reply> notify(const std::string& label, Json args = {{"title", "Ada"}, {"body", "Hi"}}) {
    return call_command(app(), "notify", std::move(args), label);
  }
};

struct DecisionCase {
  const char* name;
  std::function<void(NotifyTest&)> setup;
  const char* label;
  std::optional<std::pair<std::string, std::string>> shown;  // title, text
  const char* last_log;
  // The error the page gets: "locked" tells a reminder to come back after
  // the unlock. Null otherwise.
  const char* error = nullptr;
};

TEST_F(NotifyTest, DecidesAndComposesFromSettingsAccountsAndTheShell) {
  const auto now = settings::now_epoch_secs();
  const std::vector<DecisionCase> cases = {
      {"defaults, one account", [](NotifyTest&) {}, "wa-default", std::pair{"Ada", "Hi"}, "notify::show dispatched: Ok(())"},
      {"locked", [](NotifyTest& t) { t.set_locked(true); }, "wa-default", std::nullopt,
       "commands::notify suppressed: app is locked", "locked"},
      {"popup label", [](NotifyTest&) {}, "wa-content", std::nullopt, "commands::notify suppressed by notification policy"},
      {"call window label", [](NotifyTest&) {}, "wa-call-0", std::nullopt,
       "commands::notify suppressed by notification policy"},
      {"not a wa- label", [](NotifyTest&) {}, "settings", std::nullopt, "commands::notify invoked"},
      {"notifications off", [](NotifyTest& t) { t.write_settings([](auto& s) { s.notifications = false; }); },
       "wa-default", std::nullopt, "commands::notify suppressed by notification policy"},
      {"focus mode running",
       [now](NotifyTest& t) { t.write_settings([now](auto& s) { s.focus_until_epoch_secs = now + 600; }); },
       "wa-default", std::nullopt, "commands::notify suppressed by notification policy"},
      {"focus mode over",
       [now](NotifyTest& t) { t.write_settings([now](auto& s) { s.focus_until_epoch_secs = now - 1; }); },
       "wa-default", std::pair{"Ada", "Hi"}, "notify::show dispatched: Ok(())"},
      {"shell shown, not minimised, focused", [](NotifyTest& t) { t.make_shell(true, false, true); }, "wa-default",
       std::nullopt, "commands::notify suppressed by notification policy"},
      {"shell minimised", [](NotifyTest& t) { t.make_shell(true, true, true); }, "wa-default", std::pair{"Ada", "Hi"},
       "notify::show dispatched: Ok(())"},
      {"shell hidden", [](NotifyTest& t) { t.make_shell(false, false, false); }, "wa-default",
       std::pair{"Ada", "Hi"}, "notify::show dispatched: Ok(())"},
      {"shell in the background", [](NotifyTest& t) { t.make_shell(true, false, false); }, "wa-default",
       std::pair{"Ada", "Hi"}, "notify::show dispatched: Ok(())"},
      {"unknown account", [](NotifyTest&) {}, "wa-gone", std::nullopt,
       "commands::notify suppressed by notification policy"},
      {"muted account",
       [](NotifyTest& t) {
         auto a = make_account("default");
         a.notifications_enabled = false;
         t.write_accounts({a});
       },
       "wa-default", std::nullopt, "commands::notify suppressed by notification policy"},
      {"two accounts, previews on",
       [](NotifyTest& t) { t.write_accounts({make_account("default"), make_account("two", 1)}); }, "wa-two",
       std::pair{"Name two: Ada", "Hi"}, "notify::show dispatched: Ok(())"},
      {"two accounts, previews off, English",
       [](NotifyTest& t) {
         t.write_accounts({make_account("default"), make_account("two", 1)});
         t.write_settings([](auto& s) {
           s.notification_previews = false;
           s.ui_lang = "en-US";
         });
       },
       "wa-two", std::pair{"Vellumbrook — Name two", "You have a new WhatsApp message."},
       "notify::show dispatched: Ok(())"},
      {"one account, previews off, Chinese",
       [](NotifyTest& t) { t.write_settings([](auto& s) { s.notification_previews = false; }); }, "wa-default",
       std::pair{"Vellumbrook", "您有一条新的 WhatsApp 消息。"}, "notify::show dispatched: Ok(())"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(app().data_dir() / "settings.json");
    std::filesystem::remove(app().data_dir() / "accounts.json");
    host().windows.erase("shell");
    host().notifications.clear();
    set_locked(false);
    c.setup(*this);
    const auto before = app_.log_text().size();
    auto r = notify(c.label);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.error);
    } else {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_TRUE(r->is_null());
    }
    if (c.shown) {
      ASSERT_EQ(host().notifications.size(), 1u);
      EXPECT_EQ(host().notifications[0].title, c.shown->first);
      EXPECT_EQ(host().notifications[0].body, c.shown->second);
    } else {
      EXPECT_TRUE(host().notifications.empty());
    }
    const auto log = app_.log_text().substr(before);
    EXPECT_TRUE(log.find("commands::notify invoked") != std::string::npos) << log;
    EXPECT_TRUE(log.ends_with(std::string(c.last_log) + "\n")) << log;
  }
}

TEST_F(NotifyTest, ArgumentsAreCheckedBeforeAnythingIsLogged) {
  const auto before = app_.log_text();
  auto missing = notify("wa-default", {{"title", "t"}, {"body", "b"}, {"route", {{"chatTitle", "c"}}}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "invalid args `route` for command `notify`: missing field `chatId`");
  EXPECT_EQ(app_.log_text(), before);
  // A route as an array of four texts, or null, is read; page texts as they are.
  for (const Json& route : {Json::array({"c", "id", "m", "x"}), Json(nullptr)}) {
    auto r = notify("wa-default", {{"title", "<b>x</b> & y"}, {"body", " b "}, {"route", route}});
    ASSERT_TRUE(r) << r.error().message;
  }
  ASSERT_EQ(host().notifications.size(), 2u);
  EXPECT_EQ(host().notifications[0].title, "<b>x</b> & y");
  EXPECT_EQ(host().notifications[0].body, " b ");
}

// A click lands in the caller's own view, at the page's point, only while
// that view is shown and unlocked; every refusal is an error, never null.
TEST_F(NotifyTest, AClickLandsOnlyInTheCallersShownViewAndAnswersTrue) {
  struct Case {
    const char* name;
    std::function<void(NotifyTest&)> setup;
    std::string caller;
    Json point;
    std::optional<std::string> error;  // a part of the error text; none: clicked
  };
  const std::vector<Case> cases = {
      {"inside", [](NotifyTest&) {}, "wa-two", {{"x", 10}, {"y", 20}}, std::nullopt},
      {"last pixel", [](NotifyTest&) {}, "wa-two", {{"x", 399}, {"y", 299}}, std::nullopt},
      {"zoomed past the edge", [](NotifyTest& t) { t.host().webviews.at("wa-two").zoom = 2; }, "wa-two",
       {{"x", 250}, {"y", 20}}, "outside"},
      {"right of the view", [](NotifyTest&) {}, "wa-two", {{"x", 400}, {"y", 20}}, "outside"},
      {"negative", [](NotifyTest&) {}, "wa-two", {{"x", -1}, {"y", 20}}, "outside"},
      {"view hidden", [](NotifyTest& t) { t.host().webviews.at("wa-two").visible = false; }, "wa-two",
       {{"x", 10}, {"y", 20}}, "not shown"},
      {"window hidden", [](NotifyTest& t) { t.host().windows.at("shell").visible = false; }, "wa-two",
       {{"x", 10}, {"y", 20}}, "not shown"},
      {"minimised", [](NotifyTest& t) { t.host().windows.at("shell").minimized = true; }, "wa-two",
       {{"x", 10}, {"y", 20}}, "not shown"},
      {"locked", [](NotifyTest& t) { t.set_locked(true); }, "wa-two", {{"x", 10}, {"y", 20}}, "locked"},
      {"account without a view", [](NotifyTest&) {}, "wa-default", {{"x", 10}, {"y", 20}}, "not found"},
      {"content popup", [](NotifyTest&) {}, "wa-content", {{"x", 10}, {"y", 20}}, "forbidden"},
      {"call window", [](NotifyTest&) {}, "wa-call-1", {{"x", 10}, {"y", 20}}, "forbidden"},
      {"fraction", [](NotifyTest&) {}, "wa-two", {{"x", 1.5}, {"y", 20}}, "invalid args"},
  };
  write_accounts({make_account("default"), make_account("two", 1)});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host().windows.clear();
    host().webviews.clear();
    host().clicks.clear();
    set_locked(false);
    make_shell(true, false, true);
    platform::WebViewSpec view;
    view.label = "wa-two";
    view.size = {400, 300};
    ASSERT_TRUE(host().add_child_webview("shell", view));
    c.setup(*this);
    auto r = call_command(app(), "notification_click", c.point, c.caller);
    if (!c.error) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(*r, true);
      ASSERT_EQ(host().clicks.size(), 1u);
      EXPECT_EQ(host().clicks[0].first, "wa-two");
      EXPECT_EQ(host().clicks[0].second, (platform::LogicalPosition{c.point["x"].get<double>(),
                                                                    c.point["y"].get<double>()}));
    } else {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().message.find(*c.error), std::string::npos) << r.error().message;
      EXPECT_TRUE(host().clicks.empty());
    }
  }
}

TEST_F(NotifyTest, ActivationAnswersOnlyItsOwnAccountPage) {
  write_accounts({make_account("default"), make_account("two", 1)});
  EXPECT_EQ(call_command(app(), "activate_notification_window", {{"accountId", "two"}}, "wa-default").error().message,
            "forbidden");
  ASSERT_TRUE(call_command(app(), "activate_notification_window", {{"accountId", "two"}}, "wa-two"));
  EXPECT_EQ(active(), "wa-two");
  EXPECT_TRUE(window_visible("shell"));

  set_locked(true);
  ASSERT_TRUE(call_command(app(), "activate_notification_window", {{"accountId", "default"}}, "wa-default"));
  EXPECT_EQ(active(), "wa-two");
  EXPECT_TRUE(window_visible("lock"));
}

}  // namespace
}  // namespace vb::notifications
