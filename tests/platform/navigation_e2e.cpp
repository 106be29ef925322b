// Account web views with the program's navigation, new-window and download
// handlers in the real engine: outside links go to the browser launcher,
// popups open in the opening account's data store, downloads land under a
// free name in the Downloads folder (or, without one, privately in the
// program's own folder).

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "accounts/accounts_file.h"
#include "commands/dispatcher.h"
#include "context/app_context.h"
#include "core/embedded_text.h"
#include "e2e_fixture.h"
#include "fakes/fake_credential_store.h"
#include "fakes/recording_launcher.h"
#include "lib/app.h"
#include "windows/account_web.h"
#include "windows/downloads.h"
#include "windows/messaging_hosts.h"
#include "windows/navigation.h"
#include "x_window.h"

namespace vb::e2e {
namespace {

using platform::PageSource;
using testing::read_file;
using testing::write_file;

// Runs the program's navigation handlers on two accounts: "default", which has no store of its own
// in the accounts file, and "acct-2", which has one. Tests open the views they need and judge the
// outcome by what the page server, the launcher and the window host saw.
class NavigationE2E : public E2E {
 protected:
  void SetUp() override {
    E2E::SetUp();
    // A fatal assertion in the base's SetUp only returns from that function, so this check keeps
    // the lines below from using a certificate or host that was never made.
    if (HasFatalFailure()) return;
    // Serving over TLS gives the pages an https origin, which the Secure cookies set by the tests
    // call for.
    server_ = std::make_unique<PageServer>("127.0.0.1", &*cert_);
    ASSERT_TRUE(server_->running());
    server_->add("/", "<!doctype html><p>chats</p><a id='out' href='https://external.example/path?q=1'>web</a>");
    server_->add("/popup.html", "<!doctype html><p>popup</p>");

    config::ServiceConfig services;
    services.messaging_origin = server_->origin();
    services.messaging_main_domain = "localhost";  // call windows: call.localhost
    context_ = context::build_app_context(services);
    AppOptions options;
    options.data_dir = tmp_.path() / "appdata";
    options.args = {"vellumbrook"};
    options.services = services;
    options.secrets = std::make_shared<testing::FakeCredentialStore>();
    app_ = std::make_unique<App>(*host_, context_, std::move(options));

    // The store id is stored as an array of sixteen byte values, here all 0x22, while the default
    // account's is null. The file is written after the App exists because app_ supplies the
    // folder.
    nlohmann::json acct2 = {{"id", "acct-2"}, {"name", "Two"}, {"order", 1}, {"store_uuid", nlohmann::json::array()}};
    for (int i = 0; i < 16; ++i) acct2["store_uuid"].push_back(0x22);
    write_file(app_->data_dir() / accounts::kAccountsFileName,
               nlohmann::json{{"accounts",
                               {{{"id", "default"}, {"name", "One"}, {"order", 0}, {"store_uuid", nullptr}}, acct2}}}
                   .dump());
  }

  void TearDown() override {
    E2E::TearDown();
    // The App goes last: the view handlers were given a reference to it, and the base's teardown
    // runs while it is still there.
    app_.reset();
  }

  // Reads the accounts file anew on each call, so the result follows the file. An unknown id marks
  // the test failed but returns an empty profile, since a function with a return value cannot use
  // a fatal assertion.
  windows::AccountWebProfile profile(const std::string& id) {
    for (const auto& a : accounts::load_accounts(*app_).accounts)
      if (a.id == id) return windows::account_web_profile(*app_, a);
    ADD_FAILURE() << "no account " << id;
    return {};
  }

  // The account's web view as the program builds it: its profile and the
  // program's handlers (finished downloads are also recorded here).
  Status open_account(const std::string& id) {
    const auto p = profile(id);
    auto desc = view_spec(windows::account_label(id), PageSource::url(server_->url("/")));
    desc.user_agent = p.user_agent;
    desc.data_store_id = p.data_store_id;
    desc.additional_browser_args = p.browser_args;
    // The program's handlers must be attached before the next statement, which takes the download
    // handler out of them and wraps it. In the other order the recording wrapper would be replaced
    // or would have nothing to call.
    windows::attach_navigation_handlers(*app_, id, desc.handlers);
    desc.handlers.on_download_finished = [this, program = desc.handlers.on_download_finished](
                                             const platform::DownloadPlan& plan,
                                             platform::DownloadOutcome outcome) {
      // Keeps the path and whether the outcome was saved, then passes both on, so the program's
      // own work after a download still happens.
      finished_.emplace_back(plan.path, outcome == platform::DownloadOutcome::saved);
      program(plan, outcome);
    };
    return open(std::move(desc));
  }

  // Declaration order matters: home_env_ reads home_'s path when it is constructed. Both are set
  // up before SetUp runs, so the App is built with HOME already pointing at the temporary folder.
  testing::TempDir home_;
  testing::ScopedEnv home_env_{"HOME", home_.path().string()};
  testing::ScopedEnv config_env_{"XDG_CONFIG_HOME", std::nullopt};
  testing::RecordingLauncher launcher_;
  std::unique_ptr<PageServer> server_;
  std::shared_ptr<const context::AppContext> context_;
  std::unique_ptr<App> app_;
  // One entry for each finished download, in order: its path, and true if it was saved.
  std::vector<std::pair<std::string, bool>> finished_;
};

// Outside links go to the browser as the user opens them: the user's click
// on a link does, the page's own click or a loop of location changes do not.
TEST_F(NavigationE2E, OutsideLinksGoToTheBrowserOnTheUsersClickAndThePageStays) {
  ASSERT_TRUE(open_account("acct-2"));
  ASSERT_TRUE(wait_loaded("wa-acct-2"));
  ASSERT_TRUE(js("wa-acct-2", "document.getElementById('out').click(); window.__moves = 0;"
                              "const t = setInterval(() => { location.href = 'http://external.example/two';"
                              " if (++window.__moves === 200) clearInterval(t); }, 0); return true;"));
  // A script that fails counts as 0 moves, so it just keeps the wait going. Reaching 200 shows
  // that the page itself survived its attempts to leave, since a new document would have lost the
  // counter.
  ASSERT_TRUE(wait([&] { return js("wa-acct-2", "return window.__moves;").value_or(0) == 200; }, 20s));
  // One scripted click and 200 location changes have been made by now, and none of them may have
  // started the browser.
  EXPECT_EQ(launcher_.starts().size(), 0u);

  // The user's own click on the link, as display input.
  const auto centre = js("wa-acct-2", "const r = document.getElementById('out').getBoundingClientRect();"
                                      "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];");
  // The script gives two numbers, the link's centre in viewport coordinates. They are passed on
  // below as window coordinates, so the page has to begin at the window's top left corner.
  ASSERT_TRUE(centre && centre->is_array()) << (centre ? centre->dump() : centre.error().message);
  XWindows x;
  ASSERT_TRUE(x.open());
  // The window is looked up by this process's id and by its title, which here is the same as the
  // view's label.
  const auto window = x.shown(::getpid(), [](const std::string& title) { return title == "wa-acct-2"; });
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(x.click(window, (*centre)[0].get<int>(), (*centre)[1].get<int>()));
  ASSERT_TRUE(wait([&] { return launcher_.starts().size() >= 1; }, 20s));
  // The launcher gets the address as its single argument, with the query string intact.
  EXPECT_EQ(launcher_.starts()[0], std::vector<std::string>{"https://external.example/path?q=1"});

  // A file: URL goes nowhere; a window for an outside page is refused.
  ASSERT_TRUE(js("wa-acct-2", "location.href = 'file:///etc/hostname'; return true;"));
  EXPECT_EQ(js("wa-acct-2", "return window.open('https://external.example/three') === null;").value_or("?"), true);
  // The condition never holds, so this is a fixed pause of 500 ms. A late navigation, launch or
  // window gets time to show before the checks below that nothing happened.
  wait([] { return false; }, 500ms);
  EXPECT_EQ(host_->webview_url("wa-acct-2").value_or(""), server_->url("/"));
  // Still the first load: neither the 200 location changes nor the file: address replaced the
  // document. The launch count below likewise stays at the one made by the user's click.
  EXPECT_EQ(loads_["wa-acct-2"], 1);
  EXPECT_EQ(launcher_.starts().size(), 1u);
  EXPECT_EQ(host_->window_labels(), std::vector<std::string>{"wa-acct-2"});
}

TEST_F(NavigationE2E, ThePopupOpensInTheOpeningAccountsDataStore) {
  ASSERT_TRUE(open_account("default"));
  ASSERT_TRUE(open_account("acct-2"));
  ASSERT_TRUE(wait_loaded("wa-default") && wait_loaded("wa-acct-2"));
  // Both accounts set the same cookie name for the same host with different values, so the cookie
  // in a popup's request tells which data store the popup uses.
  ASSERT_TRUE(js("wa-default", "document.cookie = 'who=default; Secure; SameSite=Lax; Max-Age=600'; return true;"));
  ASSERT_TRUE(js("wa-acct-2", "document.cookie = 'who=acct2; Secure; SameSite=Lax; Max-Age=600'; return true;"));

  // Waits for a request and returns the first one for that path, or nullopt if none comes. As
  // later requests for the same path are not looked at, each popup in this test needs a path of
  // its own.
  const auto popup_request = [&](const std::string& path) -> std::optional<SeenRequest> {
    if (!wait([&] { return !server_->requests_for(path).empty(); })) return std::nullopt;
    return server_->requests_for(path).front();
  };

  // The page gets no window reference; the popup comes up afterwards. Each
  // window opens on a click of the user's.
  ASSERT_TRUE(user_click("wa-acct-2", "window.__opened = window.open('" + server_->url("/popup.html") + "')"));
  EXPECT_EQ(js("wa-acct-2", "return window.__opened === null;").value_or("?"), true);
  auto seen = popup_request("/popup.html");
  ASSERT_TRUE(seen);
  // The page's script got null for the window, so the evidence comes from the server: the popup's
  // request carries the opener's cookie and user agent.
  EXPECT_EQ(seen->cookie, "who=acct2");
  EXPECT_EQ(seen->user_agent, profile("acct-2").user_agent);
  EXPECT_TRUE(host_->has_window("wa-content"));

  // The other account's request does not reuse the first one's popup.
  server_->add("/popup2.html", "<!doctype html><p>popup two</p>");
  // The content popup of acct-2 has not been closed at this point. Had this request been loaded
  // there, the server would see who=acct2 instead of who=default.
  ASSERT_TRUE(user_click("wa-default", "window.__opened = window.open('" + server_->url("/popup2.html") + "')"));
  EXPECT_EQ(js("wa-default", "return window.__opened === null;").value_or("?"), true);
  seen = popup_request("/popup2.html");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->cookie, "who=default");
  EXPECT_EQ(seen->user_agent, profile("default").user_agent);
}

// The popup runs on its account's data store: removing the account closes
// it first, and the store's folder goes.
TEST_F(NavigationE2E, RemovingAnAccountWithItsPopupOpenClosesItAndDeletesItsWebsiteData) {
  ASSERT_TRUE(open_account("default"));
  ASSERT_TRUE(open_account("acct-2"));
  ASSERT_TRUE(wait_loaded("wa-acct-2"));
  ASSERT_TRUE(js("wa-acct-2", "document.cookie = 'who=acct2; Secure; SameSite=Lax; Max-Age=600'; return true;"));
  ASSERT_TRUE(user_click("wa-acct-2", "window.__opened = window.open('" + server_->url("/popup.html") + "')"));
  EXPECT_EQ(js("wa-acct-2", "return window.__opened === null;").value_or("?"), true);
  ASSERT_TRUE(wait([&] { return !server_->requests_for("/popup.html").empty(); }));
  ASSERT_TRUE(host_->has_window("wa-content"));
  // The path is worked out now because profile() finds the account only while it is still in the
  // accounts file.
  const auto folder = app_->data_dir() / "webkit" / *profile("acct-2").data_store_id;
  // The folder has to be seen on disk first, or its absence at the end would prove nothing.
  ASSERT_TRUE(wait([&] { return std::filesystem::exists(folder); }));

  // Two layers tell two failures apart: an empty optional means no answer was given, and a Result
  // without a value means the command answered with an error.
  std::optional<Result<platform::Reply>> answer;
  platform::Responder resp([&](Result<platform::Reply> r) { answer = std::move(r); });
  platform::InvokeRequest req{"remove_account", {{"id", "acct-2"}}, {"settings", "settings", "app://localhost/"}};
  ASSERT_TRUE(commands::invoke_handler(*app_, req, resp));
  // There is no wait here, so the command has to answer before invoke_handler returns. The popup
  // and the account's view must be gone by then too, while the folder's deletion is given time.
  ASSERT_TRUE(answer && *answer) << (answer ? answer->error().message : "no answer");
  EXPECT_FALSE(host_->has_window("wa-content"));
  EXPECT_FALSE(host_->has_webview("wa-acct-2"));
  EXPECT_TRUE(wait([&] { return !std::filesystem::exists(folder); })) << folder;
}

TEST_F(NavigationE2E, ACallWindowIsHandedToThePageThatOpenedIt) {
  ASSERT_TRUE(open_account("acct-2"));
  ASSERT_TRUE(wait_loaded("wa-acct-2"));
  // Without a click of the user's the page gets no window.
  EXPECT_EQ(js("wa-acct-2", "return window.open('https://call.localhost/voice/0') === null;").value_or("?"), true);
  // The refused call must not use up a number either: the call opened by a click below is expected
  // to be wa-call-0.
  EXPECT_FALSE(host_->has_window("wa-call-0"));
  ASSERT_TRUE(user_click("wa-acct-2", "window.callWindow = window.open('https://call.localhost/voice/1')"));
  // Unlike the content popup, whose opener gets null, a call window gives the page a reference
  // that it can go on using.
  auto r = js("wa-acct-2", "return window.callWindow !== null;");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, true);
  ASSERT_TRUE(host_->has_window("wa-call-0"));
  EXPECT_EQ(host_->window_always_on_top("wa-call-0").value_or(false), true);
  // The address has no port, while the test's server listens on an ephemeral one, so the window's
  // URL is checked and not a request. It is waited for because the window can exist before it has
  // the address.
  EXPECT_TRUE(wait([&] { return host_->webview_url("wa-call-0").value_or("") == "https://call.localhost/voice/1"; }));
}

TEST_F(NavigationE2E, DownloadsLandInTheDownloadsFolderUnderAFreeName) {
  PageServer::Page file;
  file.body = "exported,contacts\n1,2\n";
  // The generic type and the attachment header make the engine download the response instead of
  // showing it, so the page that asked for it stays in place.
  file.content_type = "application/octet-stream";
  file.headers = {{"Content-Disposition", "attachment; filename=\"report.csv\""}};
  server_->add("/report", file);
  const auto downloads = home_.path() / "Downloads";
  // This takes the name report.csv, so the download has to become "report (1).csv". The different
  // content shows later that the existing file was not overwritten.
  write_file(downloads / "report.csv", "kept");

  ASSERT_TRUE(open_account("acct-2"));
  ASSERT_TRUE(wait_loaded("wa-acct-2"));
  ASSERT_TRUE(js("wa-acct-2", "location.href = '/report'; return true;"));
  ASSERT_TRUE(wait([&] { return !finished_.empty(); }));
  EXPECT_EQ(finished_[0], std::make_pair((downloads / "report (1).csv").string(), true));
  EXPECT_EQ(read_file(downloads / "report (1).csv"), file.body);
  EXPECT_EQ(read_file(downloads / "report.csv"), "kept");

  // A file the page made itself, behind a blob: link.
  ASSERT_TRUE(js("wa-acct-2", "const a = document.createElement('a');"
                              "a.href = URL.createObjectURL(new Blob(['made,here\\n'], {type: 'text/csv'}));"
                              "a.download = 'made.csv'; document.body.appendChild(a); a.click(); return true;"));
  // Entry 0 is the report, so the blob's download is complete when a second entry appears. Its
  // name made.csv is free and is kept without a number.
  ASSERT_TRUE(wait([&] { return finished_.size() == 2; }));
  EXPECT_EQ(finished_[1], std::make_pair((downloads / "made.csv").string(), true));
  EXPECT_EQ(read_file(downloads / "made.csv"), "made,here\n");
}

// Without a Downloads folder the file lands in the program's own folder and
// is private there, though the engine writes it anew under the umask.
TEST_F(NavigationE2E, ADownloadInTheProgramsOwnFolderStaysPrivate) {
  const mode_t old_mask = ::umask(0022);  // before the engine's processes start
  PageServer::Page file;
  file.body = "exported,contacts\n1,2\n";
  file.content_type = "application/octet-stream";
  file.headers = {{"Content-Disposition", "attachment; filename=\"report.csv\""}};
  server_->add("/report", file);
  // A plain file holds the name Downloads, so there is no folder there to save into.
  write_file(home_.path() / "Downloads", "not a folder");

  ASSERT_TRUE(open_account("acct-2"));
  ASSERT_TRUE(wait_loaded("wa-acct-2"));
  ASSERT_TRUE(js("wa-acct-2", "location.href = '/report'; return true;"));
  ASSERT_TRUE(wait([&] { return !finished_.empty(); }));
  const auto saved = windows::private_downloads_dir(*app_) / "report.csv";
  EXPECT_EQ(finished_[0], std::make_pair(saved.string(), true));
  EXPECT_EQ(read_file(saved), file.body);
  struct stat st {};
  ASSERT_EQ(::stat(saved.c_str(), &st), 0);
  // Under a umask of 0022 a file created in the usual way would get 0666 & ~0022 = 0644. Exactly
  // 0600 therefore shows that the mode was narrowed on purpose and did not come from the umask.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::umask(old_mask);
}

// Two accounts, each behind a SOCKS5 proxy of its own (which resolves the
// test's names under messaging.test), with the program's main page script at
// the configured messaging origin: the call window and the popup that one
// account's page opens through its own window.open and link handling carry
// that account's cookie, user agent and proxy, never the other's.
class AccountPopupsE2E : public E2E {
 protected:
  void adjust_options(platform::HostOptions& options) override {
    for (const char* host : {"messaging.test", "call.messaging.test", "chat.messaging.test"})
      options.trusted_certificates.push_back(platform::TrustedCertificate{cert_->cert, host});
  }

  void SetUp() override {
    E2E::SetUp();
    if (HasFatalFailure()) return;
    // Each account depends on its own proxy, so setup ends here if either one is not up.
    ASSERT_TRUE(socks_a_.running() && socks_b_.running());
    socks_a_.resolve_to_loopback("messaging.test");
    socks_b_.resolve_to_loopback("messaging.test");
    server_ = std::make_unique<PageServer>("127.0.0.1", &*cert_);
    ASSERT_TRUE(server_->running());
    origin_ = "https://messaging.test:" + std::to_string(server_->port());
    server_->add("/", "<!doctype html><p>chats</p>");
    server_->add("/voice/1", "<!doctype html><p>call</p>");
    server_->add("/invite", "<!doctype html><p>group</p>");

    services_.messaging_origin = origin_;
    services_.messaging_main_domain = "messaging.test";
    context_ = context::build_app_context(services_);
    AppOptions options;
    options.data_dir = tmp_.path() / "appdata";
    options.args = {"vellumbrook"};
    options.services = services_;
    options.secrets = std::make_shared<testing::FakeCredentialStore>();
    app_ = std::make_unique<App>(*host_, context_, std::move(options));

    nlohmann::json list = nlohmann::json::array();
    // Account a gets sixteen bytes of 0x11 and b sixteen of 0x22. The list's size before each
    // insertion serves as the order, so a has 0 and b has 1.
    for (const auto& [id, store] : {std::pair{"a", 0x11}, std::pair{"b", 0x22}}) {
      nlohmann::json account = {{"id", id}, {"name", id}, {"order", list.size()}, {"store_uuid", nlohmann::json::array()}};
      for (int i = 0; i < 16; ++i) account["store_uuid"].push_back(store);
      list.push_back(account);
    }
    write_file(app_->data_dir() / accounts::kAccountsFileName, nlohmann::json{{"accounts", list}}.dump());
    // The proxies are added to the loaded accounts and stored by save_accounts, the program's own
    // way of writing them. Index 0 is a and index 1 is b, as the order above sets, and the user
    // names and passwords must match those given to socks_a_ and socks_b_.
    auto file = accounts::load_accounts(*app_);
    ASSERT_EQ(file.accounts.size(), 2u);
    file.accounts[0].proxy = accounts::ProxyEndpoint{accounts::ProxyScheme::socks5, "127.0.0.1",
                                                     static_cast<std::uint16_t>(socks_a_.port()), "a", "pw"};
    file.accounts[1].proxy = accounts::ProxyEndpoint{accounts::ProxyScheme::socks5, "127.0.0.1",
                                                     static_cast<std::uint16_t>(socks_b_.port()), "b", "pw"};
    ASSERT_TRUE(accounts::save_accounts(*app_, file));
  }

  void TearDown() override {
    E2E::TearDown();
    app_.reset();
  }

  windows::AccountWebProfile profile(const std::string& id) {
    for (const auto& a : accounts::load_accounts(*app_).accounts)
      if (a.id == id) return windows::account_web_profile(*app_, a);
    ADD_FAILURE() << "no account " << id;
    return {};
  }

  // Builds the view from the stored profile, including the credentials for the account's proxy,
  // and adds the page scripts, which the other fixture leaves out.
  Status open_account(const std::string& id) {
    const auto p = profile(id);
    auto desc = view_spec(windows::account_label(id), PageSource::url(origin_ + "/"));
    desc.user_agent = p.user_agent;
    desc.data_store_id = p.data_store_id;
    desc.additional_browser_args = p.browser_args;
    desc.proxy_credentials = p.proxy_credentials;
    // The hosts script is placed before the main page script so that it runs first. If
    // page-main.js is not found among the embedded texts, only the hosts script is injected.
    desc.init_script = windows::messaging_hosts_script(services_) + "\n" +
                       std::string(embedded::find_text(embedded::page_scripts(), "page-main.js").value_or(""));
    windows::attach_navigation_handlers(*app_, id, desc.handlers);
    return open(std::move(desc));
  }

  // The first request for the path, or nullopt after 30 s without one.
  std::optional<SeenRequest> request_for(const std::string& path) {
    if (!wait([&] { return !server_->requests_for(path).empty(); }, 30s)) return std::nullopt;
    return server_->requests_for(path).front();
  }

  // The text up to the colon after the host is compared, so names match whole:
  // "domain:messaging.test:" does not match a request for call.messaging.test.
  static bool connected_to(const testing::Socks5Server& socks, const std::string& host) {
    for (const auto& r : socks.requests())
      if (r.starts_with("domain:" + host + ":")) return true;
    return false;
  }

  testing::TempDir home_;
  testing::ScopedEnv home_env_{"HOME", home_.path().string()};
  testing::ScopedEnv config_env_{"XDG_CONFIG_HOME", std::nullopt};
  testing::RecordingLauncher launcher_;
  testing::Socks5Server socks_a_{"a", "pw"};
  testing::Socks5Server socks_b_{"b", "pw"};
  std::unique_ptr<PageServer> server_;
  std::string origin_;
  config::ServiceConfig services_;
  std::shared_ptr<const context::AppContext> context_;
  std::unique_ptr<App> app_;
};

TEST_F(AccountPopupsE2E, PopupsOfAnAccountsPageCarryItsCookieUserAgentAndProxy) {
  ASSERT_TRUE(open_account("a"));
  ASSERT_TRUE(open_account("b"));
  ASSERT_TRUE(wait_loaded("wa-a") && wait_loaded("wa-b"));
  // Domain=messaging.test makes the cookie go to the call and chat subdomains too. Without it the
  // cookie would be sent only to messaging.test itself, and the popups' requests would carry none.
  for (const char* id : {"a", "b"})
    ASSERT_TRUE(js(std::string("wa-") + id, std::string("document.cookie = 'who=") + id +
                                                "; Domain=messaging.test; Secure; SameSite=None; Max-Age=600';"
                                                "return true;"));

  // The page's window.open for a call, and a click on a group link.
  const std::string call_url = "https://call.messaging.test:" + std::to_string(server_->port()) + "/voice/1";
  const std::string invite_url = "https://chat.messaging.test:" + std::to_string(server_->port()) + "/invite";
  // Both popups are opened by account a alone, though b's view is open as well, so anything of b's
  // that turns up in them is a mix-up.
  ASSERT_TRUE(user_click("wa-a", "window.open('" + call_url + "')"));
  ASSERT_TRUE(user_click("wa-a", "const a = document.createElement('a'); a.href = '" + invite_url +
                                     "'; document.body.appendChild(a); a.click()"));

  for (const char* path : {"/voice/1", "/invite"}) {
    const auto seen = request_for(path);
    ASSERT_TRUE(seen) << path;
    EXPECT_EQ(seen->cookie, "who=a") << path;
    EXPECT_EQ(seen->user_agent, profile("a").user_agent) << path;
  }
  EXPECT_TRUE(host_->has_window("wa-call-0"));
  EXPECT_TRUE(host_->has_window("wa-content"));
  // The call window's page speaks for itself through its page API (the
  // engine reuses the window of its first, blank document).
  ASSERT_TRUE(js("wa-call-0", "await window.__VELLUM__.core.invoke('echo', {}); return true;"));
  ASSERT_FALSE(delegate_.calls_of("echo").empty());
  // The caller's address has to be the call page's, not that of the blank document which the
  // window started with.
  EXPECT_EQ(delegate_.calls_of("echo").back().caller.frame_url, call_url);
  EXPECT_TRUE(connected_to(socks_a_, "call.messaging.test"));
  EXPECT_TRUE(connected_to(socks_a_, "chat.messaging.test"));
  // Going through a's proxy is not enough: b's must not have seen either host.
  EXPECT_FALSE(connected_to(socks_b_, "call.messaging.test"));
  EXPECT_FALSE(connected_to(socks_b_, "chat.messaging.test"));
  // If the two user agents were equal, the comparison in the loop above could not tell the
  // accounts apart.
  EXPECT_NE(profile("a").user_agent, profile("b").user_agent);

  // The program's own pages open in no window of a remote page; a page
  // that asks in a loop has that said once.
  const auto windows_before = host_->window_labels();
  // All 50 calls must return null. A script that fails gives "?", which does not equal 50, so an
  // error cannot pass as a refusal.
  EXPECT_EQ(js("wa-a", "let refused = 0; for (let i = 0; i < 50; i++)"
                       " if (window.open('vellum://localhost/index.html') === null) refused++; return refused;")
                .value_or("?"),
            50);
  EXPECT_EQ(host_->window_labels(), windows_before);
  // Fifty refusals, one line in the log: the message must neither be missing nor be repeated for
  // each call.
  EXPECT_EQ(std::count_if(host_log_->begin(), host_log_->end(),
                          [](const std::string& l) { return l.find("a window for a local page refused") != l.npos; }),
            1);
}

// A call's page ends the call with window.close(): the window goes, and
// does not hold a place among the account's call windows (two at most).
TEST_F(AccountPopupsE2E, ACallWindowItsPageClosesGoes) {
  ASSERT_TRUE(open_account("a"));
  ASSERT_TRUE(wait_loaded("wa-a"));
  const std::string call_url = "https://call.messaging.test:" + std::to_string(server_->port()) + "/voice/1";
  // Three rounds, one more than the limit of two: if closed windows still counted, the third call
  // would get no window.
  for (int call = 0; call < 3; ++call) {
    SCOPED_TRACE(call);
    // The number goes up with each call and is not reused after a window closes, so the labels are
    // wa-call-0, wa-call-1 and wa-call-2.
    const std::string label = "wa-call-" + std::to_string(call);
    ASSERT_TRUE(user_click("wa-a", "window.open('" + call_url + "')"));
    ASSERT_TRUE(wait([&] { return host_->has_window(label); })) << label;
    // A new window begins with a blank document, so the script waits for the call's own address
    // and a complete load. Closing earlier would test the wrong page.
    ASSERT_TRUE(wait([&] {
      return js(label, "return document.URL + ' ' + document.readyState;").value_or("") == call_url + " complete";
    }));
    // The script's answer still has to arrive although it closes its own window. The window may go
    // a little later, so that is waited for.
    const auto closed = js(label, "window.close(); return true;");
    ASSERT_TRUE(closed) << closed.error().message;
    EXPECT_TRUE(wait([&] { return !host_->has_window(label); })) << label;
  }
  // Closing the calls must leave the account's own window open.
  EXPECT_TRUE(host_->has_window("wa-a"));
}

}  // namespace
}  // namespace vb::e2e
