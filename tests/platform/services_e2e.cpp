// Desktop services: global shortcuts through X key grabs (pressed with
// XTest), refused grabs, and native notifications through the session's
// notification daemon.

#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <regex>

#include "core/log.h"
#include "e2e_fixture.h"
#include "fakes/fake_bus_service.h"
#include "fakes/fake_notification_server.h"
#include "notify_watch.h"
#include "platform/notification_text.h"
#include "session_bus.h"
#include "x_window.h"

// After the test headers: Xlib's macros (None, Bool, Status) clash with them.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace vb::e2e {
namespace {

class ServicesE2E : public E2E {
 protected:
  // Shows a notification |title| of |group|; its clicks count in clicks_.
  void show_counted(const std::string& group, const std::string& title) {
    ASSERT_TRUE(host_->show_notification(title, "body", [this, title] { ++clicks_[title]; }, group));
  }
  // The notification |title| as server |by| got it (the program does not
  // wait for the server: it comes once the main loop runs).
  std::optional<testing::FakeNotificationServer::Shown> shown_by(testing::FakeNotificationServer& by,
                                                                 const std::string& title) {
    std::optional<testing::FakeNotificationServer::Shown> got;
    wait([&] { return (got = by.find(title)).has_value(); }, 10s);
    return got;
  }

  std::map<std::string, int> clicks_;
};

// Presses |keys| together (then releases them) on a connection of its own.
void press(Display* dpy, const std::vector<const char*>& keys) {
  for (const char* k : keys) XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, XStringToKeysym(k)), True, CurrentTime);
  for (auto it = keys.rbegin(); it != keys.rend(); ++it)
    XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, XStringToKeysym(*it)), False, CurrentTime);
  XFlush(dpy);
}

TEST_F(ServicesE2E, GlobalShortcutsFireWhileRegistered) {
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  ASSERT_TRUE(host_->register_global_shortcut("CmdOrCtrl+Shift+K"));
  ASSERT_TRUE(host_->register_global_shortcut("F7"));
  auto again = host_->register_global_shortcut("ctrl+shift+k");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, Errc::exists);

  press(dpy, {"Control_L", "Shift_L", "k"});
  ASSERT_TRUE(wait([&] { return delegate_.shortcuts.size() == 1; }, 5s));
  EXPECT_EQ(delegate_.shortcuts[0], "CmdOrCtrl+Shift+K");
  // Caps Lock on does not stop it.
  press(dpy, {"Caps_Lock"});
  press(dpy, {"F7"});
  ASSERT_TRUE(wait([&] { return delegate_.shortcuts.size() == 2; }, 5s));
  EXPECT_EQ(delegate_.shortcuts[1], "F7");
  press(dpy, {"Caps_Lock"});

  ASSERT_TRUE(host_->unregister_global_shortcut("CmdOrCtrl+Shift+K"));
  press(dpy, {"Control_L", "Shift_L", "k"});
  wait([] { return false; }, 300ms);
  EXPECT_EQ(delegate_.shortcuts.size(), 2u);
  EXPECT_FALSE(host_->unregister_global_shortcut("CmdOrCtrl+Shift+K"));
  EXPECT_TRUE(host_->unregister_all_global_shortcuts());
  XCloseDisplay(dpy);
}

TEST_F(ServicesE2E, ShortcutsTakenElsewhereOrUnreadableAreErrors) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  XGrabKey(other, XKeysymToKeycode(other, XStringToKeysym("j")), Mod1Mask, DefaultRootWindow(other), False,
           GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  auto taken = host_->register_global_shortcut("Alt+J");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().code, Errc::denied);
  // The refused grab left nothing behind: once free it registers.
  XUngrabKey(other, XKeysymToKeycode(other, XStringToKeysym("j")), Mod1Mask, DefaultRootWindow(other));
  XSync(other, False);
  EXPECT_TRUE(host_->register_global_shortcut("Alt+J"));
  XCloseDisplay(other);

  for (const char* bad : {"", "Ctrl+", "Ctrl+Nope", "Hyper+W", "Ctrl+Ctrl+W"}) {
    auto s = host_->register_global_shortcut(bad);
    ASSERT_FALSE(s) << bad;
    EXPECT_EQ(s.error().code, Errc::parse) << bad;
  }
}

TEST_F(ServicesE2E, NotificationsShowThroughTheSessionDaemonAndFailWithout) {
  auto shown = host_->show_notification("Vellumbrook", "A new message", [] {});
  EXPECT_TRUE(shown) << (shown ? "" : shown.error().message);

  // Without a session bus the program runs on and is told the truth.
  const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
  RunOptions no_bus;
  no_bus.env = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp_.path() / "no-bus").string()}};
  no_bus.timeout = 60s;
  auto run = run_process({self, "--child", "notify", (tmp_.path() / "nobus-data").string()}, no_bus);
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->exit_code, 0) << run->err;
  EXPECT_NE(run->out.find("cannot show the notification: no session bus"), std::string::npos) << run->out;
}

// A click on a notification runs its action only where the desktop's server
// offers actions, and lends the server's activation token to the window the
// action brings forward, for that action only. The action is held while its
// notification lives: until the server closes it, or 32 newer ones came
// (also while it runs). The server's capabilities are read once, and again
// from a server that takes over the name.
TEST_F(ServicesE2E, AClickRunsItsActionWhereTheServerOffersActionsAndWhileItsNotificationLives) {
  auto server = std::make_unique<testing::FakeNotificationServer>();
  ASSERT_TRUE(server->start()) << server->error();
  platform::WindowSpec front;
  front.label = "front";
  front.title = "notified window";
  front.inner_size = {320, 200};
  ASSERT_TRUE(host_->create_window(std::move(front)));
  XWindows x;
  ASSERT_TRUE(x.open());
  XWindowId window = 0;
  ASSERT_TRUE(wait(
      [&] {
        window = x.shown(getpid(), [](const std::string& t) { return t == "notified window"; });
        return window != 0;
      },
      20s));

  // Each notification's clicks, and whether its action is still held.
  struct Watched {
    int clicks = 0;
    std::weak_ptr<int> held;
  };
  std::map<std::string, Watched> watched;
  const auto show = [&](const std::string& title) {
    auto life = std::make_shared<int>(0);
    watched[title].held = life;
    return host_->show_notification(title, "body", [this, &watched, title, life] {
      ++watched[title].clicks;
      static_cast<void>(host_->focus_window("front"));
    });
  };
  // The notification |title| as the server got it (the program does not
  // wait for the server: it comes once the main loop runs).
  const auto shown = [&](const std::string& title) {
    std::optional<testing::FakeNotificationServer::Shown> got;
    wait([&] { return (got = server->find(title)).has_value(); }, 10s);
    return got;
  };
  // Another process takes the server's name over (|actions| or not): the
  // program reads its capabilities before the next notification it shows
  // once it has seen the change.
  const auto replace_server = [&](bool actions) {
    server->stop();
    server = std::make_unique<testing::FakeNotificationServer>(actions);
    ASSERT_TRUE(server->start()) << server->error();
    ASSERT_TRUE(wait(
        [&] {
          static_cast<void>(host_->show_notification("Probe", "body", nullptr));
          return server->capability_reads() == 1;
        },
        20s));
  };

  ASSERT_TRUE(show("First"));
  const auto first = shown("First");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->actions, (std::vector<std::string>{"default", "Open"}));
  // In the interface's language from the next notification on.
  host_->set_notification_action_label("打开");
  ASSERT_TRUE(show("Labelled"));
  const auto labelled = shown("Labelled");
  ASSERT_TRUE(labelled);
  EXPECT_EQ(labelled->actions, (std::vector<std::string>{"default", "打开"}));
  host_->set_notification_action_label("Open");
  ASSERT_TRUE(server->invoke(first->id, "default", "vb-e2e-1_TIME4242"));
  ASSERT_TRUE(wait([&] { return watched["First"].clicks == 1; }, 10s));
  EXPECT_EQ(x.text(window, "_NET_STARTUP_ID"), "vb-e2e-1_TIME4242");
  EXPECT_FALSE(watched["First"].held.expired());
  // The token was the click's alone: the window brought forward later,
  // with no click, hands the window manager no startup id. The program's
  // requests reach the display in order, so once its later title shows,
  // an id set before it would show too.
  {
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    XDeleteProperty(dpy, window, XInternAtom(dpy, "_NET_STARTUP_ID", False));
    XSync(dpy, False);
    XCloseDisplay(dpy);
  }
  ASSERT_TRUE(host_->focus_window("front"));
  ASSERT_TRUE(host_->set_window_title("front", "notified window, later"));
  ASSERT_TRUE(wait(
      [&] { return x.shown(getpid(), [](const std::string& t) { return t == "notified window, later"; }) != 0; }, 20s));
  EXPECT_EQ(x.text(window, "_NET_STARTUP_ID"), "");
  // A second click that brings no token of its own lends none.
  ASSERT_TRUE(server->invoke(first->id));
  ASSERT_TRUE(wait([&] { return watched["First"].clicks == 2; }, 10s));
  ASSERT_TRUE(host_->set_window_title("front", "notified window, clicked again"));
  ASSERT_TRUE(wait(
      [&] {
        return x.shown(getpid(), [](const std::string& t) { return t == "notified window, clicked again"; }) != 0;
      },
      20s));
  EXPECT_EQ(x.text(window, "_NET_STARTUP_ID"), "");
  // The user dismissed it (or the click closed it): its action goes.
  ASSERT_TRUE(server->close(first->id, 2));
  ASSERT_TRUE(wait([&] { return watched["First"].held.expired(); }, 10s));

  // Texts longer than a server shows are cut.
  ASSERT_TRUE(host_->show_notification("Long" + std::string(300, 't'), std::string(7u << 20, 'b'), nullptr));
  const auto cut = shown("Long");
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->summary, "Long" + std::string(platform::kNotificationTitleBytes - 7, 't') + "\u2026");
  EXPECT_EQ(cut->body, std::string(platform::kNotificationTextBytes - 3, 'b') + "\u2026");

  // The 33rd live notification pushes the oldest's action out.
  for (int i = 0; i <= 32; ++i) ASSERT_TRUE(show("N" + std::to_string(i)));
  EXPECT_TRUE(watched["N0"].held.expired());
  EXPECT_FALSE(watched["N1"].held.expired());
  const auto n1 = shown("N1");
  ASSERT_TRUE(n1 && shown("N32"));
  ASSERT_TRUE(server->invoke(n1->id));
  ASSERT_TRUE(wait([&] { return watched["N1"].clicks == 1; }, 10s));

  // An action that shows 32 notifications pushes its own out of the list
  // while it runs: the notification outlives the click all the same.
  {
    auto life = std::make_shared<int>(0);
    watched["Crowd"].held = life;
    ASSERT_TRUE(host_->show_notification("Crowd", "body", [this, &watched, life] {
      ++watched["Crowd"].clicks;
      for (int i = 0; i < 32; ++i) static_cast<void>(host_->show_notification("Pushed", "body", nullptr));
    }));
  }
  const auto crowd = shown("Crowd");
  ASSERT_TRUE(crowd);
  ASSERT_TRUE(server->invoke(crowd->id));
  ASSERT_TRUE(wait([&] { return watched["Crowd"].clicks == 1 && watched["Crowd"].held.expired(); }, 10s));
  EXPECT_EQ(server->capability_reads(), 1u);

  // A server without actions: none is offered and none is kept, and the
  // notification shows all the same.
  replace_server(false);
  ASSERT_TRUE(show("Plain"));
  const auto plain = shown("Plain");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->actions, std::vector<std::string>{});
  EXPECT_TRUE(watched["Plain"].held.expired());
  ASSERT_TRUE(server->invoke(plain->id));
  EXPECT_EQ(server->capability_reads(), 1u);
  // The server's signals arrive in order: once the next server's click has
  // run, the plain one's was seen.
  replace_server(true);
  ASSERT_TRUE(show("Last"));
  const auto last = shown("Last");
  ASSERT_TRUE(last);
  ASSERT_TRUE(server->invoke(last->id));
  ASSERT_TRUE(wait([&] { return watched["Last"].clicks == 1; }, 10s));
  EXPECT_EQ(watched["Plain"].clicks, 0);
  EXPECT_EQ(watched["N0"].clicks, 0);
}

// A click counts only as the server that showed the notification gives it,
// for its own notification: a connection that does not own the server's
// name clicks nothing, an action other than the click itself ("default")
// runs nothing, and an id a replaced server answers late never stands for
// the next server's notification of that id. Each group (an account) keeps
// its own newest clicks, however many another shows. A notification the
// server does not show is a failure in the application log.
TEST_F(ServicesE2E, AClickCountsOnlyFromTheServerThatShowedItsNotification) {
  constexpr const char* kPath = "/org/freedesktop/Notifications";
  constexpr const char* kInterface = "org.freedesktop.Notifications";
  auto server = std::make_unique<testing::FakeNotificationServer>();
  ASSERT_TRUE(server->start()) << server->error();
  auto& clicks = clicks_;
  const auto show = [&](const std::string& group, const std::string& title) { show_counted(group, title); };
  const auto shown = [&](testing::FakeNotificationServer& by, const std::string& title) { return shown_by(by, title); };

  // Asked while one server holds the name, answered by it once another
  // took the name over: both give the id 1.
  server->hold_answers();
  show("a", "Late");
  ASSERT_TRUE(shown(*server, "Late"));
  ASSERT_TRUE(server->release_name());
  auto next = std::make_unique<testing::FakeNotificationServer>();
  ASSERT_TRUE(next->start()) << next->error();
  server->answer_held();
  show("b", "Fresh");
  const auto fresh = shown(*next, "Fresh");
  ASSERT_TRUE(fresh);
  ASSERT_EQ(fresh->id, server->find("Late")->id);
  ASSERT_TRUE(next->invoke(fresh->id));
  ASSERT_TRUE(wait([&] { return clicks["Fresh"] == 1; }, 10s));
  EXPECT_EQ(clicks["Late"], 0);
  server.reset();

  // Another connection signals as the server would, to the program alone;
  // the server itself sends an action other than the click. A click the
  // server sends last shows both were seen before it.
  show("a", "Mine");
  show("b", "Mark");
  const auto mine = shown(*next, "Mine");
  const auto mark = shown(*next, "Mark");
  ASSERT_TRUE(mine && mark);
  testing::FakeBusService impostor("org.example.Impostor", {}, {});
  ASSERT_TRUE(impostor.start()) << impostor.error();
  impostor.run([&](GDBusConnection* c) {
    g_dbus_connection_emit_signal(c, mine->sender.c_str(), kPath, kInterface, "ActionInvoked",
                                  g_variant_new("(us)", mine->id, "default"), nullptr);
    // The bus has handled the signal once it answers a later call.
    GVariant* id = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "GetId", nullptr, G_VARIANT_TYPE("(s)"),
                                               G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (id) g_variant_unref(id);
  });
  ASSERT_TRUE(next->invoke(mine->id, "reply"));
  ASSERT_TRUE(next->invoke(mark->id));
  ASSERT_TRUE(wait([&] { return clicks["Mark"] == 1; }, 10s));
  EXPECT_EQ(clicks["Mine"], 0);

  // Group "b" shows 32 more: group "a"'s last is still clicked.
  for (int i = 0; i < 32; ++i) show("b", "Crowd " + std::to_string(i));
  ASSERT_TRUE(shown(*next, "Crowd 31"));
  ASSERT_TRUE(next->invoke(mine->id));
  EXPECT_TRUE(wait([&] { return clicks["Mine"] == 1; }, 10s));

  // The server refuses one: the log says so.
  next->set_failing(true);
  show("a", "Refused");
  const auto log_file = log::log_file_path();
  ASSERT_TRUE(log_file);
  EXPECT_TRUE(wait(
      [&] {
        return testing::read_file(*log_file).find("notify::show failed: cannot show the notification") !=
               std::string::npos;
      },
      10s));
}

// Each group (an account) keeps its own: the newest 32 that wait for a
// server slow to tell its capabilities, and the newest 32 clicks, however
// many another group shows and whichever group's is the oldest. An id
// counts for the notification the server that holds the name gave it last:
// a replaced server's late answer never stands for the next server's
// notification, nor an older notification for the newer one the same
// server gave the same id.
TEST_F(ServicesE2E, EachGroupKeepsItsOwnWaitingNotificationsAndClicks) {
  auto server = std::make_unique<testing::FakeNotificationServer>();
  ASSERT_TRUE(server->start()) << server->error();
  auto& clicks = clicks_;
  const auto show = [&](const std::string& group, const std::string& title) { show_counted(group, title); };
  const auto shown = [&](testing::FakeNotificationServer& by, const std::string& title) { return shown_by(by, title); };
  const auto flood = [](int i) { return "Flood " + std::string(i < 10 ? "0" : "") + std::to_string(i); };

  // The server answers its capabilities late: group "a"'s one waits beside
  // group "b"'s 40, of which the newest 32 are shown.
  server->hold_capabilities();
  show("a", "Lone");
  for (int i = 0; i < 40; ++i) show("b", flood(i));
  ASSERT_TRUE(wait([&] { return server->capability_reads() == 1; }, 10s));
  server->answer_capabilities();
  ASSERT_TRUE(shown(*server, flood(39)));
  std::vector<std::string> summaries;
  for (const auto& n : server->shown()) summaries.push_back(n.summary);
  std::vector<std::string> expected = {"Lone"};
  for (int i = 8; i < 40; ++i) expected.push_back(flood(i));
  EXPECT_EQ(summaries, expected);

  // "a"'s notification is the oldest of all; "b" shows one more than it
  // keeps: "a"'s click still runs.
  show("b", "Flood 40");
  ASSERT_TRUE(shown(*server, "Flood 40"));
  const auto lone = server->find("Lone");
  EXPECT_TRUE(lone && server->invoke(lone->id) && wait([&] { return clicks["Lone"] == 1; }, 10s));

  // Asked while this server holds the name, answered once another took it
  // over, with the id the next server gave its own notification meanwhile.
  server->hold_answers();
  show("a", "Late");
  const auto late = shown(*server, "Late");
  ASSERT_TRUE(late);
  ASSERT_TRUE(server->release_name());
  auto next = std::make_unique<testing::FakeNotificationServer>();
  ASSERT_TRUE(next->start()) << next->error();
  next->give_id_again(late->id);
  show("b", "Probe");
  const auto probe = shown(*next, "Probe");
  ASSERT_TRUE(probe);
  ASSERT_EQ(probe->id, late->id);
  // The click shows the program has the next server's answer.
  ASSERT_TRUE(next->invoke(probe->id));
  ASSERT_TRUE(wait([&] { return clicks["Probe"] == 1; }, 10s));
  server->answer_held();
  ASSERT_TRUE(next->invoke(probe->id));
  ASSERT_TRUE(wait([&] { return clicks["Probe"] == 2 || clicks["Late"] == 1; }, 10s));
  EXPECT_EQ(clicks["Probe"], 2);
  EXPECT_EQ(clicks["Late"], 0);
  server.reset();

  // The next server gives one id twice: a click on it is the newer one's.
  show("a", "Older");
  const auto older = shown(*next, "Older");
  ASSERT_TRUE(older);
  next->give_id_again(older->id);
  show("a", "Newer");
  const auto newer = shown(*next, "Newer");
  ASSERT_TRUE(newer);
  ASSERT_EQ(newer->id, older->id);
  ASSERT_TRUE(next->invoke(newer->id));
  ASSERT_TRUE(wait([&] { return clicks["Newer"] == 1 || clicks["Older"] == 1; }, 10s));
  EXPECT_EQ(clicks["Newer"], 1);
  EXPECT_EQ(clicks["Older"], 0);
}

// Notification servers read markup: texts from pages reach the session bus
// escaped, so they show as written.
TEST_F(ServicesE2E, NotificationTextsReachTheBusEscaped) {
  NotifyWatch bus;
  ASSERT_TRUE(bus.listening()) << bus.text();
  ASSERT_TRUE(host_->show_notification("<b>x</b> & y", "1 < 2 & 3 > 2", nullptr));
  ASSERT_TRUE(wait([&] { return bus.count("string \"&lt;b&gt;x&lt;/b&gt; &amp; y\"") == 1; }, 10s)) << bus.text();
  EXPECT_NE(bus.text().find("string \"1 &lt; 2 &amp; 3 &gt; 2\""), std::string::npos) << bus.text();
}

}  // namespace
}  // namespace vb::e2e

namespace vb::e2e {
namespace {

class TrayE2E : public E2E {};

// No status-notifier host runs in the test session: the tray falls back on
// its own and must keep the program alive while it does.
TEST_F(TrayE2E, TheTrayIconIsBuiltOnceFromThePngAndSurvivesWithoutATrayHost) {
  const auto icon = testing::read_file(std::filesystem::path(VB_SOURCE_DIR) / "settings-ui/icons/128x128.png");
  const std::vector<std::uint8_t> png(icon.begin(), icon.end());
  EXPECT_EQ(host_->create_tray({"main-tray", {1, 2, 3}, "Vellumbrook", {}}).error().code, Errc::invalid);
  EXPECT_FALSE(host_->has_tray("main-tray"));
  ASSERT_TRUE(host_->create_tray({"main-tray", png, "Vellumbrook", {}}));
  EXPECT_TRUE(host_->has_tray("main-tray"));
  EXPECT_EQ(host_->create_tray({"main-tray", png, "Vellumbrook", {}}).error().code, Errc::exists);
  host_->pump_until([] { return false; }, 2s);
  EXPECT_TRUE(host_->has_tray("main-tray"));
}

// The indicator serves its title and menu on the session bus (what a panel
// reads), and the launcher badge goes out as the launcher-entry signal.
TEST_F(TrayE2E, MenuTooltipAndLauncherBadgeReachTheSessionBus) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs the private session bus";
  BusMonitor monitor(tmp_.path() / "monitor.txt", "type='signal',interface='com.canonical.Unity.LauncherEntry'");
  ASSERT_TRUE(monitor.listening()) << monitor.text();
  const auto icon = testing::read_file(std::filesystem::path(VB_SOURCE_DIR) / "settings-ui/icons/128x128.png");
  const std::vector<std::uint8_t> png(icon.begin(), icon.end());
  std::vector<std::string> chosen;
  ASSERT_TRUE(host_->create_tray({"main-tray", png, "Vellumbrook", [&](const std::string& id) { chosen.push_back(id); }}));
  using platform::TrayMenuEntry;
  ASSERT_TRUE(host_->set_tray_menu("main-tray", {TrayMenuEntry::item("acct:a", "Work (12) \u00b7 muted"),
                                                 TrayMenuEntry::line(), TrayMenuEntry::item("lock", "Lock now")}));
  ASSERT_TRUE(host_->set_tray_tooltip("main-tray", "12 unread \u2014 Vellumbrook"));
  ASSERT_TRUE(host_->set_tray_title("main-tray", std::nullopt));
  ASSERT_TRUE(host_->set_tray_icon("main-tray", png));
  EXPECT_EQ(host_->set_tray_icon("main-tray", {1, 2}).error().code, Errc::invalid);
  EXPECT_EQ(host_->set_tray_menu("other", {}).error().code, Errc::not_found);

  // gdbus calls into this very process: it answers only while the main
  // loop runs, so the test waits for gdbus with the loop running.
  const std::string self = own_bus_name();
  ASSERT_FALSE(self.empty());
  auto call = [&](const std::string& path, const std::string& method, const std::vector<std::string>& args) {
    return gdbus_result(self, path, method, args, pumping());
  };
  const std::string item = "/org/ayatana/NotificationItem/main_tray";
  // The indicator registers on the bus a moment after it is made.
  const auto registered = std::chrono::steady_clock::now() + 20s;
  auto title = call(item, "org.freedesktop.DBus.Properties.Get", {"org.kde.StatusNotifierItem", "Title"});
  while (!title && std::chrono::steady_clock::now() < registered) {
    host_->pump_until([] { return false; }, 250ms);
    title = call(item, "org.freedesktop.DBus.Properties.Get", {"org.kde.StatusNotifierItem", "Title"});
  }
  ASSERT_TRUE(title) << title.error().message;
  EXPECT_EQ(*title, "(<'12 unread \u2014 Vellumbrook'>,)\n");

  const auto layout = call(item + "/Menu", "com.canonical.dbusmenu.GetLayout", {"0", "-1", "[]"});
  ASSERT_TRUE(layout) << layout.error().message;
  EXPECT_NE(layout->find("'Work (12) \u00b7 muted'"), std::string::npos) << *layout;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(*layout, m, std::regex(R"(\((\d+), \{[^{}]*'label': <'Lock now'>)"))) << *layout;
  auto clicked = call(item + "/Menu", "com.canonical.dbusmenu.Event", {m[1].str(), "clicked", "<0>", "0"});
  ASSERT_TRUE(clicked) << clicked.error().message;
  EXPECT_TRUE(host_->pump_until([&] { return !chosen.empty(); }, 10s));
  EXPECT_EQ(chosen, std::vector<std::string>{"lock"});
  // The same menu set again is the menu the host knows: its items keep their
  // numbers, and a click on one read before still reaches it.
  ASSERT_TRUE(host_->set_tray_menu("main-tray", {TrayMenuEntry::item("acct:a", "Work (12) \u00b7 muted"),
                                                 TrayMenuEntry::line(), TrayMenuEntry::item("lock", "Lock now")}));
  clicked = call(item + "/Menu", "com.canonical.dbusmenu.Event", {m[1].str(), "clicked", "<0>", "0"});
  ASSERT_TRUE(clicked) << clicked.error().message;
  EXPECT_TRUE(host_->pump_until([&] { return chosen.size() == 2; }, 10s));
  // A count that changes changes the label only: the item keeps its number,
  // the host reads the new label under it, and a click read before still
  // reaches its item.
  std::smatch work;
  ASSERT_TRUE(std::regex_search(*layout, work, std::regex(R"(\((\d+), \{[^{}]*'label': <'Work \(12\))"))) << *layout;
  const std::string work_id = work[1].str();
  ASSERT_TRUE(host_->set_tray_menu("main-tray", {TrayMenuEntry::item("acct:a", "Work (13) \u00b7 muted"),
                                                 TrayMenuEntry::line(), TrayMenuEntry::item("lock", "Lock now")}));
  const std::regex relabelled("\\(" + work_id + R"(, \{[^{}]*'label': <'Work \(13\))");
  Result<std::string> relaid = fail(Errc::timeout, "not read");
  const auto relaid_shows_it = [&] {
    relaid = call(item + "/Menu", "com.canonical.dbusmenu.GetLayout", {"0", "-1", "[]"});
    return relaid && std::regex_search(*relaid, relabelled);
  };
  for (const auto end = std::chrono::steady_clock::now() + 10s;
       !relaid_shows_it() && std::chrono::steady_clock::now() < end;)
    host_->pump_until([] { return false; }, 100ms);
  ASSERT_TRUE(relaid) << relaid.error().message;
  EXPECT_NE(relaid->find("'Work (13) \u00b7 muted'"), std::string::npos) << *relaid;
  EXPECT_TRUE(std::regex_search(*relaid, relabelled)) << "item " << work_id << " not relabelled in " << *relaid;
  EXPECT_EQ(relaid->find("Work (12)"), std::string::npos) << *relaid;
  clicked = call(item + "/Menu", "com.canonical.dbusmenu.Event", {m[1].str(), "clicked", "<0>", "0"});
  ASSERT_TRUE(clicked) << clicked.error().message;
  EXPECT_TRUE(host_->pump_until([&] { return chosen.size() == 3; }, 10s));
  EXPECT_EQ(chosen.back(), "lock");

  // The badge needs a window of the program.
  EXPECT_EQ(host_->set_badge_count("shell", 12).error().code, Errc::not_found);
  ASSERT_TRUE(open(view_spec("shell", platform::PageSource::blank())));
  ASSERT_TRUE(host_->set_badge_count("shell", 12));
  ASSERT_TRUE(host_->set_badge_count("shell", std::nullopt));
  // Programs of other tests send their badges on the same bus.
  ASSERT_TRUE(monitor.wait_for("boolean false", 10s, {self})) << monitor.text();
  const auto seen = monitor.text_from({self});
  EXPECT_NE(seen.find("member=Update"), std::string::npos) << seen;
  EXPECT_NE(seen.find("string \"application://app.ombrelin.desktop.desktop\""), std::string::npos) << seen;
  EXPECT_TRUE(std::regex_search(seen, std::regex(R"(string "count"\s+variant\s+int64 12\s+\)\s+dict entry\(\s+string "count-visible"\s+variant\s+boolean true)")))
      << seen;
  EXPECT_TRUE(std::regex_search(seen, std::regex(R"(int64 0\s+\)\s+dict entry\(\s+string "count-visible"\s+variant\s+boolean false)")))
      << seen;
}

}  // namespace
}  // namespace vb::e2e
