// The desktop services asked over the session bus where the display is not
// X11: the idle time (GNOME's idle monitor, the freedesktop screen saver) and
// the desktop portal's global shortcut, each against a small fake service
// on the private bus of the test session, which comes, answers and vanishes
// mid-run as a desktop service can.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <algorithm>
#include <functional>
#include <mutex>
#include <thread>

#include "fakes/fake_bus_service.h"
#include "framework/portal_shortcuts.h"
#include "framework/session_idle.h"

namespace vb::framework {
namespace {

using namespace std::chrono_literals;
using testing::FakeBusService;
using testing::pump_bus_until;

// Only tells that an address is set, not that a bus answers there; the tests that need the bus
// skip themselves without it.
bool session_bus_here() { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }

// An idle-time service answering |idle_ms| (in the reply type |type|).
std::unique_ptr<FakeBusService> idle_service(const std::string& name, const std::string& path,
                                             const std::string& interface, const std::string& method,
                                             const std::string& type, std::uint64_t idle_ms) {
  // The declared output type has to match the signature of the value returned below, since GDBus
  // checks a reply against the introspection data.
  const std::string xml = "<node><interface name='" + interface + "'><method name='" + method +
                          "'><arg type='" + type + "' direction='out'/></method></interface></node>";
  // The handler outlives this call, so it captures its values by copy.
  return std::make_unique<FakeBusService>(
      name, std::vector<FakeBusService::Object>{{path, xml}},
      [type, idle_ms](const FakeBusService::MethodCall& call) {
        // g_variant_new is variadic, so each number is cast to exactly the width its format letter
        // reads: 64 bits for "t", 32 for "u".
        g_dbus_method_invocation_return_value(call.invocation,
                                              type == "t" ? g_variant_new("(t)", static_cast<guint64>(idle_ms))
                                                          : g_variant_new("(u)", static_cast<guint32>(idle_ms)));
      });
}

// Answers in 64 bits ("t"), where the screen saver below answers in 32 ("u"), so the two fakes
// together make SessionIdle read both reply types.
std::unique_ptr<FakeBusService> gnome_monitor(std::uint64_t idle_ms) {
  return idle_service("org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                      "org.gnome.Mutter.IdleMonitor", "GetIdletime", "t", idle_ms);
}

std::unique_ptr<FakeBusService> screen_saver(std::uint64_t idle_ms) {
  return idle_service("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                      "GetSessionIdleTime", "u", idle_ms);
}

// Both sources, each alone, both at once, and each vanishing mid-run: the
// next question goes to whichever still answers.
TEST(SessionIdle, AsksWhicheverDesktopServiceAnswersAndNoticesOneThatVanishes) {
  if (!session_bus_here()) GTEST_SKIP() << "needs the private session bus of scripts/with-session.sh";
  // One object lives through the whole test, because what it remembers about the services between
  // questions is what is being tested.
  SessionIdle idle;
  auto none = idle.idle_ms();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, Errc::unavailable);
  EXPECT_NE(none.error().message.find("org.gnome.Mutter.IdleMonitor"), std::string::npos) << none.error().message;
  EXPECT_NE(none.error().message.find("org.freedesktop.ScreenSaver"), std::string::npos) << none.error().message;

  // Each fake reports a different idle time, so the number alone tells which service answered.
  auto gnome = gnome_monitor(61'000);
  ASSERT_TRUE(gnome->start()) << gnome->error();
  EXPECT_EQ(idle.idle_ms().value_or(0), 61'000u);

  auto kde = screen_saver(4'000);
  ASSERT_TRUE(kde->start()) << kde->error();
  EXPECT_EQ(idle.idle_ms().value_or(0), 61'000u) << "the one that answered last is asked first";

  // The very first question after the stop must already get the screen saver's 4000, not an error;
  // the second shows that the switch lasts.
  gnome->stop();
  EXPECT_EQ(idle.idle_ms().value_or(0), 4'000u) << "GNOME's monitor went away: the screen saver answers";
  EXPECT_EQ(idle.idle_ms().value_or(0), 4'000u);

  kde->stop();
  auto gone = idle.idle_ms();
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, Errc::unavailable);

  // The same bus name as before with a new value: 1500 can't be an answer left over from the first
  // monitor's 61000.
  auto back = gnome_monitor(1'500);
  ASSERT_TRUE(back->start()) << back->error();
  EXPECT_EQ(idle.idle_ms().value_or(0), 1'500u) << "a service that comes later is asked";
}

// The desktop portal's GlobalShortcuts, as far as the program uses it.
class FakePortal {
 public:
  // Both methods return only the path of a request object. The outcome follows in a Response
  // signal on that path, which respond() sends.
  static constexpr const char* kXml =
      "<node><interface name='org.freedesktop.portal.GlobalShortcuts'>"
      "<method name='CreateSession'><arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
      "<method name='BindShortcuts'><arg type='o' direction='in'/><arg type='a(sa{sv})' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
      "<signal name='Activated'><arg type='o'/><arg type='s'/><arg type='t'/><arg type='a{sv}'/></signal>"
      "<property name='version' type='u' access='read'/>"
      "</interface></node>";

  // The handlers capture this, which is why the class keeps its service as the last member. The
  // property handler knows only "version" and gives null for other names.
  FakePortal()
      : service_("org.freedesktop.portal.Desktop", {{"/org/freedesktop/portal/desktop", kXml}},
                 [this](const FakeBusService::MethodCall& call) { answer(call); },
                 [](const std::string&, const std::string& name) -> GVariant* {
                   return name == "version" ? g_variant_new_uint32(1) : nullptr;
                 }) {}

  bool start() { return service_.start(); }
  void stop() { service_.stop(); }
  [[nodiscard]] std::string error() const { return service_.error(); }

  // What the user answers the next bind: 0 bound, 1 declined.
  void answer_binds_with(guint32 code) {
    std::lock_guard lock(mu_);
    bind_answer_ = code;
  }
  // What the portal was asked since it was built; a new FakePortal starts again from zero.
  struct Seen {
    int sessions = 0;
    std::vector<std::string> triggers;  // preferred triggers, per bind
    std::string session;                // the last session's path
    std::string client;
  };
  Seen seen() {
    // Hands out a copy made under the lock that answer() holds while it writes.
    std::lock_guard lock(mu_);
    return seen_;
  }
  // The user presses the bound keys (|id| of the shortcut, in |session|).
  void press(const std::string& session, const std::string& id) {
    // The null destination makes this a broadcast, so a client subscribed to Activated also gets
    // presses for sessions and ids that are not its own and has to sort them out itself.
    service_.run([&](GDBusConnection* c) {
      g_dbus_connection_emit_signal(c, nullptr, "/org/freedesktop/portal/desktop",
                                    "org.freedesktop.portal.GlobalShortcuts", "Activated",
                                    g_variant_new("(ost@a{sv})", session.c_str(), id.c_str(), guint64{1},
                                                  g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                                    nullptr);
    });
  }

 private:
  // Turns a unique bus name into a piece of an object path, where colons and dots are not allowed:
  // ":1.42" becomes "1_42". A client can work out the same text from its own name and so knows its
  // request path before the reply arrives.
  static std::string token_of(const std::string& sender) {
    std::string t = sender.starts_with(':') ? sender.substr(1) : sender;
    for (char& ch : t)
      if (ch == '.') ch = '_';
    return t;
  }

  // Answers a call in the portal's two steps: the method returns the request path, then Response
  // on that path carries the code and results. With sender ":1.42" and handle_token "t7" the path
  // ends in "request/1_42/t7". The results must be a floating variant, which the signal's
  // parameters take over.
  void respond(const FakeBusService::MethodCall& call, GVariant* options, guint32 code, GVariant* results) {
    const gchar* handle = "none";
    // "&s" borrows the string from the options, so callers release those only after this method
    // returns. Without the option the handle stays "none".
    g_variant_lookup(options, "handle_token", "&s", &handle);
    const std::string request =
        "/org/freedesktop/portal/desktop/request/" + token_of(call.sender) + "/" + std::string(handle);
    g_dbus_method_invocation_return_value(call.invocation, g_variant_new("(o)", request.c_str()));
    // Sent to the caller alone, unlike the broadcast in press().
    g_dbus_connection_emit_signal(call.connection, call.sender.c_str(), request.c_str(),
                                  "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(u@a{sv})", code, results), nullptr);
  }

  void answer(const FakeBusService::MethodCall& call) {
    // Held until the response is out, and seen_ is filled in before that, so a test that has
    // waited for the outcome finds the call recorded.
    std::lock_guard lock(mu_);
    seen_.client = call.sender;
    if (call.method == "CreateSession") {
      GVariant* options = g_variant_get_child_value(call.params, 0);
      const gchar* token = "s";
      g_variant_lookup(options, "session_handle_token", "&s", &token);
      // The path is built from the caller's own token, or "s" if it sent none, and is the one
      // press() needs to reach this session.
      seen_.session = "/org/freedesktop/portal/desktop/session/" + token_of(call.sender) + "/" + token;
      ++seen_.sessions;
      GVariantBuilder results;
      g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(seen_.session.c_str()));
      respond(call, options, 0, g_variant_builder_end(&results));
      g_variant_unref(options);
      return;
    }
    // BindShortcuts (o a(sa{sv}) s a{sv})
    GVariant* shortcuts = g_variant_get_child_value(call.params, 1);
    GVariant* options = g_variant_get_child_value(call.params, 3);
    std::string trigger;
    // The trigger is read only when exactly one shortcut is asked for; otherwise it stays empty.
    if (g_variant_n_children(shortcuts) == 1) {
      GVariant* entry = g_variant_get_child_value(shortcuts, 0);
      GVariant* props = g_variant_get_child_value(entry, 1);
      const gchar* t = "";
      // The borrowed text is copied here because it dies with the props released just below.
      if (g_variant_lookup(props, "preferred_trigger", "&s", &t)) trigger = t;
      g_variant_unref(props);
      g_variant_unref(entry);
    }
    // Added even when empty, so the list has one entry per bind.
    seen_.triggers.push_back(trigger);
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", "trigger_description",
                          g_variant_new_string(("Press " + trigger).c_str()));
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    // The id is fixed, whatever the caller asked for, and the tests press the same "show-hide".
    // Passing the props builder by pointer also ends it.
    g_variant_builder_add(&list, "(sa{sv})", "show-hide", &props);
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&list));
    // A declined bind carries the same results as a granted one, so the client has to go by the
    // code. The code stays in force for later binds until it is set again.
    respond(call, options, bind_answer_, g_variant_builder_end(&results));
    g_variant_unref(options);
    g_variant_unref(shortcuts);
  }

  // Guards bind_answer_ and seen_.
  std::mutex mu_;
  guint32 bind_answer_ = 0;
  Seen seen_;
  // Declared last so that it is built after, and destroyed before, the members its handlers use.
  FakeBusService service_;
};

// Runs the main context a short while: for what must not happen.
void settle() {
  const auto end = std::chrono::steady_clock::now() + 300ms;
  while (std::chrono::steady_clock::now() < end) {
    // FALSE keeps each iteration from blocking: everything that is ready runs, then the loop
    // sleeps briefly and looks again until the time is up.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(5ms);
  }
}

Accelerator accelerator(const std::string& text) {
  auto parsed = parse_accelerator(text);
  // An EXPECT, since gtest's ASSERT macros only work in functions returning void; a text that
  // fails to parse is reported and yields an empty accelerator.
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(Accelerator{});
}

TEST(PortalShortcuts, TriggerTextsFollowThePortalsSpelling) {
  // Modifiers are written in capitals and Super becomes LOGO, while a letter key stays in lower
  // case.
  EXPECT_EQ(portal_trigger(accelerator("Ctrl+Alt+W")), "CTRL+ALT+w");
  EXPECT_EQ(portal_trigger(accelerator("CmdOrCtrl+Shift+W")), "CTRL+SHIFT+w");
  EXPECT_EQ(portal_trigger(accelerator("Super+F8")), "LOGO+F8");
}

TEST(PortalShortcuts, BindsThroughThePortalHandsOnPressesAndRebindsWhenThePortalComesBack) {
  if (!session_bus_here()) GTEST_SKIP() << "needs the private session bus of scripts/with-session.sh";
  // Declared before the shortcuts object, whose callbacks refer to both lists, so they outlive it.
  std::vector<std::string> pressed;
  std::vector<std::string> log;
  PortalShortcuts shortcuts([&](const std::string& a) { pressed.push_back(a); },
                            [&](const std::string& line) { log.push_back(line); });
  auto logged = [&](const std::string& needle) {
    // Searches all lines since the start of the test, so a needle proves something new only if no
    // earlier step logged it.
    return std::any_of(log.begin(), log.end(), [&](const auto& l) { return l.find(needle) != std::string::npos; });
  };
  EXPECT_FALSE(shortcuts.available()) << "no portal on the bus";

  auto portal = std::make_unique<FakePortal>();
  ASSERT_TRUE(portal->start()) << portal->error();
  ASSERT_TRUE(shortcuts.available());
  ASSERT_TRUE(shortcuts.bind("Ctrl+Alt+W", accelerator("Ctrl+Alt+W")));
  // bind() succeeding means only that the request went out; bound() is filled once the portal's
  // Response has been handled.
  ASSERT_TRUE(pump_bus_until([&] { return shortcuts.bound() == "Ctrl+Alt+W"; }));
  EXPECT_EQ(portal->seen().triggers, std::vector<std::string>{"CTRL+ALT+w"});
  EXPECT_TRUE(logged("global shortcut: bound through the desktop portal (Press CTRL+ALT+w)"));

  // A press of the bound shortcut, of another id, of another session.
  const auto session = portal->seen().session;
  portal->press(session, "show-hide");
  ASSERT_TRUE(pump_bus_until([&] { return pressed.size() == 1; }));
  EXPECT_EQ(pressed.front(), "Ctrl+Alt+W");
  // The right session with a wrong id, then the right id with a wrong session: both parts must
  // match for a press to count.
  portal->press(session, "other");
  portal->press(session + "x", "show-hide");
  settle();
  EXPECT_EQ(pressed.size(), 1u);

  // Released: presses are dropped; the same shortcut again asks nothing new.
  shortcuts.release();
  portal->press(session, "show-hide");
  // Lets the dropped press arrive before the next bind; still queued, it could be counted as a
  // press of the renewed shortcut.
  settle();
  EXPECT_EQ(pressed.size(), 1u);
  ASSERT_TRUE(shortcuts.bind("Ctrl+Alt+W", accelerator("Ctrl+Alt+W")));
  portal->press(session, "show-hide");
  ASSERT_TRUE(pump_bus_until([&] { return pressed.size() == 2; }));
  // Still one session: binding the released shortcut again reused the existing one.
  EXPECT_EQ(portal->seen().sessions, 1);

  // Another shortcut: a new session asks for it. The user declines.
  portal->answer_binds_with(1);
  ASSERT_TRUE(shortcuts.bind("Super+F8", accelerator("Super+F8")));
  ASSERT_TRUE(pump_bus_until([&] { return logged("did not bind Super+F8 (the user declined)"); }));
  EXPECT_EQ(portal->seen().sessions, 2);
  // The refusal leaves nothing bound, not even the earlier Ctrl+Alt+W.
  EXPECT_EQ(shortcuts.bound(), "");

  // The portal quits mid-run, then comes back: the wanted shortcut is asked
  // for again and works.
  portal->answer_binds_with(0);
  ASSERT_TRUE(shortcuts.bind("Alt+W", accelerator("Alt+W")));
  ASSERT_TRUE(pump_bus_until([&] { return shortcuts.bound() == "Alt+W"; }));
  portal->stop();
  ASSERT_TRUE(pump_bus_until([&] { return logged("the desktop portal went away"); }));
  EXPECT_EQ(shortcuts.bound(), "");
  EXPECT_FALSE(shortcuts.available());

  // The test does not call bind() again: the shortcuts object has to notice the new portal and ask
  // for Alt+W itself.
  portal = std::make_unique<FakePortal>();
  ASSERT_TRUE(portal->start()) << portal->error();
  ASSERT_TRUE(pump_bus_until([&] { return shortcuts.bound() == "Alt+W"; }));
  // This portal's list starts empty, so the single entry is the repeated request.
  EXPECT_EQ(portal->seen().triggers, std::vector<std::string>{"ALT+w"});
  // The session path is read afresh because the new portal has recorded a session of its own.
  portal->press(portal->seen().session, "show-hide");
  ASSERT_TRUE(pump_bus_until([&] { return pressed.size() == 3; }));
  EXPECT_EQ(pressed.back(), "Alt+W");
}

}  // namespace
}  // namespace vb::framework
