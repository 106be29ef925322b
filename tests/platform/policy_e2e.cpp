// The program's own command routing and access policy behind real pages:
// local pages of the shell, an account page of the messaging origin, and a
// cross-origin frame inside it.

#include <fstream>

#include "commands/dispatcher.h"
#include "context/app_context.h"
#include "e2e_fixture.h"
#include "framework/router.h"
#include "lib/app.h"

namespace vb::e2e {
namespace {

using platform::PageSource;

// Hands the platform's calls to the program's router, as the program does.
class RouterDelegate : public TestDelegate {
 public:
  Router* router = nullptr;
  std::optional<std::string> admit_invoke(std::string_view command, const platform::Caller& caller,
                                          std::size_t args_bytes) override {
    static_cast<void>(TestDelegate::admit_invoke(command, caller, args_bytes));
    return router->admit(command, caller, args_bytes);
  }
  void on_invoke(platform::InvokeRequest request, platform::Responder responder) override {
    calls.push_back(request);
    router->on_invoke(std::move(request), std::move(responder));
  }
  void on_webview_reset(const std::string& label) override { router->on_webview_reset(label); }
  void on_window_event(const std::string& label, const platform::WindowEvent& event) override {
    router->on_window_event(label, event);
  }
};

class PolicyE2E : public E2E {
 protected:
  void SetUp() override {
    E2E::SetUp();
    if (HasFatalFailure()) return;
    frame_server_ = std::make_unique<PageServer>("127.0.0.2", &*cert_);
    messaging_ = std::make_unique<PageServer>("127.0.0.1", &*cert_);
    ASSERT_TRUE(frame_server_->running() && messaging_->running());
    frame_server_->add("/frame.html", "<!doctype html><script>"
                                      "window.__VELLUM__.core.invoke('dlog', {msg: 'from a frame'}).then("
                                      "  () => parent.postMessage('resolved', '*'),"
                                      "  (e) => parent.postMessage(e.message, '*'));"
                                      "</script>");
    messaging_->add("/", "<!doctype html><script>"
                         "window.addEventListener('message', (e) => { window.frameResult = e.data; });"
                         "</script><iframe src='" +
                             frame_server_->url("/frame.html") + "'></iframe>");
    assets_["/tabs.html"] = "<!doctype html><p>tabs</p>";

    // The messaging origin comes from a service file, as a user behind a
    // mirror would give it.
    const auto services_file = tmp_.path() / "services.json";
    {
      std::ofstream out(services_file);
      out << nlohmann::json{{"messaging_origin", messaging_->origin()},
                            {"messaging_tls_certificate", cert_->cert.string()}}
                 .dump();
    }
    auto services = config::load_service_config(&services_file);
    ASSERT_TRUE(services) << services.error().message;
    context_ = context::build_app_context(*services);
    AppOptions options;
    options.data_dir = tmp_.path() / "appdata";
    options.args = {"vellumbrook"};
    options.services = *services;
    app_ = std::make_unique<App>(*host_, context_, std::move(options));
    router_ = std::make_unique<Router>(*host_, *context_, [this](platform::InvokeRequest& req,
                                                                 platform::Responder& resp) {
      return commands::invoke_handler(*app_, req, resp);
    });
    delegate_.router = router_.get();
    host_->set_delegate(&delegate_);
  }
  void TearDown() override {
    E2E::TearDown();
    router_.reset();
    app_.reset();
  }

  Status child(const std::string& label, PageSource page, platform::LogicalPosition pos, platform::LogicalSize size) {
    auto desc = view_spec(label, std::move(page));
    desc.position = pos;
    desc.size = size;
    desc.handlers.on_page_load = [this, label](platform::PageLoadEvent e, const std::string&) {
      if (e == platform::PageLoadEvent::finished) ++loads_[label];
    };
    return host_->add_child_webview("shell", std::move(desc));
  }

  // The error text of a call, or "resolved: <value>".
  std::string outcome(const std::string& label, const std::string& cmd, const std::string& args = "{}") {
    auto r = js(label, "try { const v = await window.__VELLUM__.core.invoke('" + cmd + "', " + args +
                           "); return 'resolved: ' + JSON.stringify(v); } catch (e) { return e.message; }");
    return r ? r->get<std::string>() : "script failed: " + r.error().message;
  }

  std::unique_ptr<PageServer> frame_server_;
  std::unique_ptr<PageServer> messaging_;
  std::shared_ptr<const context::AppContext> context_;
  std::unique_ptr<App> app_;
  std::unique_ptr<Router> router_;
  RouterDelegate delegate_;
};

TEST_F(PolicyE2E, CallsAreAllowedRefusedOrUnknownByCallerAndOrigin) {
  platform::WindowSpec shell;
  shell.label = "shell";
  shell.inner_size = {900, 700};
  ASSERT_TRUE(host_->create_window(std::move(shell)));
  ASSERT_TRUE(child("tabs", PageSource::asset("tabs.html"), {0, 0}, {900, 68}));
  ASSERT_TRUE(child("wa-acct-1", PageSource::url(messaging_->url("/")), {0, 68}, {900, 632}));
  ASSERT_TRUE(wait_loaded("tabs") && wait_loaded("wa-acct-1"));

  // The account page of the messaging origin.
  EXPECT_EQ(outcome("wa-acct-1", "dlog", "{msg: 'hello'}"), "resolved: null");
  EXPECT_EQ(outcome("wa-acct-1", "get_settings"), "Command get_settings not allowed by ACL");
  EXPECT_EQ(outcome("wa-acct-1", "no_such_command"), "Command no_such_command not found");
  EXPECT_EQ(outcome("wa-acct-1", "plugin:window|close"), "Command plugin:window|close not allowed by ACL");

  // Its cross-origin frame passes for nothing.
  ASSERT_TRUE(wait([&] {
    auto r = js("wa-acct-1", "return window.frameResult || null;");
    return r && !r->is_null();
  }));
  EXPECT_EQ(js("wa-acct-1", "return window.frameResult;").value_or(""), "Command dlog not allowed by ACL");
  bool frame_seen = false;
  for (const auto& c : delegate_.judged)
    frame_seen |= c.command == "dlog" && c.caller.frame_url == frame_server_->url("/frame.html");
  EXPECT_TRUE(frame_seen);

  // The local tab bar of the shell.
  EXPECT_EQ(outcome("tabs", "plugin:window|is_maximized"), "resolved: false");
  EXPECT_EQ(outcome("tabs", "dlog", "{msg: 'x'}"), "Command dlog not allowed by ACL");
  EXPECT_EQ(outcome("tabs", "plugin:nope|x"), "plugin nope not found");
}

// A call is judged before its arguments are read: a command the page may
// not call is refused however deep its arguments nest, and one it may call
// is refused when they are larger than the command takes (by the page's own
// process, before they cross). Answered with errors, they hold nothing up:
// another page and the caller itself still answer.
TEST_F(PolicyE2E, OversizedAndRefusedCallsAreAnsweredUnreadAndOtherPagesStillAnswer) {
  platform::WindowSpec shell;
  shell.label = "shell";
  shell.inner_size = {900, 700};
  ASSERT_TRUE(host_->create_window(std::move(shell)));
  ASSERT_TRUE(child("tabs", PageSource::asset("tabs.html"), {0, 0}, {900, 68}));
  ASSERT_TRUE(child("wa-acct-1", PageSource::url(messaging_->url("/")), {0, 68}, {900, 632}));
  ASSERT_TRUE(wait_loaded("tabs") && wait_loaded("wa-acct-1"));

  // Too deep to read, but never read: the refusal is the policy's.
  const std::string deep = "{a: JSON.parse('['.repeat(100) + ']'.repeat(100))}";
  EXPECT_EQ(outcome("wa-acct-1", "get_settings", deep), "Command get_settings not allowed by ACL");
  EXPECT_EQ(outcome("wa-acct-1", "dlog", deep), "arguments nest deeper than 64");

  // Oversized calls to a command the page may call and to one it may not,
  // many at once, the notification batch of thousands of entries among them,
  // and calls of a size that crosses to a command it may not call.
  ASSERT_TRUE(js("wa-acct-1", R"JS(
    const invoke = window.__VELLUM__.core.invoke;
    const calls = [];
    for (let i = 0; i < 3; i++) {
      calls.push(invoke('ai_proxy', {path: 'api/proxy/audio/transcribe', body: {audio: 'A'.repeat(8 * 1024 * 1024)}}));
      calls.push(invoke('get_settings', {pad: 'x'.repeat(8 * 1024 * 1024)}));
      calls.push(invoke('get_settings', {pad: 'x'.repeat(60000)}));
      calls.push(invoke('dlog', {msg: 'x'.repeat(70000)}));
      calls.push(invoke('plugin:notification|batch', {notifications: new Array(20000).fill({title: 'F'})}));
    }
    window.flood = Promise.all(calls.map((c) => c.then(() => 'resolved', (e) => e.message)));
    return true;
  )JS"));
  EXPECT_EQ(outcome("tabs", "plugin:window|is_maximized"), "resolved: false");
  auto refusals = js("wa-acct-1", "return [...new Set(await window.flood)].sort();");
  ASSERT_TRUE(refusals) << refusals.error().message;
  EXPECT_EQ(*refusals, nlohmann::json::parse(R"([
    "Command get_settings not allowed by ACL",
    "the arguments of ai_proxy exceed its 8388608 bytes",
    "the arguments of dlog exceed its 65536 bytes",
    "the arguments of get_settings exceed its 65536 bytes",
    "the arguments of plugin:notification|batch exceed its 65536 bytes"])"));
  EXPECT_EQ(outcome("wa-acct-1", "dlog", "{msg: 'after'}"), "resolved: null");
  EXPECT_EQ(outcome("tabs", "plugin:window|is_maximized"), "resolved: false");
  for (const auto& c : delegate_.calls) EXPECT_NE(c.command, "get_settings");
}

// A script keeps the page API of a frame of its own origin, moves that frame
// to the messaging page and calls through the kept reference: the call is
// the old document's, and is judged as such.
constexpr const char* kKeptBridgeAttack = R"JS(
  async function attack(target, command) {
    const f = document.createElement('iframe');
    f.src = '/blank.html';
    await new Promise((r) => { f.onload = r; document.body.appendChild(f); });
    const kept = f.contentWindow.__VELLUM__.core;
    await new Promise((r) => { f.onload = r; f.src = target; setTimeout(r, 3000); });
    try {
      return 'resolved: ' + JSON.stringify(await kept.invoke(command, {msg: 'kept'}));
    } catch (e) {
      return e.message;
    }
  }
)JS";

TEST_F(PolicyE2E, AKeptPageApiSpeaksOnlyForItsOwnDocument) {
  messaging_->add("/blank.html", "<!doctype html><p>blank</p>");
  frame_server_->add("/blank.html", "<!doctype html><p>blank</p>");
  // A cross-origin frame inside the messaging page goes for the page's own
  // commands.
  frame_server_->add("/attack.html", std::string("<!doctype html><script>") + kKeptBridgeAttack +
                                          "addEventListener('load', () => attack('" + messaging_->url("/blank.html") +
                                          "', 'dlog').then((r) => parent.postMessage(r, '*'),"
                                          "(e) => parent.postMessage('attack failed: ' + e.message, '*')));"
                                          "</script>");
  messaging_->add("/host.html", "<!doctype html><script>"
                                "window.addEventListener('message', (e) => { window.frameResult = e.data; });"
                                "</script><iframe src='" +
                                    frame_server_->url("/attack.html") + "'></iframe>");
  platform::WindowSpec shell;
  shell.label = "shell";
  shell.inner_size = {900, 700};
  ASSERT_TRUE(host_->create_window(std::move(shell)));
  ASSERT_TRUE(child("wa-acct-1", PageSource::url(messaging_->url("/host.html")), {0, 68}, {900, 632}));
  ASSERT_TRUE(wait_loaded("wa-acct-1"));
  ASSERT_TRUE(wait([&] {
    auto r = js("wa-acct-1", "return window.frameResult || null;");
    return r && !r->is_null();
  }));
  EXPECT_EQ(js("wa-acct-1", "return window.frameResult;").value_or(""), "Command dlog not allowed by ACL");

  // The messaging page goes for the rights of the shell's local pages.
  ASSERT_TRUE(js("wa-acct-1", kKeptBridgeAttack + std::string("window.local = attack('vellum://localhost/tabs.html', "
                                                              "'plugin:window|is_maximized'); return true;")));
  auto local = js("wa-acct-1", "return await window.local;", 30s);
  ASSERT_TRUE(local) << local.error().message;
  EXPECT_EQ(*local, "Command plugin:window|is_maximized not allowed by ACL");
  // The page's own calls still pass.
  EXPECT_EQ(outcome("wa-acct-1", "dlog", "{msg: 'own'}"), "resolved: null");
}

// Local pages stay out of remote pages' frames and navigations, and documents
// of opaque origin get nothing, even at the messaging page's address.
TEST_F(PolicyE2E, RemotePagesCannotReachLocalPagesAndOpaqueDocumentsGetNoGrants) {
  assets_["/probe.html"] = "<!doctype html><script>parent.postMessage('local page loaded', '*');</script>";
  messaging_->add("/call.html", "<!doctype html><script>"
                                "window.__VELLUM__.core.invoke('dlog', {msg: 'sandboxed'}).then("
                                "  () => parent.postMessage('resolved', '*'),"
                                "  (e) => parent.postMessage(e.message, '*'));"
                                "</script>");
  messaging_->add("/plain.html", "<!doctype html><script>"
                                 "window.got = [];"
                                 "window.addEventListener('message', (e) => window.got.push(e.data));"
                                 "</script>");
  platform::WindowSpec shell;
  shell.label = "shell";
  shell.inner_size = {900, 700};
  ASSERT_TRUE(host_->create_window(std::move(shell)));
  ASSERT_TRUE(child("wa-acct-1", PageSource::url(messaging_->url("/plain.html")), {0, 68}, {900, 632}));
  ASSERT_TRUE(wait_loaded("wa-acct-1"));

  ASSERT_TRUE(js("wa-acct-1", R"JS(
    for (const [src, sandbox] of [['vellum://localhost/probe.html', null], ['/call.html', 'allow-scripts']]) {
      const f = document.createElement('iframe');
      if (sandbox) f.setAttribute('sandbox', sandbox);
      f.src = src;
      document.body.appendChild(f);
    }
    return true;
  )JS"));
  ASSERT_TRUE(wait([&] {
    auto r = js("wa-acct-1", "return window.got.length;");
    return r && *r == 1;
  }));
  // Room for the local frame's message, were it loaded.
  static_cast<void>(wait([] { return false; }, 1500ms));
  EXPECT_EQ(js("wa-acct-1", "return window.got;").value_or(nullptr),
            nlohmann::json::array({"Command dlog not allowed by ACL"}));

  // Nor can the page take its own view there.
  const std::string before = host_->webview_url("wa-acct-1").value_or("");
  ASSERT_TRUE(js("wa-acct-1", "location.href = 'vellum://localhost/probe.html'; return true;"));
  static_cast<void>(wait([] { return false; }, 1500ms));
  EXPECT_EQ(host_->webview_url("wa-acct-1").value_or(""), before);
  EXPECT_EQ(outcome("wa-acct-1", "dlog", "{msg: 'still here'}"), "resolved: null");
  EXPECT_FALSE(host_->navigate_webview("wa-acct-1", PageSource::asset("probe.html")));
}

TEST_F(PolicyE2E, TheShellsPagesHearItsResizes) {
  platform::WindowSpec shell;
  shell.label = "shell";
  shell.inner_size = {900, 700};
  ASSERT_TRUE(host_->create_window(std::move(shell)));
  ASSERT_TRUE(child("tabs", PageSource::asset("tabs.html"), {0, 0}, {900, 68}));
  ASSERT_TRUE(wait_loaded("tabs"));
  ASSERT_TRUE(js("tabs", "window.sizes = []; await window.__VELLUM__.window.getCurrentWindow()"
                         ".onResized((e) => window.sizes.push(e.payload)); return true;"));
  ASSERT_TRUE(host_->set_window_size("shell", {1000, 720}));
  ASSERT_TRUE(wait([&] {
    auto r = js("tabs", "return window.sizes;");
    return r && r->is_array() && !r->empty() && r->back() == nlohmann::json({{"width", 1000}, {"height", 720}});
  })) << js("tabs", "return window.sizes;").value_or("?").dump();
}

}  // namespace
}  // namespace vb::e2e
