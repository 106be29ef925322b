// The page API as pages use it: events both ways, the current window, the
// plugin APIs, and the page's own dialogs staying inert.

#include "e2e_fixture.h"
#include "platform/page_api.h"

namespace vb::e2e {
namespace {

using platform::PageSource;

// Runs page scripts in real views and checks both sides of each call: the value the script gets
// back, and the command and arguments the host's delegate recorded for it. Each test opens a view
// under its own label on one shared asset and waits for it to load before running script bodies
// through js(). Traffic towards the page goes through host_->eval with a built dispatch script,
// and a later js() call reads what that left in the page's globals. The last tests turn to scripts
// whose answer comes late, or not until the view closes.
class PageApiE2E : public E2E {
 protected:
  void SetUp() override {
    E2E::SetUp();
    // Has to be in place before a test opens its view, as each view here takes index.html as its
    // source.
    assets_["/index.html"] = "<!doctype html><p>api</p>";
  }
};

TEST_F(PageApiE2E, NativeEventsReachListeningPagesUntilTheyUnlisten) {
  ASSERT_TRUE(open(view_spec("events", PageSource::asset("index.html"))));
  ASSERT_TRUE(wait_loaded("events"));
  // One of the two ping handlers throws, so the dispatch below runs with a failing listener beside
  // the recording one. The pong list shows whether an event strays to handlers of another name.
  auto listened = js("events", R"JS(
    window.got = [];
    window.other = [];
    window.stop = await window.__VELLUM__.event.listen('ping', (e) => window.got.push(e));
    await window.__VELLUM__.event.listen('ping', () => { throw new Error('a bad handler'); });
    await window.__VELLUM__.event.listen('pong', (e) => window.other.push(e));
    return typeof window.stop;
  )JS");
  ASSERT_TRUE(listened) << listened.error().message;
  EXPECT_EQ(*listened, "function");
  const auto listens = delegate_.calls_of("plugin:event|listen");
  ASSERT_EQ(listens.size(), 3u);
  // The 1 given to the first handler comes back twice below: as the id in the event that handler
  // receives, and as the eventId its unlisten sends.
  EXPECT_EQ(listens[0].args, (nlohmann::json{{"event", "ping"}, {"handler", 1}}));

  // An event name and payload from a page are data, never code.
  const nlohmann::json payload = {{"n", 1}, {"text", "');alert('x"}};
  ASSERT_TRUE(host_->eval("events", platform::event_dispatch_script("ping", payload)));
  auto got = js("events", "return {got: window.got, other: window.other};");
  ASSERT_TRUE(got);
  // Pasted raw into a single-quoted argument, the payload's text would end the string and start a
  // call. Equality with the original payload shows it arrived unchanged.
  EXPECT_EQ((*got)["got"], nlohmann::json::array({{{"event", "ping"}, {"id", 1}, {"payload", payload}}}));
  EXPECT_EQ((*got)["other"], nlohmann::json::array());

  ASSERT_TRUE(js("events", "await window.stop(); return true;"));
  const auto unlistens = delegate_.calls_of("plugin:event|unlisten");
  ASSERT_EQ(unlistens.size(), 1u);
  EXPECT_EQ(unlistens[0].args, (nlohmann::json{{"event", "ping"}, {"eventId", 1}}));
  ASSERT_TRUE(host_->eval("events", platform::event_dispatch_script("ping", 2)));
  auto after = js("events", "return window.got.length;");
  ASSERT_TRUE(after);
  // Still the one entry from the first dispatch; the second, with payload 2, added nothing once
  // stop() had been awaited.
  EXPECT_EQ(*after, 1);

  ASSERT_TRUE(js("events", "await window.__VELLUM__.event.emit('hello', {x: 1}); return true;"));
  const auto emits = delegate_.calls_of("plugin:event|emit");
  ASSERT_EQ(emits.size(), 1u);
  EXPECT_EQ(emits[0].args, (nlohmann::json{{"event", "hello"}, {"payload", {{"x", 1}}}}));
}

TEST_F(PageApiE2E, CurrentWindowAndPluginApisCallTheirCommands) {
  ASSERT_TRUE(open(view_spec("apiwin", PageSource::asset("index.html"))));
  ASSERT_TRUE(wait_loaded("apiwin"));
  // Each call is awaited before the next, so the delegate records them in the order written and
  // the list below can be compared in order. The script must also live on after close(), or the
  // later calls and the labels would never come.
  auto r = js("apiwin", R"JS(
    const v = window.__VELLUM__;
    const w = v.window.getCurrentWindow();
    await w.minimize(); await w.toggleMaximize(); await w.isMaximized(); await w.close();
    await w.setSize({width: 300, height: 200}); await w.center(); await w.startDragging();
    await w.setTitle('T');
    await w.onResized(() => {});
    await v.notification.isPermissionGranted(); await v.notification.requestPermission();
    await v.notification.sendNotification({title: 'a', body: 'b'});
    await v.autostart.enable(); await v.autostart.disable(); await v.autostart.isEnabled();
    await v.globalShortcut.register('Alt+W'); await v.globalShortcut.isRegistered('Alt+W');
    await v.globalShortcut.unregister('Alt+W');
    await v.windowState.saveWindowState(); await v.windowState.restoreStateCurrent();
    return {label: w.label, webview: v.webview.getCurrentWebview().label};
  )JS");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, (nlohmann::json{{"label", "apiwin"}, {"webview", "apiwin"}}));
  std::vector<std::string> commands;
  // Takes in whatever was recorded, not just the expected names, so an extra command fails the
  // comparison as a missing one does.
  for (const auto& c : delegate_.calls) commands.push_back(c.command);
  const std::vector<std::string> expected = {
      "plugin:window|minimize", "plugin:window|toggle_maximize", "plugin:window|is_maximized",
      "plugin:window|close", "plugin:window|set_size", "plugin:window|center", "plugin:window|start_dragging",
      "plugin:window|set_title", "plugin:event|listen", "plugin:notification|is_permission_granted",
      "plugin:notification|request_permission", "plugin:notification|notify", "plugin:autostart|enable",
      "plugin:autostart|disable", "plugin:autostart|is_enabled", "plugin:global-shortcut|register",
      "plugin:global-shortcut|is_registered", "plugin:global-shortcut|unregister",
      "plugin:window-state|save_window_state", "plugin:window-state|restore_state"};
  EXPECT_EQ(commands, expected);
  EXPECT_EQ(delegate_.calls_of("plugin:window|set_size")[0].args, (nlohmann::json{{"width", 300}, {"height", 200}}));
  // onResized has no command of its own: it is a plain listen on this event name.
  EXPECT_EQ(delegate_.calls_of("plugin:event|listen")[0].args["event"], "vellum://resize");
  // The notification's fields travel nested under "options", while the size above goes as bare
  // width and height.
  EXPECT_EQ(delegate_.calls_of("plugin:notification|notify")[0].args,
            (nlohmann::json{{"options", {{"title", "a"}, {"body", "b"}}}}));
}

TEST_F(PageApiE2E, AlertConfirmAndPromptAreInert) {
  ASSERT_TRUE(open(view_spec("dialogs", PageSource::asset("index.html"))));
  ASSERT_TRUE(wait_loaded("dialogs"));
  // A dialog shown would hold the script until someone answered it: the
  // answer coming back at all says none was shown.
  auto r = js("dialogs", R"JS(
    alert('hello');
    const c = confirm('sure?');
    const p = prompt('name?', 'default');
    return {confirm: c, prompt: p};
  )JS");
  ASSERT_TRUE(r) << r.error().message;
  // These are the answers of a dismissed dialog: prompt gives null, not the 'default' it was
  // offered.
  EXPECT_EQ(*r, (nlohmann::json{{"confirm", false}, {"prompt", nullptr}}));
}

TEST_F(PageApiE2E, TheEngineOpensNoWindowOfItsOwn) {
  std::vector<platform::NewWindowRequest> asked;
  auto desc = view_spec("popups", PageSource::asset("index.html"));
  // Set before open(), which takes the description by move. Denying is what makes window.open
  // return null in the page.
  desc.handlers.on_new_window = [&](const platform::NewWindowRequest& r) {
    asked.push_back(r);
    return platform::NewWindowAnswer::deny();
  };
  ASSERT_TRUE(open(std::move(desc)));
  ASSERT_TRUE(wait_loaded("popups"));
  auto r = js("popups", "return window.open('https://127.0.0.1:9/new', 'named') === null;");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, true);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].url, "https://127.0.0.1:9/new");
  EXPECT_EQ(host_->window_labels(), std::vector<std::string>{"popups"});
}

TEST_F(PageApiE2E, ScriptResultsAreHandedBackOnceEvenWhenTheViewCloses) {
  ASSERT_TRUE(open(view_spec("closing", PageSource::asset("index.html"))));
  ASSERT_TRUE(wait_loaded("closing"));
  auto thrown = js("closing", "throw new Error('page failure');");
  ASSERT_FALSE(thrown);
  EXPECT_NE(thrown.error().message.find("page failure"), std::string::npos) << thrown.error().message;
  // JSON has no undefined, so it arrives as null; the "?" keeps a failed call from passing for
  // that null.
  EXPECT_EQ(js("closing", "return undefined;").value_or("?"), nullptr);

  // Shared with the callback, so the count stays valid however late an answer comes.
  auto answers = std::make_shared<int>(0);
  ASSERT_TRUE(host_->eval_with_result("closing", "return await new Promise(() => {});",
                                      [answers](Result<nlohmann::json> r) {
                                        ++*answers;
                                        EXPECT_FALSE(r);
                                      }));
  // The promise never settles, so only closing the window can bring the answer, and it has to be
  // an error.
  ASSERT_TRUE(host_->destroy_window("closing"));
  EXPECT_TRUE(wait([&] { return *answers > 0; }, 10s));
  // The condition is never true: this just gives a second answer 200 ms to turn up before the
  // count is checked.
  wait([] { return false; }, 200ms);
  EXPECT_EQ(*answers, 1);
  // With the window gone, the refusal is the call's own return value.
  EXPECT_FALSE(host_->eval_with_result("closing", "return 1;", [](Result<nlohmann::json>) {}));
}

// js() gives up on a script that answers after its time-out; the answer
// still comes, into whatever the waiting call left behind. The next call
// waits in the same place on the stack, so an answer written there would be
// taken for its own; the view closing at the end answers what is still
// pending.
TEST_F(PageApiE2E, AnAnswerAfterTheTimeOutChangesNothing) {
  ASSERT_TRUE(open(view_spec("late", PageSource::asset("index.html"))));
  ASSERT_TRUE(wait_loaded("late"));
  for (int round = 0; round < 3; ++round) {
    auto gave_up = js("late", "await new Promise((r) => setTimeout(r, 200)); return 'late';", 20ms);
    ASSERT_FALSE(gave_up) << round;
    EXPECT_EQ(gave_up.error().code, Errc::timeout) << round;
    // The first script answers about 200 ms after its start, some 180 ms after js() gave up on it,
    // while this one is still waiting out its 600 ms. Were that answer taken for this call's, the
    // value would be 'late'.
    auto next = js("late", "await new Promise((r) => setTimeout(r, 600)); return 'next';");
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_EQ(*next, "next") << round;
  }
  auto pending = js("late", "return await new Promise(() => {});", 20ms);
  ASSERT_FALSE(pending);
  EXPECT_EQ(pending.error().code, Errc::timeout);
}

}  // namespace
}  // namespace vb::e2e
