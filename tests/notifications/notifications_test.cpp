// The notification decision: which reports of account pages become desktop
// notifications, with which title and text, and the two other notification
// commands.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

#include "commands/dispatcher.h"
#include "fakes/command_call.h"
#include "framework/router.h"
#include "lib/app_handle.h"
#include "lock/lock_actions.h"
#include "lock/lock_state.h"
#include "notifications/notifications.h"
#include "settings/settings_file.h"
#include "windows/account_views.h"
#include "windows/downloads.h"
#include "windows/launch_routes.h"
#include "windows/page_actions.h"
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
  using WindowTest::mark_loaded;
  using WindowTest::set_session;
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

 public:
  // The accounts "default" (shown) and "two", their pages loaded in the
  // shell, which is hidden (as when hidden to the tray).
  void open_two_accounts() {
    write_accounts({make_account("default"), make_account("two", 1)});
    for (const auto& id : {"default", "two"}) {
      ASSERT_TRUE(windows::create_account_window(app(), make_account(id), true, false));
      mark_loaded("wa-" + std::string(id));
    }
    windows::activate_account(app(), "default", false);
    host().windows.at("shell").visible = false;
  }
  // The page of account |id| is handed a route as once its page has
  // loaded: nothing but the page's own last step brings the account forward.
  void hand_route(const std::string& id) {
    const std::string label = "wa-" + id;
    mark_loaded(label, false);
    windows::queue_notification_route(app(), id, {"Suppliers", "", "", ""});
    mark_loaded(label);
    windows::route_notification_to_chat(app(), label);
  }
  std::size_t pending_routes() {
    return app().states().try_get<Guarded<PendingNotificationRoutes>>()->get().routes.size();
  }
  // The click action of the one notification shown.
  std::function<void()> shown_click() {
    EXPECT_EQ(host().notifications.size(), 1u);
    if (host().notifications.empty()) return {};
    return host().notifications[0].on_click;
  }
};

using Shown = std::optional<std::pair<std::string, std::string>>;  // title, text

struct DecisionCase {
  const char* name;
  std::function<void(NotifyTest&)> setup;
  const char* label;
  Shown shown;
  // The notice of a download of the page, named "Ada.txt" by it.
  Shown download;
  const char* last_log;
  // The error the page gets: "locked" tells a reminder to come back after
  // the unlock. Null otherwise.
  const char* error = nullptr;
};

TEST_F(NotifyTest, DecidesAndComposesFromSettingsAccountsAndTheShell) {
  const auto now = settings::now_epoch_secs();
  constexpr const char* kShownLine = "notify::show sent to the notification server (not shown yet)";
  constexpr const char* kPolicy = "commands::notify suppressed by notification policy";
  const Shown saved = std::pair{"Vellumbrook — WhatsApp: 下载完成", "Ada.txt — 已保存到 /nowhere。"};
  const std::vector<DecisionCase> cases = {
      {"defaults, one account", [](NotifyTest&) {}, "wa-default", std::pair{"WhatsApp: Ada", "Hi"}, saved,
       kShownLine},
      {"locked", [](NotifyTest& t) { t.set_locked(true); }, "wa-default", std::nullopt, std::nullopt,
       "commands::notify suppressed: app is locked", "locked"},
      {"popup label", [](NotifyTest&) {}, "wa-content", std::nullopt, std::nullopt, kPolicy},
      {"call window label", [](NotifyTest&) {}, "wa-call-0", std::nullopt, std::nullopt, kPolicy},
      {"not a wa- label", [](NotifyTest&) {}, "settings", std::nullopt, std::nullopt, "commands::notify invoked"},
      {"notifications off", [](NotifyTest& t) { t.write_settings([](auto& s) { s.notifications = false; }); },
       "wa-default", std::nullopt, std::nullopt, kPolicy},
      {"focus mode running",
       [now](NotifyTest& t) { t.write_settings([now](auto& s) { s.focus_until_epoch_secs = now + 600; }); },
       "wa-default", std::nullopt, std::nullopt, kPolicy},
      {"focus mode over",
       [now](NotifyTest& t) {
         t.write_settings([now](auto& s) { s.focus_until_epoch_secs = now - 1; });
       },
       "wa-default", std::pair{"WhatsApp: Ada", "Hi"}, saved, kShownLine},
      // The user looks at the program: a page's message is not shown, the
      // notice of where its file went is.
      {"shell shown, not minimised, focused",
       [](NotifyTest& t) { t.make_shell(true, false, true); },
       "wa-default", std::nullopt, saved, kPolicy},
      {"shell minimised",
       [](NotifyTest& t) { t.make_shell(true, true, true); },
       "wa-default", std::pair{"WhatsApp: Ada", "Hi"}, saved, kShownLine},
      {"shell hidden",
       [](NotifyTest& t) { t.make_shell(false, false, false); },
       "wa-default", std::pair{"WhatsApp: Ada", "Hi"}, saved, kShownLine},
      {"shell in the background",
       [](NotifyTest& t) { t.make_shell(true, false, false); },
       "wa-default", std::pair{"WhatsApp: Ada", "Hi"}, saved, kShownLine},
      // Not handed over at all: a failure, never the line of one sent.
      {"no notification service",
       [](NotifyTest& t) { t.host().notification_error = Error{Errc::unavailable, "no service"}; }, "wa-default",
       std::nullopt, std::nullopt, "notify::show failed: no service"},
      {"unknown account", [](NotifyTest&) {}, "wa-gone", std::nullopt, std::nullopt, kPolicy},
      {"muted account",
       [](NotifyTest& t) {
         auto a = make_account("default");
         a.notifications_enabled = false;
         t.write_accounts({a});
       },
       "wa-default", std::nullopt, std::nullopt, kPolicy},
      {"two accounts, previews on",
       [](NotifyTest& t) { t.write_accounts({make_account("default"), make_account("two", 1)}); }, "wa-two",
       std::pair{"Name two: Ada", "Hi"},
       std::pair{"Vellumbrook — Name two: 下载完成", "Ada.txt — 已保存到 /nowhere。"},
       kShownLine},
      {"two accounts, previews off, English",
       [](NotifyTest& t) {
         t.write_accounts({make_account("default"), make_account("two", 1)});
         t.write_settings([](auto& s) {
           s.notification_previews = false;
           s.ui_lang = "en-US";
         });
       },
       "wa-two", std::pair{"Vellumbrook — Name two", "You have a new WhatsApp message."},
       std::pair{"Vellumbrook — Name two: Download complete", "A download has finished."}, kShownLine},
      {"one account, previews off, Chinese",
       [](NotifyTest& t) { t.write_settings([](auto& s) { s.notification_previews = false; }); }, "wa-default",
       std::pair{"Vellumbrook", "您有一条新的 WhatsApp 消息。"},
       std::pair{"Vellumbrook — WhatsApp: 下载完成", "一个下载已完成。"}, kShownLine},
  };
  // Every command a page may show a notification with passes the same
  // gates and composes the same title and text.
  Router router(
      host(), app().context(),
      [this](platform::InvokeRequest& req, platform::Responder& resp) {
        return commands::invoke_handler(app(), req, resp);
      },
      page_notifier(app()));
  // The last: a download of the page ends, and the program's notice of it
  // passes the same door.
  const std::vector<std::pair<const char*, Json>> commands = {
      {"notify", {{"title", "Ada"}, {"body", "Hi"}}},
      {"plugin:notification|notify", {{"options", {{"title", "Ada"}, {"body", "Hi"}}}}},
      {"plugin:notification|show", {{"title", "Ada"}, {"body", "Hi"}}},
      {"plugin:notification|batch", {{"notifications", Json::array({{{"title", "Ada"}, {"body", "Hi"}}})}}},
      {"download", {}},
  };
  for (const auto& [command, args] : commands) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(command) + ": " + c.name);
      // The command-access policy keeps the plugin from other windows; only
      // account pages download.
      const bool plugin = std::string_view(command).starts_with("plugin:");
      const bool download = std::string_view(command) == "download";
      if ((plugin || download) && !std::string_view(c.label).starts_with("wa-")) continue;
      std::filesystem::remove(app().data_dir() / "settings.json");
      std::filesystem::remove(app().data_dir() / "accounts.json");
      host().windows.erase("shell");
      host().notifications.clear();
      host().notification_error.reset();
      set_locked(false);
      clock_->advance(std::chrono::seconds(1));  // a fresh second's allowance
      c.setup(*this);
      const auto before = app_.log_text().size();
      std::optional<Result<Json>> r;
      if (download) {
        windows::on_page_download_finished(app(), windows::ActingPage::account_view(c.label),
                                           platform::DownloadPlan{"/nowhere/Ada.txt", std::nullopt, false},
                                           platform::DownloadOutcome::saved);
      } else if (plugin) {
        router.on_invoke({command, args, {"shell", c.label, "https://web.whatsapp.com/"}},
                         platform::Responder([&](Result<Json> answer) { r = std::move(answer); }));
      } else {
        auto answer = notify(c.label, args);
        r = answer ? Result<Json>(Json(*answer)) : Result<Json>(fail(answer.error()));
      }
      if (!download) {
        ASSERT_TRUE(r);
        if (c.error) {
          ASSERT_FALSE(*r);
          EXPECT_EQ(r->error().message, c.error);
        } else {
          ASSERT_TRUE(*r) << r->error().message;
          EXPECT_TRUE((*r)->is_null());
        }
      }
      const auto& shown = download ? c.download : c.shown;
      if (shown) {
        ASSERT_EQ(host().notifications.size(), 1u);
        EXPECT_EQ(host().notifications[0].title, shown->first);
        EXPECT_EQ(host().notifications[0].body, shown->second);
      } else {
        EXPECT_TRUE(host().notifications.empty());
      }
      const auto log = app_.log_text().substr(before);
      if (download && !is_app_unlocked(app())) {
        // The notice of the user's download waits for the unlock, and
        // passes the door then.
        EXPECT_TRUE(log.ends_with("download: notice held for the unlock\n")) << log;
        continue;
      }
      EXPECT_TRUE(log.find("commands::notify invoked") != std::string::npos) << log;
      EXPECT_TRUE(log.ends_with(std::string(shown ? kShownLine : c.last_log) + "\n")) << log;
    }
  }
}

// Whichever command a page uses, its notifications spend one allowance of
// its account's: past it, this second's are not shown (one line, then
// their count); another account's are not touched, and the next second
// gives a new allowance.
TEST_F(NotifyTest, EveryCommandSpendsTheAccountsOneAllowance) {
  open_two_accounts();
  Router router(
      host(), app().context(), [this](platform::InvokeRequest& req, platform::Responder& resp) {
        return commands::invoke_handler(app(), req, resp);
      },
      page_notifier(app()));
  const auto send = [&](const char* command, Json args, const std::string& label) {
    std::optional<Result<Json>> r;
    router.on_invoke({command, std::move(args), {"shell", label, "https://web.whatsapp.com/"}},
                     platform::Responder([&](Result<Json> answer) { r = std::move(answer); }));
    ASSERT_TRUE(r && *r) << command;
  };
  const Json one = {{"title", "Ada"}, {"body", "Hi"}};
  send("notify", one, "wa-two");
  send("plugin:notification|show", one, "wa-two");
  send("plugin:notification|notify", {{"options", one}}, "wa-two");
  send("plugin:notification|batch", {{"notifications", Json::array({one, one, one})}}, "wa-two");
  EXPECT_EQ(host().notifications.size(), windows::kNotificationsPerSecond);
  send("notify", one, "wa-two");
  EXPECT_EQ(host().notifications.size(), windows::kNotificationsPerSecond);
  send("plugin:notification|show", one, "wa-default");
  EXPECT_EQ(host().notifications.size(), windows::kNotificationsPerSecond + 1);
  EXPECT_NE(app_.log_text().find("commands::notify: more than 5 notifications a second of this account not shown"),
            std::string::npos);
  clock_->advance(std::chrono::seconds(1));
  send("plugin:notification|notify", {{"options", one}}, "wa-two");
  EXPECT_EQ(host().notifications.size(), windows::kNotificationsPerSecond + 2);
  EXPECT_NE(app_.log_text().find("commands::notify: 1 more notifications not shown"), std::string::npos)
      << app_.log_text();
}

// The allowance is a rate, not a window that starts at an arrival: a page
// that stays under it loses none of its notifications. One every 205 ms
// for 10 s, every other one late by 30 ms as a page's timers are.
TEST_F(NotifyTest, APageUnderItsRateLosesNone) {
  using namespace std::chrono_literals;
  open_two_accounts();
  const auto start = std::chrono::milliseconds(clock_->monotonic_ms());
  std::size_t sent = 0;
  for (auto at = 0ms; at < 10s; at += 205ms) {
    const auto late = sent % 2 == 0 ? 30ms : 0ms;
    clock_->advance(start + at + late - std::chrono::milliseconds(clock_->monotonic_ms()));
    ASSERT_TRUE(notify("wa-two"));
    ++sent;
  }
  EXPECT_EQ(sent, 49u);
  EXPECT_EQ(host().notifications.size(), sent);
  EXPECT_EQ(app_.log_text().find("commands::notify: more than"), std::string::npos);
}

// A page's title follows its account's name, with one account as with
// several, as one line that reads as it shows: no page poses as another
// account or as the program's own notices (which never begin so).
TEST_F(NotifyTest, APageTitleAlwaysFollowsItsAccountsName) {
  struct Case {
    const char* name;
    bool two_accounts;
    std::string title;  // the page's
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"the program's test title", false, "Vellumbrook notification check",
       "WhatsApp: Vellumbrook notification check"},
      {"the program's test title in Chinese", false, "Vellumbrook 通知测试", "WhatsApp: Vellumbrook 通知测试"},
      {"a download's notice", false, "Download complete", "WhatsApp: Download complete"},
      {"the program's name", false, "Vellumbrook", "WhatsApp: Vellumbrook"},
      {"an account that does not exist", false, "Vellumbrook — Account second",
       "WhatsApp: Vellumbrook — Account second"},
      {"another account's notification", true, "Name default: Ada", "Name two: Name default: Ada"},
      {"controls, bidi and zero-width characters", true, "\u202Eada\u202C\nSuppliers\u200B\r",
       "Name two: adaSuppliers"},
      {"a chat's name as it is", true, "Lena Berger 👋 · 家人", "Name two: Lena Berger 👋 · 家人"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(app().data_dir() / "accounts.json");
    if (c.two_accounts) write_accounts({make_account("default"), make_account("two", 1)});
    host().notifications.clear();
    clock_->advance(std::chrono::seconds(1));
    ASSERT_TRUE(notify(c.two_accounts ? "wa-two" : "wa-default", {{"title", c.title}, {"body", "Hi"}}));
    ASSERT_EQ(host().notifications.size(), 1u);
    EXPECT_EQ(host().notifications[0].title, c.shown);
    // Its click is kept with its account's.
    EXPECT_EQ(host().notifications[0].group, c.two_accounts ? "two" : "default");
  }
}

// The program's notice of a page's download has a form no notification of
// a page has, whatever its text: a page that copies the notice (or names
// the program and its account itself) is still read as the page's.
TEST_F(NotifyTest, APagesNotificationNeverReadsAsTheProgramsNoticeOfItsDownload) {
  const auto downloads = windows::downloads_dir();
  ASSERT_TRUE(downloads);
  const std::string file = (*downloads / "invoice.pdf").string();
  struct Case {
    const char* name;
    bool two_accounts;
    bool previews;
  };
  const Case cases[] = {
      {"one account, previews on", false, true},
      {"two accounts, previews on", true, true},
      {"one account, previews off", false, false},
      {"two accounts, previews off", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(app().data_dir() / "accounts.json");
    if (c.two_accounts) write_accounts({make_account("default"), make_account("two", 1)});
    write_settings([&](auto& s) {
      s.notification_previews = c.previews;
      s.ui_lang = "en-US";
    });
    const std::string label = c.two_accounts ? "wa-two" : "wa-default";
    const std::string account = c.two_accounts ? "Name two" : "WhatsApp";
    host().notifications.clear();
    clock_->advance(std::chrono::seconds(1));
    windows::on_page_download_finished(app(), windows::ActingPage::account_view(label),
                                       platform::DownloadPlan{file, std::nullopt, false},
                                       platform::DownloadOutcome::saved);
    ASSERT_EQ(host().notifications.size(), 1u);
    const auto notice = host().notifications[0];
    EXPECT_EQ(notice.title, "Vellumbrook — " + account + ": Download complete");
    EXPECT_EQ(notice.body, c.previews ? "invoice.pdf — saved to your Downloads folder." : "A download has finished.");
    for (const std::string& title : std::vector<std::string>{"Download complete", notice.title, ": Download complete",
                                                            "\u202e" + notice.title, "Vellumbrook — " + account}) {
      host().notifications.clear();
      clock_->advance(std::chrono::seconds(1));
      ASSERT_TRUE(notify(label, {{"title", title}, {"body", notice.body}}));
      ASSERT_EQ(host().notifications.size(), 1u);
      EXPECT_NE(host().notifications[0].title, notice.title) << title;
      EXPECT_FALSE(host().notifications[0].title.starts_with("Vellumbrook — " + account + ":")) << title;
    }
  }
}

// The download handler an account's web view really gets takes its notice
// through the door of the page's notifications: the account's own switch,
// the program's, the lock and the previews hold it as they hold the page's
// messages.
TEST_F(NotifyTest, APagesDownloadEndsThroughItsViewsHandlerAndPassesTheDoor) {
  struct Case {
    const char* name;
    std::function<void(NotifyTest&)> setup;
    Shown shown;
  };
  const Shown saved = std::pair{"Vellumbrook — Name two: 下载完成", "Ada.txt — 已保存到 /nowhere。"};
  const std::vector<Case> cases = {
      {"defaults", [](NotifyTest&) {}, saved},
      {"the account's notifications off",
       [](NotifyTest& t) {
         auto two = make_account("two", 1);
         two.notifications_enabled = false;
         t.write_accounts({make_account("default"), two});
       },
       std::nullopt},
      {"notifications off", [](NotifyTest& t) { t.write_settings([](auto& s) { s.notifications = false; }); },
       std::nullopt},
      {"previews off", [](NotifyTest& t) { t.write_settings([](auto& s) { s.notification_previews = false; }); },
       std::pair{"Vellumbrook — Name two: 下载完成", "一个下载已完成。"}},
      {"locked", [](NotifyTest& t) { t.set_locked(true); }, std::nullopt},
  };
  open_two_accounts();
  const auto finished = host().webviews.at("wa-two").desc.handlers.on_download_finished;
  ASSERT_TRUE(finished);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_accounts({make_account("default"), make_account("two", 1)});
    std::filesystem::remove(app().data_dir() / "settings.json");
    set_locked(false);
    host().notifications.clear();
    clock_->advance(std::chrono::seconds(1));
    c.setup(*this);
    finished(platform::DownloadPlan{"/nowhere/Ada.txt", std::nullopt, false}, platform::DownloadOutcome::saved);
    if (c.shown) {
      ASSERT_EQ(host().notifications.size(), 1u);
      EXPECT_EQ(host().notifications[0].title, c.shown->first);
      EXPECT_EQ(host().notifications[0].body, c.shown->second);
      EXPECT_EQ(host().notifications[0].group, "two");
    } else {
      EXPECT_TRUE(host().notifications.empty());
    }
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
  EXPECT_EQ(host().notifications[0].title, "WhatsApp: <b>x</b> & y");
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

// A click on a message's notification brings forward the account that sent
// it (its label is the program's own fact; the route names no account) and
// hands the route to that account's page, as a launch's route is handed:
// only once the page has loaded, and behind the sign-in gate. A route over
// its bounds is not kept: the click then only brings the account forward.
// An account removed, or its page closed, since the notification: the main
// window comes forward and nothing opens.
TEST_F(NotifyTest, AClickOnAMessagesNotificationOpensItsChatInItsOwnAccount) {
  const auto route = [](std::string title, std::string id, std::string message, std::string text) {
    return Json{{"chatTitle", std::move(title)}, {"chatId", std::move(id)}, {"messageId", std::move(message)},
                {"messageText", std::move(text)}};
  };
  const auto chars = [](std::size_t n, const std::string& ch) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += ch;
    return out;
  };
  struct Case {
    const char* name;
    std::optional<Json> route;  // none: left out
    std::function<void(NotifyTest&)> before_click;
    std::string shown;  // the window that comes forward
    std::string active;  // the shell's account after the click
    std::optional<std::string> delivered;  // a part of the route script "wa-two" gets
    std::size_t pending;  // routes still waiting
  };
  const auto nothing = [](NotifyTest&) {};
  const std::vector<Case> cases = {
      {"a chat by id and title", route("Suppliers", "120363000000000001@g.us", "3EB0C1", "Friday"), nothing,
       "shell", "wa-two",
       R"({"chatTitle":"Suppliers","chatId":"120363000000000001@g.us","messageId":"3EB0C1","messageText":"Friday"})",
       0},
      {"a reminder", route("Lena Berger", "", "followup:ft_1", "Send the quote"), nothing, "shell", "wa-two",
       R"("messageId":"followup:ft_1")", 0},
      {"the route as an array", Json::array({"Suppliers", "", "", ""}), nothing, "shell", "wa-two",
       R"({"chatTitle":"Suppliers","chatId":"","messageId":"","messageText":""})", 0},
      {"a route that names another account", Json{{"chatTitle", "wa-default"}, {"chatId", "default"},
                                                   {"messageId", ""}, {"messageText", ""}, {"a", "default"},
                                                   {"accountId", "default"}, {"label", "wa-default"}},
       nothing, "shell", "wa-two", R"({"chatTitle":"wa-default","chatId":"default",)", 0},
      {"no route", std::nullopt, nothing, "shell", "wa-two", std::nullopt, 0},
      {"a null route", Json(nullptr), nothing, "shell", "wa-two", std::nullopt, 0},
      {"every field at its bound", route(std::string(1024, 't'), std::string(256, 'c'), std::string(256, 'm'), ""),
       nothing, "shell", "wa-two", R"("chatTitle":")" + std::string(1024, 't') + "\"", 0},
      {"a chat title over its bound", route(std::string(1025, 't'), "1@c.us", "", ""), nothing, "shell", "wa-two",
       std::nullopt, 0},
      {"a chat id over its bound", route("Suppliers", std::string(257, 'c'), "", ""), nothing, "shell", "wa-two",
       std::nullopt, 0},
      {"a message id over its bound", route("Suppliers", "", std::string(257, 'm'), ""), nothing, "shell", "wa-two",
       std::nullopt, 0},
      {"a long message text is cut to whole characters", route("Suppliers", "", "", chars(600, "\u00e9")), nothing,
       "shell", "wa-two", R"("messageText":")" + chars(512, "\u00e9") + "\"}", 0},
      {"its page still loading", route("Suppliers", "", "", ""),
       [](NotifyTest& t) { t.mark_loaded("wa-two", false); }, "shell", "wa-two", std::nullopt, 1},
      {"signed out", route("Suppliers", "", "", ""), [](NotifyTest& t) { t.set_session(false); }, "login",
       "wa-default", std::nullopt, 1},
      {"its account removed", route("Suppliers", "", "", ""),
       [](NotifyTest& t) {
         t.write_accounts({make_account("default")});
         ASSERT_TRUE(t.host().close_webview("wa-two"));
       },
       "shell", "wa-default", std::nullopt, 0},
      {"its page closed", route("Suppliers", "", "", ""),
       [](NotifyTest& t) { ASSERT_TRUE(t.host().close_webview("wa-two")); }, "shell", "wa-default", std::nullopt, 0},
      {"its account removed, its view slow to go", route("Suppliers", "", "", ""),
       [](NotifyTest& t) { t.write_accounts({make_account("default")}); }, "shell", "wa-default", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host().windows.clear();
    host().webviews.clear();
    host().notifications.clear();
    host().clear_scripts();
    (void)app().states().try_get<Guarded<PendingNotificationRoutes>>()->with(
        [](PendingNotificationRoutes& p) { p.routes.clear(); });
    set_session(true);
    set_locked(false);
    clock_->advance(std::chrono::seconds(1));  // a fresh second's allowance
    open_two_accounts();
    Json args{{"title", "Suppliers"}, {"body", "Friday"}};
    if (c.route) args["route"] = *c.route;
    ASSERT_TRUE(notify("wa-two", args));
    const auto click = shown_click();
    ASSERT_TRUE(click);
    c.before_click(*this);
    click();

    // The sign-in window shows itself once its page has loaded.
    EXPECT_TRUE(c.shown == "login" ? host().windows.contains("login") : window_visible(c.shown));
    for (const std::string other : {"shell", "lock", "login"}) {
      if (other != c.shown) {
        EXPECT_FALSE(window_visible(other)) << other;
      }
    }
    EXPECT_EQ(active(), c.active);
    const auto scripts = route_scripts("wa-two");
    if (c.delivered) {
      ASSERT_EQ(scripts.size(), 1u);
      EXPECT_NE(scripts[0].find(*c.delivered), std::string::npos) << scripts[0];
      EXPECT_NE(scripts[0].find(R"(invoke('activate_notification_window',{accountId:"two"}))"), std::string::npos);
    } else {
      EXPECT_TRUE(scripts.empty());
    }
    EXPECT_TRUE(route_scripts("wa-default").empty());
    EXPECT_EQ(pending_routes(), c.pending);
  }
}

// Locked at the click: the lock window comes forward and the chat opens
// only after the unlock, in the account that sent it.
TEST_F(NotifyTest, AClickWhileLockedShowsTheLockWindowAndTheChatOpensAfterTheUnlock) {
  open_two_accounts();
  ASSERT_TRUE(notify("wa-two", {{"title", "Suppliers"},
                                {"body", "Friday"},
                                {"route", {{"chatTitle", "Suppliers"}, {"chatId", ""}, {"messageId", ""},
                                           {"messageText", ""}}}}));
  const auto click = shown_click();
  ASSERT_TRUE(click);
  set_locked(true);
  click();
  EXPECT_TRUE(window_visible("lock"));
  EXPECT_FALSE(window_visible("shell"));
  EXPECT_TRUE(route_scripts("wa-two").empty());
  EXPECT_EQ(pending_routes(), 1u);

  lock::release_app_lock(app());
  ASSERT_EQ(route_scripts("wa-two").size(), 1u);
  EXPECT_NE(route_scripts("wa-two")[0].find(R"("chatTitle":"Suppliers")"), std::string::npos);
  EXPECT_TRUE(route_scripts("wa-default").empty());
  EXPECT_EQ(pending_routes(), 0u);
}

// The click outlives nothing: once the program is gone it does nothing.
TEST_F(NotifyTest, AClickAfterTheProgramWentAwayDoesNothing) {
  open_two_accounts();
  ASSERT_TRUE(notify("wa-two"));
  auto click = shown_click();
  ASSERT_TRUE(click);
  app_handle(app())->release();
  click();
  EXPECT_FALSE(window_visible("shell"));
}

// An account page brings its account forward only as the last step of a
// route the program handed it: once per route, and soon after it.
TEST_F(NotifyTest, ActivationBringsTheAccountForwardOnlyAfterARouteHandedToItsPage) {
  using namespace std::chrono_literals;
  open_two_accounts();
  struct Case {
    const char* name;
    const char* handed_to;  // "": no route handed over
    std::chrono::milliseconds later;
    bool forward;
  };
  const Case cases[] = {
      {"no route handed over", "", 0ms, false},
      {"a route handed to this page", "two", 0ms, true},
      {"at the end of its time", "two", windows::kRouteActivation, true},
      {"past its time", "two", windows::kRouteActivation + 1ms, false},
      {"a route handed to another account's page", "default", 0ms, false},
  };
  auto& shell = host().windows.at("shell");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock_->advance(windows::kRouteActivation + 1s);  // what an earlier case left is stale
    windows::activate_account(app(), "default", false);
    shell.visible = shell.focused = false;
    if (*c.handed_to) hand_route(c.handed_to);
    ASSERT_FALSE(shell.visible);
    clock_->advance(c.later);
    ASSERT_TRUE(call_command(app(), "activate_notification_window", {{"accountId", "two"}}, "wa-two"));
    EXPECT_EQ(shell.visible && shell.focused, c.forward);
    EXPECT_EQ(active(), c.forward ? "wa-two" : "wa-default");

    // The route is used up.
    shell.visible = shell.focused = false;
    ASSERT_TRUE(call_command(app(), "activate_notification_window", {{"accountId", "two"}}, "wa-two"));
    EXPECT_FALSE(shell.visible || shell.focused);
  }
}

TEST_F(NotifyTest, ActivationAnswersOnlyItsOwnAccountPage) {
  open_two_accounts();
  hand_route("two");
  EXPECT_EQ(call_command(app(), "activate_notification_window", {{"accountId", "two"}}, "wa-default").error().message,
            "forbidden");
  ASSERT_TRUE(call_command(app(), "activate_notification_window", {{"accountId", "two"}}, "wa-two"));
  EXPECT_EQ(active(), "wa-two");
  EXPECT_TRUE(window_visible("shell"));

  // Locked since the route was handed over: the lock window instead; with
  // no route, not even that.
  set_locked(true);
  ASSERT_TRUE(call_command(app(), "activate_notification_window", {{"accountId", "default"}}, "wa-default"));
  EXPECT_FALSE(host().windows.contains("lock"));
  set_locked(false);
  hand_route("default");
  set_locked(true);
  ASSERT_TRUE(call_command(app(), "activate_notification_window", {{"accountId", "default"}}, "wa-default"));
  EXPECT_EQ(active(), "wa-two");
  EXPECT_TRUE(window_visible("lock"));
}

}  // namespace
}  // namespace vb::notifications
