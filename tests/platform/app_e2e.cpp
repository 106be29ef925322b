// The real program, started as a user would start it, against a loopback
// HTTPS server in place of the messaging service: the shell with its tab bar,
// one account web view per account (each with its own user agent, data store
// and proxy), the reveal of the active account and hiding to the tray.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounts/accounts_file.h"
#include "applock/config.h"
#include "applock/password.h"
#include "core/glib_ptr.h"
#include "fakes/fake_cloud_api.h"
#include "fakes/fake_translators.h"
#include "fakes/fake_fx_sources.h"
#include "fakes/net_servers.h"
#include "fakes/recording_launcher.h"
#include "fakes/scripted_server.h"
#include "fakes/temp_env.h"
#include "notify_watch.h"
#include "xdnd_source.h"
#include "x_window.h"
#include "page_server.h"
#include "program_fixture.h"
#include "session_bus.h"
#include "secrets/credential_store.h"
#include "settings/settings_file.h"
#include "windows/account_web.h"

// Last: Xlib's macros would rename names of the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#undef Status

namespace vb::e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kShellTitle = "Vellumbrook v2.6.6";
// What every window title of the program starts with.
constexpr const char* kTitlePrefix = "Vellumbrook v2.6.6 | ";
// The lock and sign-in windows' titles in the Chinese interface of the
// suites' settings.
constexpr const char* kLockedTitle = "Vellumbrook v2.6.6 | 已锁定";
constexpr const char* kSignInTitle = "Vellumbrook v2.6.6 | 登录";

// The X server of the session, as the test sees it.
class XView {
 public:
  XView() : dpy_(XOpenDisplay(nullptr)) {
    // A window that went away answers "not viewable", not an exit.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~XView() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  XView(const XView&) = delete;
  XView& operator=(const XView&) = delete;
  [[nodiscard]] bool open() const { return dpy_ != nullptr; }

  // The top-level windows of process |pid| whose title begins with |prefix|
  // (other tests' programs share the display).
  std::vector<std::pair<Window, std::string>> windows(const std::string& prefix, pid_t pid) {
    std::vector<std::pair<Window, std::string>> out;
    Window root_ret = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy_, DefaultRootWindow(dpy_), &root_ret, &parent, &children, &n)) return out;
    for (unsigned i = 0; i < n; ++i) {
      const auto title = window_title(dpy_, children[i]);
      if (title.starts_with(prefix) && window_pid(dpy_, children[i]) == pid) out.emplace_back(children[i], title);
    }
    if (children) XFree(children);
    return out;
  }

  bool viewable(Window w) {
    XWindowAttributes attrs{};
    return XGetWindowAttributes(dpy_, w, &attrs) && attrs.map_state == IsViewable;
  }

  // Asks the window to close, as a window manager's close button does.
  void request_close(Window w) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy_, w, False, NoEventMask, &ev);
    XFlush(dpy_);
  }

  // Hears what clients ask of the window manager (none runs here): the
  // requests sent to the root window.
  void watch_root() {
    XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureNotifyMask);
    XSync(dpy_, False);
  }

  // Whether |w| asks to be minimised (ICCCM WM_CHANGE_STATE to IconicState)
  // within |timeout|; needs watch_root() first.
  bool minimise_requested(Window w, std::chrono::milliseconds timeout) {
    const Atom change_state = XInternAtom(dpy_, "WM_CHANGE_STATE", False);
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      while (XPending(dpy_)) {
        XEvent ev{};
        XNextEvent(dpy_, &ev);
        if (ev.type == ClientMessage && ev.xclient.message_type == change_state && ev.xclient.window == w &&
            ev.xclient.data.l[0] == IconicState)
          return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // Whether |w| was mapped asking to start minimised (WM_HINTS).
  bool mapped_minimised(Window w) {
    XWMHints* hints = XGetWMHints(dpy_, w);
    const bool iconic = hints && (hints->flags & StateHint) && hints->initial_state == IconicState;
    if (hints) XFree(hints);
    return iconic;
  }

  // An XEmbed tray manager, as far as others can tell: the owner of the
  // screen's tray selection, until destroy_window().
  Window own_tray_selection() {
    const Window w = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(dpy_));
    XSetSelectionOwner(dpy_, XInternAtom(dpy_, name.c_str(), False), w, CurrentTime);
    XSync(dpy_, False);
    return w;
  }

  void destroy_window(Window w) {
    XDestroyWindow(dpy_, w);
    XSync(dpy_, False);
  }

  // Gives |w| the keyboard focus, as a window manager would on a click (no
  // window manager runs in the test session).
  void focus(Window w) {
    XRaiseWindow(dpy_, w);
    XSetInputFocus(dpy_, w, RevertToParent, CurrentTime);
    XSync(dpy_, False);
  }

  // Types |text| on the keyboard: letters, digits, " ", "@", ".", "-", "\t"
  // (Tab) and "\n" (Return).
  void type(const std::string& text) {
    for (const char c : text) {
      std::string name(1, c);
      if (c == ' ') name = "space";
      if (c == '@') name = "at";
      if (c == '.') name = "period";
      if (c == '-') name = "minus";
      if (c == '\t') name = "Tab";
      if (c == '\n') name = "Return";
      const KeySym sym = XStringToKeysym(name.c_str());
      const KeyCode code = XKeysymToKeycode(dpy_, sym);
      const bool shifted = XkbKeycodeToKeysym(dpy_, code, 0, 0) != sym;
      const KeyCode shift = XKeysymToKeycode(dpy_, XK_Shift_L);
      if (shifted) XTestFakeKeyEvent(dpy_, shift, True, CurrentTime);
      XTestFakeKeyEvent(dpy_, code, True, CurrentTime);
      XTestFakeKeyEvent(dpy_, code, False, CurrentTime);
      if (shifted) XTestFakeKeyEvent(dpy_, shift, False, CurrentTime);
      XSync(dpy_, False);
      std::this_thread::sleep_for(15ms);
    }
  }

  // Writes the window's contents as a PNG file.
  bool screenshot(Window w, const std::filesystem::path& file) { return save_window_picture(dpy_, w, file); }

 private:
  Display* dpy_;
};

class ProgramE2E : public ProgramFixture {
 protected:
  // The shell: its title names the account, or the profile name its page
  // reports; the settings, sign-in and lock windows' titles have the same
  // prefix.
  Window shell_window_of(XView& x, std::chrono::milliseconds timeout) {
    Window shell = 0;
    wait_for(
        [&] {
          for (const auto& [w, title] : x.windows(kTitlePrefix, pid_))
            if (!title.ends_with(" | Settings") && !title.ends_with(" | 设置") && !title.ends_with(" | Sign in") &&
                title != kSignInTitle && title != kLockedTitle && x.viewable(w))
              shell = w;
          return shell != 0;
        },
        timeout);
    return shell;
  }

  void SetUp() override {
    ProgramFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The page is reached at the IPv4-mapped form of the loopback address:
    // the account proxies keep loopback names and ranges off the proxy, and
    // this address is neither, so a proxied account really goes through.
    origin_ = "https://[::ffff:7f00:1]:" + std::to_string(server_->port());
    write_services();
  }
};

TEST_F(ProgramE2E, ShowsTheShellWithOneIsolatedViewPerAccountAndHidesToTheTray) {
  std::filesystem::create_directories(tmp_ / "proxy");
  testing::TinyProxy proxy(tmp_ / "proxy", "vbuser", "vbpass1");
  ASSERT_TRUE(proxy.running());
  sign_in();
  write_settings(true);
  accounts::AccountsFile file;
  file.accounts = {account("default", 0), account("second", 1), account("proxied", 2)};
  file.accounts[2].proxy = accounts::ProxyEndpoint{accounts::ProxyScheme::http, "127.0.0.1",
                                                   static_cast<std::uint16_t>(proxy.port()), "vbuser", "vbpass1"};
  write_accounts(file);
  start_tray_host();

  launch();
  ASSERT_TRUE(wait_account_shown("default", 60s))
      << log_text();
  ASSERT_TRUE(running());

  // The shell is on screen.
  XView x;
  ASSERT_TRUE(x.open());
  const Window shell = shell_window_of(x, 20s);
  ASSERT_NE(shell, 0u) << log_text();

  // Every account loaded its page, each with its own user agent.
  const auto accounts_now = read_accounts();
  ASSERT_EQ(accounts_now.accounts.size(), 3u);
  ASSERT_TRUE(wait_for([&] { return server_->requests_for("/").size() >= 3; }, 60s))
      << [&] {
           std::string paths;
           for (const auto& r : server_->requests()) paths += r.path + " " + r.user_agent + "\n";
           return paths;
         }() << "\n" << log_text() << program_output() << proxy.log_text();
  std::set<std::string> agents_seen;
  for (const auto& r : server_->requests_for("/")) agents_seen.insert(r.user_agent);
  std::set<std::string> agents_expected;
  for (const auto& a : accounts_now.accounts) {
    ASSERT_TRUE(a.fingerprint) << a.id;
    agents_expected.insert(a.fingerprint->userAgent);
  }
  EXPECT_EQ(agents_expected.size(), 3u);
  EXPECT_EQ(agents_seen, agents_expected);

  // Each account but "default" has a data store of its own.
  for (const auto& a : accounts_now.accounts) {
    if (a.id == "default") {
      EXPECT_FALSE(a.store_uuid);
      continue;
    }
    ASSERT_TRUE(a.store_uuid) << a.id;
    EXPECT_TRUE(std::filesystem::is_directory(data_dir_ / "webkit" / windows::store_id_text(*a.store_uuid)))
        << a.id;
  }
  EXPECT_TRUE(std::filesystem::is_directory(data_dir_ / "webkit" / "default"));

  // The engine allocates from the system's allocator in the program's own
  // process (the launcher starts it with the engine's switch), and from its
  // own in the web processes (which do not inherit the switch).
  const auto has_switch = [](pid_t pid) {
    const auto env = start_environment(pid);
    return std::find(env.begin(), env.end(), "Malloc=1") != env.end();
  };
  EXPECT_TRUE(has_switch(pid_));
  const auto web = web_processes_under(pid_);
  EXPECT_GE(web.size(), 3u);
  for (const pid_t p : web) EXPECT_FALSE(has_switch(p)) << "web process " << p;

  // With no GPU here (no render node), the pages draw without compositing.
  if (!std::filesystem::exists("/dev/dri")) {
    EXPECT_TRUE(log_has("rendering: no GPU render node; the pages draw without compositing")) << log_text();
  }

  // The proxied account's page went through the proxy, the others did not.
  EXPECT_TRUE(log_has("account webview wa-proxied proxy args: [\"--proxy-server=127.0.0.1:" +
                      std::to_string(proxy.port()) + "\""));
  const std::string tunnel = ":" + std::to_string(server_->port()) + " HTTP/1.1";
  EXPECT_TRUE(wait_for(
      [&] {
        const auto text = proxy.log_text();
        return text.find("CONNECT [::ffff:") != std::string::npos && text.find(tunnel) != std::string::npos;
      },
      30s))
      << proxy.log_text();

  // The tab bar is loaded in the shell; keep a picture of it.
  const auto artifact = std::filesystem::path(VB_ARTIFACT_DIR) / "shell.png";
  EXPECT_TRUE(x.screenshot(shell, artifact));
  EXPECT_GT(std::filesystem::file_size(artifact), 1000u);

  // Closing the shell with close_to_tray on hides it; the program runs on.
  x.request_close(shell);
  EXPECT_TRUE(wait_for([&] { return !x.viewable(shell); }, 10s));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(running()) << program_output();
  EXPECT_EQ(x.windows(kShellTitle, pid_).size(), 1u);
}

// The close button never strands the shell, nor the user in the program.
// With a status-notifier host it hides to the tray, and comes back when that
// host goes away; an XEmbed tray counts where no status-notifier watcher
// runs, as the tray library then falls back on it. Without a tray host no
// tray menu offers Quit: the close ends the program, as Quit does.
TEST_F(ProgramE2E, ClosingHidesToTheTrayOnlyWhileATrayHostShowsTheIconAndElseEndsTheProgram) {
  sign_in();
  write_settings(true);
  accounts::AccountsFile file;
  file.accounts = {account("default", 0)};
  write_accounts(file);
  XView x;
  ASSERT_TRUE(x.open());
  x.watch_root();

  launch();
  ASSERT_TRUE(wait_account_shown("default", 60s)) << report();
  const Window shell = shell_window_of(x, 20s);
  ASSERT_NE(shell, 0u) << report();

  // A panel with a tray starts: the program's item registers with it. (The
  // platform layer says on standard error which kind of tray it found.)
  const auto said = [&](const std::string& text) { return report().find(text) != std::string::npos; };
  start_tray_host();
  ASSERT_TRUE(wait_for([&] { return !tray_host_->items().empty(); }, 20s)) << report();
  ASSERT_TRUE(wait_for([&] { return said("tray: a tray host shows the icon (a status-notifier host)"); }, 10s))
      << report();
  x.request_close(shell);
  ASSERT_TRUE(wait_for([&] { return !x.viewable(shell); }, 10s)) << report();
  EXPECT_FALSE(x.minimise_requested(shell, 500ms));

  // The panel quits while the shell is hidden.
  tray_host_->stop();
  EXPECT_TRUE(wait_for([&] { return x.viewable(shell); }, 10s)) << report();
  EXPECT_TRUE(log_has("tray: no tray host shows the icon\n")) << report();
  EXPECT_TRUE(log_has("tray: the main window comes back")) << report();

  // An XEmbed tray, the same way.
  const Window manager = x.own_tray_selection();
  ASSERT_TRUE(wait_for([&] { return said("tray: a tray host shows the icon (an XEmbed tray)"); }, 10s))
      << report();
  x.request_close(shell);
  ASSERT_TRUE(wait_for([&] { return !x.viewable(shell); }, 10s)) << report();
  x.destroy_window(manager);
  EXPECT_TRUE(wait_for([&] { return x.viewable(shell); }, 10s)) << report();
  ASSERT_TRUE(running()) << program_output();

  // No tray host any more: the close ends the program.
  x.request_close(shell);
  int status = 0;
  ASSERT_TRUE(wait_for([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 30s)) << report();
  pid_ = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(log_has("shell: closed without a tray host → exit")) << report();
}

// Started minimised where no tray host shows the icon: once the grace period
// for a late panel is over, the shell is mapped minimised (no window manager
// runs here to keep it off the screen: the initial state is what counts).
TEST_F(ProgramE2E, AMinimizedStartWithoutATrayHostShowsTheShellMinimised) {
  sign_in();
  write_settings(true);
  accounts::AccountsFile file;
  file.accounts = {account("default", 0)};
  write_accounts(file);

  launch({"--minimized"});
  ASSERT_TRUE(wait_for([&] { return log_has("start: no tray host → the main window shows minimised"); }, 60s))
      << report();
  XView x;
  ASSERT_TRUE(x.open());
  const Window shell = shell_window_of(x, 20s);
  ASSERT_NE(shell, 0u) << report();
  EXPECT_TRUE(x.mapped_minimised(shell));
  EXPECT_TRUE(running()) << program_output();
}

TEST_F(ProgramE2E, WithoutACloudSessionOnlyTheSignInWindowOpens) {
  write_settings(true);
  accounts::AccountsFile file;
  file.accounts = {account("default", 0)};
  write_accounts(file);
  launch();
  XView x;
  ASSERT_TRUE(x.open());
  ASSERT_TRUE(wait_for(
      [&] {
        auto w = x.windows(kSignInTitle, pid_);
        return w.size() == 1 && x.viewable(w[0].first);
      },
      60s))
      << log_text();
  EXPECT_TRUE(server_->requests_for("/").empty());
  EXPECT_TRUE(running());
}

// Every file below |dir| whose contents hold |needle|.
std::vector<std::string> files_containing(const std::filesystem::path& dir, const std::string& needle) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); !ec && it != decltype(it)(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    if (testing::read_file(it->path()).find(needle) != std::string::npos) out.push_back(it->path().string());
  }
  return out;
}

// An account page that reports what the program tells it about the cloud
// session: each change of its signed-in state becomes a request for
// /seen/<account>/<true|false>.
constexpr const char* kMembershipProbePage = R"HTML(<!doctype html><title>WhatsApp</title>
<script>
let last = null;
setInterval(() => {
  const caps = window.__ombrelinCaps, m = window.__ombrelinMembership;
  const now = !!(caps && caps.loggedIn && m && m.loggedIn === true);
  if (now === last) return;
  last = now;
  fetch('/seen/' + window.__ombrelinAccountId + '/' + now).catch(() => {});
}, 100);
</script>)HTML";

// Started signed out, the program shows the sign-in window alone; signing in
// through its page, typed on the keyboard, opens the shell with every
// account's page, and those pages are told that the user is signed in. The
// session's token reaches the credential store and no file.
TEST_F(ProgramE2E, SigningInThroughTheSignInPageOpensTheShellAndTellsThePages) {
  testing::FakeCloudApi api;
  api.add_account("e2e@example.test", "pw-e2e-1");
  PageServer site("127.0.0.1", &cert_);
  ASSERT_TRUE(site.running());
  site.add("/", kMembershipProbePage);
  for (const char* path : {"/seen/default/true", "/seen/default/false", "/seen/second/true", "/seen/second/false"})
    site.add(path, "ok");
  nlohmann::json services = {{"messaging_origin", site.origin()},
                             {"messaging_tls_certificate", cert_.cert.string()},
                             {"cloud_api_base", api.base_url()}};
  testing::write_file(tmp_ / "services.json", services.dump());
  write_settings(true);
  accounts::AccountsFile file;
  file.accounts = {account("default", 0), account("second", 1)};
  write_accounts(file);

  launch();
  XView x;
  ASSERT_TRUE(x.open());
  Window login = 0;
  ASSERT_TRUE(wait_for(
      [&] {
        auto w = x.windows(kSignInTitle, pid_);
        if (w.size() == 1 && x.viewable(w[0].first)) login = w[0].first;
        return login != 0;
      },
      60s))
      << log_text() << program_output();
  // Only the sign-in window: no shell, no account page.
  std::this_thread::sleep_for(1s);
  for (const auto& [w, title] : x.windows(kShellTitle, pid_))
    EXPECT_TRUE(w == login || !x.viewable(w)) << title;
  EXPECT_TRUE(site.requests_for("/").empty());

  // The page put the focus in the email field; type as a user would.
  x.focus(login);
  std::this_thread::sleep_for(300ms);
  x.type("e2e@example.test\tpw-e2e-1\n");

  ASSERT_TRUE(wait_for([&] { return api.calls_to("/api/auth/login").size() == 1; }, 30s))
      << log_text() << program_output();
  const auto sent = api.calls_to("/api/auth/login")[0].json();
  EXPECT_EQ(sent["email"], "e2e@example.test");
  EXPECT_EQ(sent["password"], "pw-e2e-1");

  // The sign-in window goes, the shell shows, each account page is told.
  ASSERT_NE(shell_window_of(x, 60s), 0u) << log_text() << program_output();
  EXPECT_TRUE(wait_for([&] { return !x.viewable(login); }, 10s));
  ASSERT_TRUE(wait_for(
      [&] { return !site.requests_for("/seen/default/true").empty() && !site.requests_for("/seen/second/true").empty(); },
      60s))
      << log_text() << program_output();
  EXPECT_TRUE(site.requests_for("/seen/default/false").empty());
  EXPECT_TRUE(log_has("membership: logged in as e2e@example.test"));

  // The session's token is in the credential store and in no file of the
  // data directory.
  auto stored = store_->get({"vellumbrook.membership", "token"});
  ASSERT_TRUE(stored && *stored);
  const std::string token = **stored;
  EXPECT_TRUE(api.token_live(token)) << token;
  EXPECT_TRUE(std::filesystem::exists(data_dir_ / "membership_auth.json"));
  EXPECT_EQ(files_containing(tmp_ / "data", token), std::vector<std::string>{});
  EXPECT_EQ(files_containing(tmp_ / "data", "pw-e2e-1"), std::vector<std::string>{});
  EXPECT_TRUE(running());
}

// A link to an outside site that the page clicks itself does not reach the
// browser launcher (a recording stand-in first on the program's PATH; the
// user's own clicks do, as the page-gesture tests show) and the page stays;
// a download lands in the Downloads folder of the program's HOME under a
// free name.
TEST_F(ProgramE2E, OutsideLinksTheUserDidNotOpenStayClosedAndDownloadsGetAFreeName) {
  testing::RecordingLauncher launcher;
  PageServer site("127.0.0.1", &cert_);
  ASSERT_TRUE(site.running());
  PageServer::Page file;
  file.body = "exported,contacts\n1,2\n";
  file.content_type = "application/octet-stream";
  file.headers = {{"Content-Disposition", "attachment; filename=\"report.csv\""}};
  site.add("/report", file);
  site.add("/", R"(<!doctype html><title>WhatsApp</title>
<a id="out" href="https://external.example/path?q=1">out</a>
<script>
addEventListener('load', () => {
  document.getElementById('out').click();
  setTimeout(() => { location.href = '/report'; }, 500);
});
</script>)");
  nlohmann::json services = {{"messaging_origin", site.origin()},
                             {"messaging_tls_certificate", cert_.cert.string()},
                             {"cloud_api_base", "https://127.0.0.1:9"}};
  testing::write_file(tmp_ / "services.json", services.dump());
  const auto downloads = tmp_ / "home" / "Downloads";
  testing::write_file(downloads / "report.csv", "kept");
  sign_in();
  write_settings(true);
  accounts::AccountsFile accounts_file;
  accounts_file.accounts = {account("default", 0)};
  write_accounts(accounts_file);

  launch();
  const auto saved = downloads / "report (1).csv";
  EXPECT_TRUE(wait_for([&] { return std::filesystem::exists(saved) && testing::read_file(saved) == file.body; }, 60s))
      << log_text() << program_output();
  EXPECT_EQ(testing::read_file(downloads / "report.csv"), "kept");
  EXPECT_TRUE(wait_for(
      [&] {
        return log_has("navigation: a link the user did not open not handed to the browser: "
                       "https://external.example/path?q=1");
      },
      30s))
      << log_text();
  EXPECT_EQ(launcher.starts().size(), 0u);
  // The account's page is still the service's page, loaded once.
  EXPECT_EQ(site.requests_for("/").size(), 1u);
  EXPECT_TRUE(running());
}

// A termination signal ends the program as its own quit does: a cookie the
// page set a few seconds before, and the service worker it registered, are
// there at the next start.
TEST_F(ProgramE2E, TerminationSignalsQuitCleanlyAndKeepTheWebsiteData) {
  PageServer site("127.0.0.1", &cert_);
  ASSERT_TRUE(site.running());
  site.add("/sw.js", PageServer::Page{"self.addEventListener('fetch', () => {});", "text/javascript", {}});
  for (const char* report : {"/report/ready", "/report/sw-0", "/report/sw-1"}) site.add(report, "ok");
  site.add("/", R"(<!doctype html><title>WhatsApp</title>
<script>
addEventListener('load', async () => {
  const registrations = await navigator.serviceWorker.getRegistrations();
  await fetch('/report/sw-' + registrations.length);
  if (document.cookie.includes('kept=1')) return;
  document.cookie = 'kept=1; max-age=86400; secure; path=/';
  await navigator.serviceWorker.register('/sw.js');
  await navigator.serviceWorker.ready;
  await fetch('/report/ready');
});
</script>)");
  nlohmann::json services = {{"messaging_origin", site.origin()},
                             {"messaging_tls_certificate", cert_.cert.string()},
                             {"cloud_api_base", "https://127.0.0.1:9"}};
  testing::write_file(tmp_ / "services.json", services.dump());
  sign_in();
  write_settings(true);
  accounts::AccountsFile accounts_file;
  accounts_file.accounts = {account("default", 0)};
  write_accounts(accounts_file);

  launch();
  ASSERT_TRUE(wait_for([&] { return !site.requests_for("/report/ready").empty(); }, 60s))
      << log_text() << program_output();
  std::this_thread::sleep_for(3s);
  const int status = stop_with(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << program_output();
  EXPECT_NE(program_output().find("signal 15 received: quitting"), std::string::npos) << program_output();

  launch();
  ASSERT_TRUE(wait_for([&] { return !site.requests_for("/report/sw-1").empty(); }, 60s))
      << log_text() << program_output();
  const auto pages = site.requests_for("/");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[1].cookie, "kept=1");
  EXPECT_TRUE(site.requests_for("/report/sw-0").size() == 1u);

  // The other termination signals quit the same way.
  const int hangup = stop_with(SIGHUP);
  EXPECT_TRUE(WIFEXITED(hangup) && WEXITSTATUS(hangup) == 0) << hangup << "\n" << program_output();
}

// The tray of the real program on the session bus: its menu lists the
// accounts, its title carries the unread total, the launcher-entry signal
// goes out for the desktop entry; and while a page changes its unread count
// every 10 ms, a click on Show, Lock now and Quit of the menu the user read
// reaches its item: Show brings the hidden shell back, Lock now brings up
// the lock window, Quit ends the program cleanly.
TEST_F(ProgramE2E, TheTrayMenuListsTheAccountsAndItsItemsActWhileAPageCounts) {
  BusMonitor monitor(tmp_ / "monitor.txt", "type='signal',interface='com.canonical.Unity.LauncherEntry'");
  sign_in();
  settings::Settings s;
  s.autostart = false;
  s.hotkey_enabled = false;
  ASSERT_TRUE(settings::write_settings_file(data_dir_, *store_, s));
  accounts::AccountsFile file;
  file.accounts = {account("second", 1), account("default", 0)};
  file.accounts[0].notifications_enabled = false;
  write_accounts(file);
  applock::AppLockConfig lock;
  lock.enabled = true;
  lock.password_phc = "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA";
  lock.lock_on_launch = false;
  testing::write_file(data_dir_ / applock::kAppLockFile, applock::app_lock_config_text(lock));
  // A desktop with a tray: closing the shell hides it there.
  start_tray_host();

  start_inspectable(nlohmann::json::object());
  ASSERT_TRUE(wait_account_shown("default", 60s))
      << log_text() << program_output();

  const std::string item = "/org/ayatana/NotificationItem/main_tray";
  std::string name;
  ASSERT_TRUE(wait_for(
      [&] {
        for (const auto& n : bus_names_of(pid_)) {
          if (gdbus_call(n, item, "org.freedesktop.DBus.Properties.Get", {"org.kde.StatusNotifierItem", "Title"})) {
            name = n;
            return true;
          }
        }
        return false;
      },
      20s));

  // The fake page reports three unread chats in each account: the total is
  // the title, and the launcher-entry signal carries it for the desktop entry.
  const auto title = [&] {
    return gdbus_call(name, item, "org.freedesktop.DBus.Properties.Get", {"org.kde.StatusNotifierItem", "Title"});
  };
  EXPECT_TRUE(wait_for([&] { return title() == "(<'6 条未读 — Vellumbrook'>,)\n"; }, 30s)) << title().value_or("?");
  ASSERT_TRUE(monitor.wait_for("int64 6", 20s, {name})) << monitor.text();
  EXPECT_NE(monitor.text_from({name}).find("string \"application://app.ombrelin.desktop.desktop\""),
            std::string::npos)
      << monitor.text();

  // The menu: the accounts by order with their unread counts and marks, then
  // the fixed entries.
  const auto layout = gdbus_call(name, item + "/Menu", "com.canonical.dbusmenu.GetLayout", {"0", "-1", "[]"});
  ASSERT_TRUE(layout);
  std::vector<std::string> labels;
  const std::regex label_re("'label': <'([^']*)'>");
  for (auto it = std::sregex_iterator(layout->begin(), layout->end(), label_re); it != std::sregex_iterator(); ++it)
    labels.push_back((*it)[1]);
  EXPECT_EQ(labels, (std::vector<std::string>{"显示 Vellumbrook", "Account default (3)",
                                              "Account second (3) \u00b7 已静音", "账号\u2026", "设置", "重新加载",
                                              "检查更新", "专注 30 分钟", "专注 1 小时", "立即锁定", "退出"}))
      << *layout;

  // From here on the page changes its unread count every 10 ms, and the
  // menu with it.
  ASSERT_TRUE(eval("account:default",
                   "(window.__counted = 0, setInterval(() => window.__fakeWa.setUnread('15551230001@c.us', "
                   "1 + (window.__counted++ % 90)), 10), true)"))
      << log_text();
  // Clicks the item labelled |label| as a user does: reads the menu, and
  // clicks once the count it showed has changed since.
  const auto click = [&](const std::string& label) {
    const auto read = gdbus_call(name, item + "/Menu", "com.canonical.dbusmenu.GetLayout", {"0", "-1", "[]"});
    std::smatch id;
    std::smatch count;
    const std::regex count_re("'label': <'(Account default[^']*)'>");
    if (!read || !std::regex_search(*read, id, std::regex(R"(\((\d+), \{[^{}]*'label': <')" + label + "'>")) ||
        !std::regex_search(*read, count, count_re))
      return ::testing::AssertionFailure() << "no item " << label << " in " << read.value_or("no menu");
    const std::string shown = count[1].str();
    std::string now = shown;
    if (!wait_for(
            [&] {
              const auto again =
                  gdbus_call(name, item + "/Menu", "com.canonical.dbusmenu.GetLayout", {"0", "-1", "[]"});
              std::smatch m;
              if (again && std::regex_search(*again, m, count_re)) now = m[1].str();
              return now != shown;
            },
            20s))
      return ::testing::AssertionFailure() << "the count stayed " << shown;
    if (!gdbus_call(name, item + "/Menu", "com.canonical.dbusmenu.Event", {id[1].str(), "clicked", "<0>", "0"}))
      return ::testing::AssertionFailure() << "item " << id[1].str() << " (" << label << ") refused after the count went from "
                                           << shown << " to " << now;
    return ::testing::AssertionSuccess();
  };
  XView x;
  ASSERT_TRUE(x.open());
  const Window shell = shell_window_of(x, 20s);
  ASSERT_NE(shell, 0u) << log_text();
  const auto shell_viewable = [&] { return x.viewable(shell); };
  // Closed to the tray, "Show" brings the shell back.
  x.request_close(shell);
  ASSERT_TRUE(wait_for([&] { return !shell_viewable(); }, 10s)) << log_text();
  ASSERT_TRUE(click("显示 Vellumbrook"));
  EXPECT_TRUE(wait_for(shell_viewable, 20s)) << log_text() << program_output();

  // "Lock now" locks the app and shows the lock window.
  ASSERT_TRUE(click("立即锁定"));
  EXPECT_TRUE(wait_for(
      [&] {
        auto w = x.windows(std::string(kLockedTitle), pid_);
        return w.size() == 1 && x.viewable(w[0].first);
      },
      20s))
      << log_text() << program_output();
  EXPECT_TRUE(wait_for([&] { return !shell_viewable(); }, 10s));
  EXPECT_TRUE(running());

  // "Quit" ends the program, the lock notwithstanding.
  ASSERT_TRUE(click("退出"));
  int status = -1;
  ASSERT_TRUE(wait_for([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 30s)) << log_text();
  pid_ = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << program_output();
}

// The page reports its unread count, which reaches the program's total,
// also while the shell is hidden to the tray.
TEST_F(ProgramE2E, UnreadCountsReachTheProgramsTotal) {
  auto site = driven_messaging_page(cert_, R"(
setTimeout(() => window.__fakeWa.setUnread("15551230001@c.us", 7), 3000);
)");
  ASSERT_TRUE(site->running());
  nlohmann::json services = {{"messaging_origin", site->origin()},
                             {"messaging_tls_certificate", cert_.cert.string()},
                             {"cloud_api_base", "https://127.0.0.1:9"}};
  testing::write_file(tmp_ / "services.json", services.dump());
  sign_in();
  write_settings(true);
  accounts::AccountsFile file;
  file.accounts = {account("default", 0)};
  write_accounts(file);
  start_tray_host();

  launch();
  XView x;
  ASSERT_TRUE(x.open());
  std::vector<std::pair<Window, std::string>> shells;
  ASSERT_TRUE(wait_for(
      [&] {
        shells = x.windows(kShellTitle, pid_);
        return shells.size() == 1 && x.viewable(shells[0].first);
      },
      60s))
      << log_text();
  x.request_close(shells[0].first);
  ASSERT_TRUE(wait_for([&] { return !x.viewable(shells[0].first); }, 10s));

  // Two chats with 2 and 1 unread, then the first with 7.
  EXPECT_TRUE(wait_for([&] { return log_has("unread: total 3\n"); }, 60s)) << log_text() << program_output();
  EXPECT_TRUE(wait_for([&] { return log_has("unread: total 8\n"); }, 30s)) << log_text();
  EXPECT_TRUE(running()) << program_output();
}

// Ctrl+= in an account view zooms it by one step; the factor is stored in
// accounts.json and is where the next start begins.
TEST_F(ProgramE2E, CtrlEqualsZoomsTheAccountViewAndTheZoomSurvivesARestart) {
  auto site = driven_messaging_page(cert_, "");
  ASSERT_TRUE(site->running());
  nlohmann::json services = {{"messaging_origin", site->origin()},
                             {"messaging_tls_certificate", cert_.cert.string()},
                             {"cloud_api_base", "https://127.0.0.1:9"}};
  testing::write_file(tmp_ / "services.json", services.dump());
  sign_in();
  write_settings(false);
  accounts::AccountsFile file;
  file.accounts = {account("default", 0)};
  write_accounts(file);
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  XView x;
  ASSERT_TRUE(x.open());

  auto zoom_in = [&](double want) {
    launch();
    ASSERT_TRUE(wait_account_shown("default", 60s))
        << log_text();
    std::vector<std::pair<Window, std::string>> shells;
    ASSERT_TRUE(wait_for(
        [&] {
          shells = x.windows(kShellTitle, pid_);
          return shells.size() == 1 && x.viewable(shells[0].first);
        },
        60s))
        << [&] {
             std::string seen = "windows of the program:";
             for (const auto& [w, title] : shells) seen += " \"" + title + (x.viewable(w) ? "\" (shown)" : "\" (hidden)");
             return seen + "\n" + log_text();
           }();
    // Into the account view (below the tab bar), clicked, then Ctrl+=. No
    // window manager runs here: the shell gets the keyboard focus from us,
    // as a window manager would give it on the click.
    XRaiseWindow(dpy, shells[0].first);
    XSetInputFocus(dpy, shells[0].first, RevertToParent, CurrentTime);
    XWarpPointer(dpy, 0, shells[0].first, 0, 0, 0, 0, 300, 300);
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    XFlush(dpy);
    std::this_thread::sleep_for(500ms);
    const auto ctrl = XKeysymToKeycode(dpy, XStringToKeysym("Control_L"));
    const auto equal = XKeysymToKeycode(dpy, XStringToKeysym("equal"));
    XTestFakeKeyEvent(dpy, ctrl, True, CurrentTime);
    XTestFakeKeyEvent(dpy, equal, True, CurrentTime);
    XTestFakeKeyEvent(dpy, equal, False, CurrentTime);
    XTestFakeKeyEvent(dpy, ctrl, False, CurrentTime);
    XFlush(dpy);
    EXPECT_TRUE(wait_for(
        [&] {
          const auto a = read_accounts();
          return a.accounts.size() == 1 && std::abs(a.accounts[0].zoom - want) < 1e-9;
        },
        20s))
        << read_accounts().accounts[0].zoom << "\n" << log_text() << program_output();
    EXPECT_NE(stop_with(SIGTERM), -1) << program_output();
  };
  zoom_in(1.1);
  // The second start begins at the stored 1.1: one more step is 1.21.
  zoom_in(1.1 * 1.1);
  XCloseDisplay(dpy);
}

// The program with the web inspector on, so that the test can act in its
// pages as a user would: click in the tab bar, call commands from the
// settings window.
class DrivenProgramE2E : public ProgramE2E {
 protected:
  // The one top-level window of the program titled |title|, once viewable;
  // 0 when none shows within |timeout|.
  Window shown_window(XView& x, const std::string& title, std::chrono::milliseconds timeout) {
    Window found = 0;
    wait_for(
        [&] {
          auto w = x.windows(title, pid_);
          if (w.size() == 1 && x.viewable(w[0].first)) found = w[0].first;
          return found != 0;
        },
        timeout);
    return found;
  }

  // A command called from the settings window's page.
  Result<nlohmann::json> settings_call(const std::string& command, const nlohmann::json& args) {
    return eval("index.html", "window.__VELLUM__.core.invoke(" + nlohmann::json(command).dump() + ", " +
                                  args.dump() + ")");
  }

  // The tabs the tab bar shows: [{id, name, active}].
  nlohmann::json shown_tabs() {
    auto r = eval("tabs.html",
                  "Array.from(document.querySelectorAll('#tabs .tab')).map(t => ({id: t.dataset.accountId, "
                  "name: t.querySelector('.tab-label').textContent, active: t.getAttribute('aria-current') === "
                  "'page'}))");
    return r ? *r : nlohmann::json();
  }

  bool tabs_are(const nlohmann::json& want, std::chrono::milliseconds timeout = 30s) {
    return wait_for([&] { return shown_tabs() == want; }, timeout);
  }

  // Starts the program against the messaging page |site|, a cloud that is
  // not there and the Google translators of |fake|.
  void start_translating(const PageServer& site, const config::ServiceConfig& fake) {
    start_inspectable({{"messaging_origin", site.origin()},
                       {"messaging_tls_certificate", cert_.cert.string()},
                       {"cloud_api_base", "https://127.0.0.1:9"},
                       {"http_extra_ca_file", fake.http_extra_ca_file},
                       {"google_web_origin", fake.google_web_origin},
                       {"google_web_api_key", fake.google_web_api_key},
                       {"google_api_origin", fake.google_api_origin},
                       {"google_chrome_origin", fake.google_chrome_origin}});
  }

  // A new install on an English desktop: one account, no settings file yet,
  // the program started against |site| and the translators of |fake| and
  // its account page shown.
  void start_new_english_install(const PageServer& site, const config::ServiceConfig& fake) {
    sign_in();
    accounts::AccountsFile file;
    file.accounts = {account("default", 0)};
    write_accounts(file);
    ASSERT_FALSE(std::filesystem::exists(data_dir_ / "settings.json"));
    // The session's own locale is Chinese; this desktop's is English.
    extra_env_ = {{"LANGUAGE", "en_US:en"}, {"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt}};
    start_translating(site, fake);
    ASSERT_TRUE(wait_account_shown("default", 60s)) << log_text() << program_output();
  }

  static nlohmann::json tab(const std::string& id, const std::string& name, bool active) {
    return {{"id", id}, {"name", name}, {"active", active}};
  }
};

TEST_F(DrivenProgramE2E, AccountsAreManagedFromTheTabBarAndTheSettingsWindow) {
  std::filesystem::create_directories(tmp_ / "proxy");
  testing::TinyProxy proxy(tmp_ / "proxy", "vbuser", "vbpass1");
  ASSERT_TRUE(proxy.running());
  testing::Socks5Server socks("sockuser", "sockpw");
  ASSERT_TRUE(socks.running());
  testing::ScriptedServer geo;
  geo.set("GET", "/",
          testing::ScriptedServer::Reply::json(
              200, {{"ip", "198.51.100.23"}, {"country", "Testland"}, {"country_code", "TL"}, {"city", "Proxyville"}}));

  sign_in();
  // The account pages' own features, which each of the test's loads would
  // run and it never looks at, are off.
  settings::Settings settings;
  settings.autostart = false;
  settings.hotkey_enabled = false;
  settings.translate_enabled = false;
  settings.show_followup_todos = false;
  settings.show_chatlist_country = false;
  settings.show_fx = false;
  write_settings(settings);
  accounts::AccountsFile file;
  file.accounts = {account("default", 0), account("second", 1)};
  write_accounts(file);
  start_inspectable({{"messaging_origin", origin_},
                     {"messaging_tls_certificate", cert_.cert.string()},
                     {"cloud_api_base", "https://127.0.0.1:9"},
                     {"ip_geolocation_origin", geo.base_url()},
                     {"public_ip_echo_origin", geo.base_url()}});
  ASSERT_TRUE(wait_account_shown("default", 60s))
      << log_text() << program_output();
  ASSERT_TRUE(tabs_are({tab("default", "Account default", true), tab("second", "Account second", false)}, 60s))
      << shown_tabs().dump() << log_text();

  // The settings window, opened from the tab bar's gear button.
  ASSERT_TRUE(eval("tabs.html", "(document.getElementById('settings').click(), true)"));
  ASSERT_TRUE(wait_for([&] { return eval("index.html", "!!window.__VELLUM__").value_or(false) == true; }, 30s))
      << log_text();

  // Add from the tab bar's composer: a new view with its own store, shown
  // once its page has loaded.
  auto clicked = eval("tabs.html",
                      "(document.getElementById('add').click(), document.getElementById('account-name').value = "
                      "'Work', document.getElementById('composer-add').click(), true)");
  ASSERT_TRUE(clicked) << clicked.error().message << program_output();
  ASSERT_TRUE(tabs_are({tab("default", "Account default", false), tab("second", "Account second", false),
                        tab("acct-1", "Work", true)}))
      << shown_tabs().dump() << log_text();
  auto added = read_accounts();
  ASSERT_EQ(added.accounts.size(), 3u);
  ASSERT_TRUE(added.accounts[2].store_uuid);
  const auto store_dir = data_dir_ / "webkit" / windows::store_id_text(*added.accounts[2].store_uuid);
  EXPECT_TRUE(std::filesystem::is_directory(store_dir));

  // Rename; the tab follows.
  ASSERT_TRUE(settings_call("rename_account", {{"id", "acct-1"}, {"name", "Work renamed"}}));
  EXPECT_TRUE(tabs_are({tab("default", "Account default", false), tab("second", "Account second", false),
                        tab("acct-1", "Work renamed", true)}))
      << shown_tabs().dump();
  // Names of different lengths, with their unread badges: with room in the
  // strip, none is cut.
  const std::string cut_names =
      "Array.from(document.querySelectorAll('#tabs .tab')).filter((t) => t.querySelector('.tab-badge'))"
      ".length === 3 && Array.from(document.querySelectorAll('#tabs .tab-label'))"
      ".filter((l) => l.scrollWidth > l.clientWidth).map((l) => l.textContent)";
  EXPECT_TRUE(page_shows("tabs.html", cut_names, nlohmann::json::array(), 30s))
      << eval("tabs.html", cut_names).value_or("?").dump();

  // Switch by clicking a tab.
  ASSERT_TRUE(eval("tabs.html", "(document.querySelector('#tabs .tab[data-account-id=\"second\"]').click(), true)"));
  EXPECT_TRUE(tabs_are({tab("default", "Account default", false), tab("second", "Account second", true),
                        tab("acct-1", "Work renamed", false)}))
      << shown_tabs().dump();
  // The engine tells each page whether its account is shown; the pages run
  // their periodic passes only while it is.
  auto visibility = [&](const std::string& id) {
    auto r = eval("account:" + id, "document.visibilityState");
    return r && r->is_string() ? r->get<std::string>() : std::string("?");
  };
  EXPECT_TRUE(wait_for(
      [&] {
        return visibility("second") == "visible" && visibility("default") == "hidden" &&
               visibility("acct-1") == "hidden";
      },
      10s))
      << visibility("second") << " " << visibility("default") << " " << visibility("acct-1");

  // Close and reopen.
  ASSERT_TRUE(settings_call("close_account", {{"id", "acct-1"}}));
  EXPECT_TRUE(tabs_are({tab("default", "Account default", false), tab("second", "Account second", true)}))
      << shown_tabs().dump();
  ASSERT_TRUE(wait_for([&] { return settings_call("open_account", {{"id", "acct-1"}}).has_value(); }, 10s));
  EXPECT_TRUE(tabs_are({tab("default", "Account default", false), tab("second", "Account second", false),
                        tab("acct-1", "Work renamed", true)}))
      << shown_tabs().dump();

  // Remove: its store folder goes, the other accounts keep their data.
  ASSERT_TRUE(wait_for([&] { return settings_call("remove_account", {{"id", "acct-1"}}).has_value(); }, 10s));
  EXPECT_TRUE(tabs_are({tab("default", "Account default", true), tab("second", "Account second", false)}))
      << shown_tabs().dump();
  EXPECT_TRUE(wait_for([&] { return !std::filesystem::exists(store_dir); }, 10s)) << log_text() << program_output();
  EXPECT_EQ(read_accounts().accounts.size(), 2u);
  const auto second_store = data_dir_ / "webkit" / windows::store_id_text(*added.accounts[1].store_uuid);
  EXPECT_TRUE(std::filesystem::exists(second_store / "data" / "cookies.sqlite"));
  EXPECT_TRUE(std::filesystem::is_directory(data_dir_ / "webkit" / "default" / "data"));

  // The proxy check through the SOCKS5 proxy answers the geolocation
  // service's view of it.
  auto check = settings_call("check_proxy", {{"proxy", {{"scheme", "socks5"}, {"host", "127.0.0.1"},
                                                        {"port", socks.port()}, {"username", "sockuser"},
                                                        {"password", "sockpw"}}}});
  ASSERT_TRUE(check) << check.error().message << program_output() << log_text();
  EXPECT_EQ((*check)["ok"], true) << check->dump();
  EXPECT_EQ((*check)["ip"], "198.51.100.23");
  EXPECT_EQ((*check)["via"], "socks5://127.0.0.1:" + std::to_string(socks.port()));
  EXPECT_EQ(socks.requests().size(), 1u);
  EXPECT_TRUE(running()) << program_output();

  // Last, a proxy for "second": its view is built again and its page comes
  // through the proxy; the page never sees the password. (The sanitizer
  // build of the program may stop in the engine's own teardown some seconds
  // after a view is rebuilt, so nothing is checked after this step.)
  auto set = settings_call("set_account_proxy",
                           {{"id", "second"},
                            {"proxy", {{"scheme", "http"}, {"host", "127.0.0.1"}, {"port", proxy.port()},
                                       {"username", "vbuser"}, {"password", "vbpass1"}}}});
  ASSERT_TRUE(set) << set.error().message;
  EXPECT_EQ((*set)["proxy"]["password"], "");
  EXPECT_EQ((*set)["proxy"]["has_password"], true);
  const std::string tunnel = ":" + std::to_string(server_->port()) + " HTTP/1.1";
  EXPECT_TRUE(wait_for(
      [&] {
        const auto text = proxy.log_text();
        return text.find("CONNECT [::ffff:") != std::string::npos && text.find(tunnel) != std::string::npos;
      },
      30s))
      << proxy.log_text() << log_text();
}


// A web notification the messaging page raises while the shell is hidden
// reaches the desktop once, its markup shown as written; the same message
// raised again is not shown again, and new messages with one text, with
// their ids and without, 1 s apart, are each shown.
TEST_F(DrivenProgramE2E, APageNotificationWhileHiddenReachesTheDesktopOnceAndEscaped) {
  NotifyWatch bus;
  auto site = driven_messaging_page(cert_, "");
  ASSERT_TRUE(site->running());
  sign_in();
  write_settings(true);
  accounts::AccountsFile file;
  file.accounts = {account("default", 0)};
  write_accounts(file);
  start_tray_host();
  start_inspectable({{"messaging_origin", site->origin()},
                     {"messaging_tls_certificate", cert_.cert.string()},
                     {"cloud_api_base", "https://127.0.0.1:9"}});
  ASSERT_TRUE(wait_account_shown("default", 60s))
      << log_text() << program_output();
  // The page forwards nothing in its first seconds.
  const auto armed = std::chrono::steady_clock::now() + 13s;

  XView x;
  ASSERT_TRUE(x.open());
  const Window shell = shown_window(x, kShellTitle, 20s);
  ASSERT_NE(shell, 0u) << log_text();
  x.request_close(shell);
  ASSERT_TRUE(wait_for([&] { return !x.viewable(shell); }, 10s));
  std::this_thread::sleep_until(armed);

  const std::string raise =
      "(window.__fakeWa.notify('<b>x</b> & y', {body: '1 < 2 & 3', tag: 'e2e', "
      "data: {chatId: '15551230009@c.us', messageId: 'e2e-note-1'}}), true)";
  auto raised = eval("account:default", raise);
  ASSERT_TRUE(raised) << raised.error().message << program_output();
  // The page's title follows its account's name.
  const std::string title = "string \"Account default: &lt;b&gt;x&lt;/b&gt; &amp; y\"";
  ASSERT_TRUE(wait_for([&] { return bus.count(title) >= 1; }, 20s)) << bus.text() << log_text() << program_output();
  EXPECT_NE(bus.text().find("string \"1 &lt; 2 &amp; 3\""), std::string::npos) << bus.text();

  // The same message again (the service repeats itself): still one.
  ASSERT_TRUE(eval("account:default", raise));
  for (const char* twice : {"(window.__fakeWa.addMessage('4915112345678@c.us', {text: 'e2e call me'}), true)",
                            "(window.__fakeWa.addMessage('4915112345678@c.us', {text: 'e2e call me', notify: false}),"
                            " window.__fakeWa.notify('Lena Berger', {body: 'e2e call me'}), true)"}) {
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(eval("account:default", twice));
      std::this_thread::sleep_for(1s);
    }
  }
  ASSERT_TRUE(wait_for([&] { return bus.count("string \"e2e call me\"") >= 4; }, 20s)) << bus.text() << log_text();
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(bus.count(title), 1u) << bus.text();
  // Other tests share the session bus: count this message's body, not every
  // notification on it.
  EXPECT_EQ(bus.count("string \"1 &lt; 2 &amp; 3\""), 1u) << bus.text();
  EXPECT_EQ(bus.count("string \"e2e call me\""), 4u) << bus.text();
  EXPECT_TRUE(running()) << program_output();
}

// A message already unread when the page loads is not announced, however it
// comes back (the unread count's own look at the chat list, the service
// raising it again without its ids); the next message of that chat is,
// once, and stays once when another chat's message comes while it is still
// unread.
TEST_F(DrivenProgramE2E, AMessageUnreadWhenThePageLoadsIsNotAnnouncedAgain) {
  NotifyWatch bus;
  auto site = driven_messaging_page(cert_, "");
  ASSERT_TRUE(site->running());
  sign_in();
  write_settings(true);
  accounts::AccountsFile file;
  file.accounts = {account("default", 0)};
  write_accounts(file);
  start_tray_host();
  start_inspectable({{"messaging_origin", site->origin()},
                     {"messaging_tls_certificate", cert_.cert.string()},
                     {"cloud_api_base", "https://127.0.0.1:9"}});
  ASSERT_TRUE(wait_account_shown("default", 60s)) << log_text() << program_output();
  const auto armed = std::chrono::steady_clock::now() + 13s;
  XView x;
  ASSERT_TRUE(x.open());
  const Window shell = shown_window(x, kShellTitle, 20s);
  ASSERT_NE(shell, 0u) << log_text();
  x.request_close(shell);
  ASSERT_TRUE(wait_for([&] { return !x.viewable(shell); }, 10s));
  std::this_thread::sleep_until(armed);

  // The group "Suppliers" has had a voice message unread since the load.
  ASSERT_TRUE(eval("account:default",
                   "(window.__fakeWa.addMessage('4915112345678@c.us', {text: 'e2e quiet', notify: false}), true)"));
  std::this_thread::sleep_for(2s);  // the count's look at the list comes 650 ms after the rise
  ASSERT_TRUE(eval("account:default", "(window.__fakeWa.notify('Suppliers', {body: 'Voice message'}), true)"));
  ASSERT_TRUE(eval("account:default",
                   "(window.__fakeWa.addMessage('120363000000000001@g.us', {text: 'e2e arrived'}), true)"));
  ASSERT_TRUE(wait_for([&] { return bus.count("string \"e2e arrived\"") >= 1; }, 20s))
      << bus.text() << log_text() << program_output();
  // Later, another chat's message; "e2e arrived" stays unread above it.
  std::this_thread::sleep_for(4s);
  ASSERT_TRUE(eval("account:default",
                   "(window.__fakeWa.addMessage('15551230001@c.us', {text: 'e2e second'}), true)"));
  ASSERT_TRUE(wait_for([&] { return bus.count("string \"e2e second\"") >= 1; }, 20s))
      << bus.text() << log_text() << program_output();
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(bus.count("string \"Voice message\""), 0u) << bus.text();
  EXPECT_EQ(bus.count("string \"e2e arrived\""), 1u) << bus.text();
  EXPECT_EQ(bus.count("string \"e2e second\""), 1u) << bus.text();
  EXPECT_TRUE(running()) << program_output();
}

// An unread count the page reports shows in the tray's title and goes out as
// the launcher entry's badge on the session bus.
TEST_F(ProgramE2E, UnreadCountsShowInTheTrayAndTheLauncherBadge) {
  BusMonitor monitor(tmp_ / "monitor.txt", "type='signal',interface='com.canonical.Unity.LauncherEntry'");
  auto site = driven_messaging_page(cert_, R"(
setTimeout(() => window.__fakeWa.setUnread("15551230001@c.us", 7), 3000);
)");
  ASSERT_TRUE(site->running());
  nlohmann::json services = {{"messaging_origin", site->origin()},
                             {"messaging_tls_certificate", cert_.cert.string()},
                             {"cloud_api_base", "https://127.0.0.1:9"}};
  testing::write_file(tmp_ / "services.json", services.dump());
  sign_in();
  write_settings(true);
  accounts::AccountsFile file;
  file.accounts = {account("default", 0)};
  write_accounts(file);

  launch();
  const std::string item = "/org/ayatana/NotificationItem/main_tray";
  std::string name;
  ASSERT_TRUE(wait_for(
      [&] {
        for (const auto& n : bus_names_of(pid_)) {
          if (gdbus_call(n, item, "org.freedesktop.DBus.Properties.Get", {"org.kde.StatusNotifierItem", "Title"})) {
            name = n;
            return true;
          }
        }
        return false;
      },
      60s))
      << log_text() << program_output();

  // Two chats with 2 and 1 unread, then the first with 7: 8 in all.
  ASSERT_TRUE(wait_for([&] { return log_has("unread: total 8\n"); }, 90s)) << log_text() << program_output();
  auto title = [&] {
    return gdbus_call(name, item, "org.freedesktop.DBus.Properties.Get", {"org.kde.StatusNotifierItem", "Title"})
        .value_or("");
  };
  EXPECT_TRUE(wait_for([&] { return title().find("'8 条未读 \u2014 Vellumbrook'") != std::string::npos; }, 10s)) << title();
  // Other tests' processes send their badges on the same bus.
  EXPECT_TRUE(monitor.wait_for("int64 8", 10s, {name})) << monitor.text();
  const auto text = monitor.text_from({name});
  const auto update = text.rfind("member=Update");
  ASSERT_NE(update, std::string::npos) << text;
  EXPECT_NE(text.find("string \"application://app.ombrelin.desktop.desktop\"", update), std::string::npos) << text;
  EXPECT_NE(text.find("boolean true", update), std::string::npos) << text;
  EXPECT_TRUE(running()) << program_output();
}

// The security panel of the settings window: a password set in its fields
// turns the app lock on, and its "Lock now" shows the lock window and hides
// the shell.
TEST_F(DrivenProgramE2E, TheSecurityPanelSetsAPasswordAndLocksNow) {
  testing::FakeCloudApi api;
  api.add_account("user@example.test", "secret-pass");
  sign_in_to(api, "user@example.test");
  write_settings(true);
  accounts::AccountsFile file;
  file.accounts = {account("default", 0)};
  write_accounts(file);
  start_inspectable({{"messaging_origin", origin_},
                     {"messaging_tls_certificate", cert_.cert.string()},
                     {"cloud_api_base", api.base_url()}},
                    {"--settings"});
  ASSERT_TRUE(wait_for([&] { return log_has("open_settings_window_to: page load finished"); }, 60s))
      << log_text() << program_output();
  XView x;
  ASSERT_TRUE(x.open());
  const Window shell = shell_window_of(x, 60s);
  ASSERT_NE(shell, 0u) << log_text();

  auto act = [&](const std::string& statements) {
    auto r = eval("index.html", "(() => { " + statements + " return true; })()");
    return r ? std::string() : r.error().message;
  };
  auto shows = [&](const std::string& expression, const nlohmann::json& want) {
    return wait_for(
        [&] {
          auto r = eval("index.html", expression);
          return r && *r == want;
        },
        30s);
  };
  ASSERT_TRUE(shows("window.__vellumSettingsReady.then(() => (document.querySelector('[data-panel-target=\"security\"]')"
                    ".click(), !!document.getElementById('enable_lock')))",
                    true))
      << log_text();
  ASSERT_EQ(act("document.getElementById('lock_pw1').value = 'lock-pass-42';"
                "document.getElementById('lock_pw2').value = 'lock-pass-42';"
                "document.getElementById('enable_lock').click();"),
            "")
      << log_text();
  ASSERT_TRUE(shows("!document.getElementById('panel-security').hidden && "
                    "!document.getElementById('lock-enabled').hidden && document.getElementById('lock-disabled').hidden",
                    true))
      << log_text() << program_output();
  const auto config = testing::read_file(data_dir_ / applock::kAppLockFile);
  EXPECT_NE(config.find("$argon2id$"), std::string::npos) << config;
  EXPECT_EQ(config.find("lock-pass-42"), std::string::npos) << config;
  EXPECT_TRUE(x.viewable(shell));

  // Clicked after the answer: locking closes this window.
  ASSERT_EQ(act_in("index.html", "", "document.getElementById('lock_now').click();"), "") << log_text();
  EXPECT_NE(shown_window(x, std::string(kLockedTitle), 20s), 0u) << log_text() << program_output();
  EXPECT_TRUE(wait_for([&] { return !x.viewable(shell); }, 10s)) << log_text();
  EXPECT_TRUE(running()) << program_output();
}

// "Sign out" in the settings window's cloud-account panel ends the session:
// the sign-in window comes back (its form in reach, nothing to scroll: no
// empty scroll bar), the shell goes and the account pages are told that
// nobody is signed in.
TEST_F(DrivenProgramE2E, SigningOutFromTheCloudPanelReturnsToTheSignInWindow) {
  testing::FakeCloudApi api;
  api.add_account("user@example.test", "secret-pass");
  sign_in_to(api, "user@example.test");
  settings::Settings s;
  s.autostart = false;
  s.hotkey_enabled = false;
  s.close_to_tray = true;
  s.ui_lang = "en";
  write_settings(s);
  accounts::AccountsFile file;
  file.accounts = {account("default", 0)};
  write_accounts(file);
  start_inspectable({{"messaging_origin", origin_},
                     {"messaging_tls_certificate", cert_.cert.string()},
                     {"cloud_api_base", api.base_url()}},
                    {"--settings"});
  ASSERT_TRUE(wait_account_shown("default", 60s))
      << log_text() << program_output();
  ASSERT_TRUE(wait_for([&] { return log_has("open_settings_window_to: page load finished"); }, 60s)) << log_text();
  XView x;
  ASSERT_TRUE(x.open());
  const Window shell = shell_window_of(x, 60s);
  ASSERT_NE(shell, 0u) << log_text();
  const std::string membership = "window.__ombrelinMembership && window.__ombrelinMembership.loggedIn";
  ASSERT_TRUE(wait_for([&] { return eval("account:default", membership).value_or(nullptr) == true; }, 30s))
      << eval("account:default", membership).value_or("?").dump() << log_text();

  // The panel shows the signed-in user; its "Sign out" ends the session.
  ASSERT_TRUE(wait_for(
      [&] {
        auto r = eval("index.html",
                      "window.__vellumSettingsReady.then(() => (document.querySelector('[data-panel-target=\"membership\"]')"
                      ".click(), !document.getElementById('membership-logged-in').hidden && "
                      "document.getElementById('membership_email_display').textContent))");
        return r && *r == "user@example.test";
      },
      30s))
      << log_text() << program_output();
  // Clicked after the answer: signing out closes this window.
  auto clicked = eval("index.html", "true", "document.getElementById('membership_logout').click();");
  ASSERT_TRUE(clicked) << clicked.error().message;

  EXPECT_NE(shown_window(x, std::string(kShellTitle) + " | Sign in", 30s), 0u) << log_text() << program_output();
  EXPECT_TRUE(page_shows("login.html",
                         "document.readyState === 'complete' && document.documentElement.lang + ' ' + (() => {"
                         " const body = document.getElementById('login-body');"
                         " return body.scrollHeight - body.clientHeight; })()",
                         "en 0", 30s))
      << log_text();
  EXPECT_EQ(out_of_reach("login.html", {"#login-email", "#login-password", "#login-submit", "#tab-register",
                                        "#login-network"}),
            nlohmann::json::array());
  EXPECT_TRUE(wait_for([&] { return !x.viewable(shell); }, 10s));
  EXPECT_TRUE(wait_for([&] { return eval("account:default", membership).value_or(nullptr) == false; }, 20s))
      << eval("account:default", membership).value_or("?").dump() << log_text();
  EXPECT_EQ(api.calls_to("/api/session/logout").size(), 1u);
  EXPECT_TRUE(wait_for(
      [&] {
        auto stored = store_->get({"vellumbrook.membership", "token"});
        return stored && !*stored;
      },
      10s))
      << "the session token stayed in the keyring";
  EXPECT_TRUE(running()) << program_output();
}


// Incoming messages of the open chat are translated in the page through the
// account's own proxy: each message once, the user's own messages never, and
// after a reload everything comes back from the page's cache.
TEST_F(DrivenProgramE2E, IncomingMessagesAreTranslatedOncePerTextThroughTheAccountsProxy) {
  using Service = testing::FakeTranslators::Service;
  testing::FakeTranslators translators;
  std::filesystem::create_directories(tmp_ / "proxy");
  testing::TinyProxy proxy(tmp_ / "proxy", "vbuser", "vbpass1");
  ASSERT_TRUE(proxy.running());
  auto site = driven_messaging_page(cert_, "");
  ASSERT_TRUE(site->running());
  sign_in();
  write_settings(true);  // translation of incoming messages is on by default
  accounts::AccountsFile file;
  file.accounts = {account("default", 0)};
  file.accounts[0].proxy = accounts::ProxyEndpoint{accounts::ProxyScheme::http, "127.0.0.1",
                                                   static_cast<std::uint16_t>(proxy.port()), "vbuser", "vbpass1"};
  write_accounts(file);
  const auto fake = translators.services();
  start_translating(*site, fake);
  ASSERT_TRUE(wait_account_shown("default", 60s))
      << log_text() << program_output();

  // The rows of the open chat: {id, translation (null when none)}.
  const std::string rows =
      "Array.from(document.querySelectorAll('[data-testid=\"conversation-panel-messages\"] [role=\"row\"]'))"
      ".map(r => ({id: r.getAttribute('data-id').split('_').pop(), "
      "tr: r.querySelector('.translated-text') ? r.querySelector('.translated-text').textContent : null}))";
  const std::map<std::string, std::string> incoming = {{"3EB0A1", "Hola, ¿cómo estás?"},
                                                       {"3EB0A3", "Gracias"},
                                                       {"E2E1", "Hola, ¿cómo estás?"},
                                                       {"E2E2", "Где мой заказ? <b>сегодня</b>"}};
  nlohmann::json last;
  const auto all_translated = [&] {
    auto r = eval("account:default", rows);
    if (!r || !r->is_array()) return false;
    last = *r;
    std::size_t done = 0;
    for (const auto& row : *r) {
      const auto id = row["id"].get<std::string>();
      const auto it = incoming.find(id);
      if (it == incoming.end()) {
        if (!row["tr"].is_null()) return false;  // the user's own message
      } else if (row["tr"].is_string() && row["tr"].get<std::string>().starts_with("zh-CN:") &&
                 row["tr"].get<std::string>().find(it->second) != std::string::npos) {
        ++done;
      }
    }
    return done == incoming.size();
  };
  const std::string open_and_add =
      "(async () => { while (!window.__fakeWa) await new Promise(r => setTimeout(r, 100));"
      " window.__fakeWa.openChat('15551230001@c.us');";
  auto added = eval("account:default",
                    open_and_add +
                        " window.__fakeWa.addMessage(null, {id: 'E2E1', text: 'Hola, ¿cómo estás?'});"
                        " window.__fakeWa.addMessage(null, {id: 'E2E2', text: 'Где мой заказ? <b>сегодня</b>'});"
                        " window.__fakeWa.addMessage(null, {id: 'E2E3', dir: 'out', text: 'On its way'});"
                        " return true; })()");
  ASSERT_TRUE(added) << added.error().message << program_output();
  ASSERT_TRUE(wait_for(all_translated, 60s)) << last.dump() << log_text() << program_output();

  // One request per text, through the account's proxy.
  const auto requested = [&] {
    std::map<std::string, int> texts;
    for (const auto& call : translators.calls_to(Service::google_web)) {
      const auto body = call.json();
      if (body.is_array() && !body.empty() && body[0].is_array() && !body[0].empty() && body[0][0].is_array() &&
          !body[0][0].empty() && body[0][0][0].is_string())
        ++texts[body[0][0][0].get<std::string>()];
    }
    return texts;
  };
  const auto first = requested();
  EXPECT_EQ(first.size(), 3u) << nlohmann::json(first).dump();
  for (const auto& [text, n] : first) EXPECT_EQ(n, 1) << text;
  const std::string origin = fake.google_web_origin;
  const std::string connect = "CONNECT " + origin.substr(origin.find("://") + 3);
  EXPECT_NE(proxy.log_text().find(connect), std::string::npos) << connect << "\n" << proxy.log_text();
  EXPECT_EQ(translators.calls_to(Service::google).size() + translators.calls_to(Service::google_chrome).size(), 0u);

  // After a reload the same messages come back translated from the cache.
  ASSERT_TRUE(eval("account:default", "true", "location.reload();"));
  std::this_thread::sleep_for(2s);
  ASSERT_TRUE(wait_for(
      [&] {
        return eval("account:default",
                    open_and_add +
                        " window.__fakeWa.addMessage(null, {id: 'E2E1', text: 'Hola, ¿cómo estás?'});"
                        " window.__fakeWa.addMessage(null, {id: 'E2E2', text: 'Где мой заказ? <b>сегодня</b>'});"
                        " window.__fakeWa.addMessage(null, {id: 'E2E3', dir: 'out', text: 'On its way'});"
                        " return true; })()")
            .has_value();
      },
      30s));
  ASSERT_TRUE(wait_for(all_translated, 30s)) << last.dump() << log_text();
  EXPECT_EQ(requested(), first);
  EXPECT_TRUE(running()) << program_output();
}

// A user whose own language is English: the Spanish and German messages are
// translated, the English one is identified as the user's and left alone,
// and a contact's stored note shows as its text in the chat list.
TEST_F(DrivenProgramE2E, AnEnglishSpeakerGetsForeignMessagesTranslatedAndSeesStoredNotes) {
  testing::FakeTranslators translators;
  const auto fake = translators.services();
  auto site = driven_messaging_page(cert_, "");
  ASSERT_TRUE(site->running());
  {
    settings::Settings s;
    s.autostart = false;
    s.hotkey_enabled = false;
    s.translate_source_lang = "en";
    ASSERT_TRUE(settings::write_settings_file(data_dir_, *store_, s));
  }
  sign_in();
  accounts::AccountsFile file;
  file.accounts = {account("default", 0)};
  write_accounts(file);
  start_translating(*site, fake);
  ASSERT_TRUE(wait_account_shown("default", 60s)) << log_text() << program_output();
  auto added = eval("account:default",
                    "(async () => { while (!window.__fakeWa) await new Promise(r => setTimeout(r, 100));"
                    " window.__fakeWa.openChat('15551230001@c.us');"
                    " window.__fakeWa.addMessage(null, {id: 'E2ES', text: '¿Me puedes mandar la lista de precios?'});"
                    " window.__fakeWa.addMessage(null, {id: 'E2ED', text: 'Können Sie mir bitte die Preisliste schicken'});"
                    " window.__fakeWa.addMessage(null, {id: 'E2EE', text: 'Thanks, I will check and get back to you'});"
                    " return true; })()");
  ASSERT_TRUE(added) << added.error().message << program_output();
  const std::string state =
      "(() => { const row = id => document.querySelector('[role=\"row\"][data-id$=\"_' + id + '\"]');"
      " const tr = id => { const w = row(id) && row(id).querySelector('.translated-text'); return w ? w.textContent : null; };"
      " const skip = id => { const m = row(id) && row(id).querySelector('[data-wa-same-lang-skip]');"
      "   return m ? m.getAttribute('data-wa-same-lang-skip') : null; };"
      " return {es: tr('E2ES'), de: tr('E2ED'), en: tr('E2EE'), enSkip: skip('E2EE'),"
      "  notes: Array.from(document.querySelectorAll('.wa-quick-remark-list .wa-quick-remark-text'))"
      "   .map(l => l.textContent)}; })()";
  nlohmann::json last;
  const auto settled = [&] {
    auto r = eval("account:default", state);
    if (!r || !r->is_object()) return false;
    last = *r;
    const auto translated = [&](const char* k, const char* text) {
      return last[k].is_string() && last[k].get<std::string>().starts_with("en:") &&
             last[k].get<std::string>().find(text) != std::string::npos;
    };
    return translated("es", "lista de precios") && translated("de", "Preisliste") && last["enSkip"] == "en" &&
           last["notes"].is_array() && !last["notes"].empty();
  };
  ASSERT_TRUE(wait_for(settled, 60s)) << last.dump() << log_text() << program_output();
  EXPECT_TRUE(last["en"].is_null()) << last.dump();
  EXPECT_EQ(last["notes"], nlohmann::json::array({"Prefers email"})) << last.dump();

  // A message over the 64 KiB a call may carry goes to the engine in pieces
  // of sentences; the part beyond four pieces is left, and the line says so
  // in the interface's language (Chinese here).
  auto long_added = eval("account:default",
                         "(() => { window.__fakeWa.addMessage(null, {id: 'E2EL', text:"
                         " '¿Me puedes mandar la lista de precios? '.repeat(1800).trim()}); return true; })()");
  ASSERT_TRUE(long_added) << long_added.error().message;
  ASSERT_TRUE(wait_for(
      [&] {
        auto r = eval("account:default",
                      "(() => { const r = document.querySelector('[role=\"row\"][data-id$=\"_E2EL\"]');"
                      " const w = r && r.querySelector('.translated-text'); return w ? w.textContent : null; })()");
        if (!r || !r->is_string()) return false;
        last = *r;
        return true;
      },
      60s))
      << log_text();
  const auto long_line = last.get<std::string>();
  EXPECT_TRUE(long_line.starts_with("en:")) << long_line.substr(0, 200);
  EXPECT_NE(long_line.find("lista de precios"), std::string::npos) << long_line.substr(0, 200);
  EXPECT_TRUE(long_line.ends_with("（仅翻译了前 17940 个字符，共 70199 个）")) << long_line.substr(long_line.size() - 200);
  EXPECT_FALSE(log_has("exceed its 65536 bytes")) << log_text();

  // Seven messages in another chat while the engine is slow: four are
  // sent, three wait. The user's language changes to German meanwhile in the
  // settings window; every one of them ends translated into German.
  ASSERT_EQ(launch_again({"--settings"}), 0) << report();
  ASSERT_TRUE(wait_for([&] { return eval("index.html", "!!window.__VELLUM__").value_or(false) == true; }, 30s))
      << log_text();
  translators.set_answer_delay(4s);
  auto more = eval("account:default",
                   "(() => { window.__fakeWa.openChat('4915112345678@c.us'); for (let i = 0; i < 7; i++)"
                   " window.__fakeWa.addMessage(null, {id: 'E2EQ' + i, text: '¿Tienes la talla ' + (36 + i) + ' en azul?'});"
                   " setTimeout(() => { document.querySelector('.conversation-panel-body').scrollTop = 1e6; }, 300);"
                   " return true; })()");
  ASSERT_TRUE(more) << more.error().message;
  std::this_thread::sleep_for(1s);
  auto current = settings_call("get_settings", nlohmann::json::object());
  ASSERT_TRUE(current && current->is_object()) << (current ? current->dump() : current.error().message);
  (*current)["translate_source_lang"] = "de";
  auto saved = settings_call("set_settings", {{"settings", *current}});
  ASSERT_TRUE(saved) << saved.error().message << log_text();
  const std::string queued =
      "Array.from({length: 7}, (_, i) => { const r = document.querySelector('[role=\"row\"][data-id$=\"_E2EQ' + i + "
      "'\"]'); const w = r && r.querySelector('.translated-text'); return w ? w.textContent : null; })";
  ASSERT_TRUE(wait_for(
      [&] {
        auto r = eval("account:default", queued);
        if (!r || !r->is_array()) return false;
        last = *r;
        for (const auto& t : *r)
          if (!t.is_string() || !t.get<std::string>().starts_with("de:")) return false;
        return true;
      },
      90s))
      << last.dump() << log_text();
  EXPECT_TRUE(running()) << program_output();
}

// A new install on an English desktop (no settings file yet, the user's
// language left on "Auto detect"): the interface is English, a Spanish
// message is translated into English and an English one is left alone.
TEST_F(DrivenProgramE2E, ANewInstallOnAnEnglishDesktopTranslatesIntoEnglish) {
  testing::FakeTranslators translators;
  const auto fake = translators.services();
  auto site = driven_messaging_page(cert_, "");
  ASSERT_TRUE(site->running());
  start_new_english_install(*site, fake);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(page_shows("tabs.html", "document.documentElement.lang", "en", 30s)) << log_text();
  auto added = eval("account:default",
                    "(async () => { while (!window.__fakeWa) await new Promise(r => setTimeout(r, 100));"
                    " window.__fakeWa.openChat('15551230001@c.us');"
                    " window.__fakeWa.addMessage(null, {id: 'E2ES', text: '¿Me puedes mandar la lista de precios?'});"
                    " window.__fakeWa.addMessage(null, {id: 'E2EE', text: 'Thanks, I will check and get back to you'});"
                    " return true; })()");
  ASSERT_TRUE(added) << added.error().message << program_output();
  const std::string state =
      "(() => { const row = id => document.querySelector('[role=\"row\"][data-id$=\"_' + id + '\"]');"
      " const tr = id => { const w = row(id) && row(id).querySelector('.translated-text'); return w ? w.textContent : null; };"
      " const m = row('E2EE') && row('E2EE').querySelector('[data-wa-same-lang-skip]');"
      " return {es: tr('E2ES'), en: tr('E2EE'), enSkip: m ? m.getAttribute('data-wa-same-lang-skip') : null}; })()";
  nlohmann::json last;
  ASSERT_TRUE(wait_for(
      [&] {
        auto r = eval("account:default", state);
        if (!r || !r->is_object()) return false;
        last = *r;
        // Both settled: the one translated, the other translated or marked.
        return last["es"].is_string() && (last["en"].is_string() || last["enSkip"].is_string());
      },
      60s))
      << last.dump() << log_text() << program_output();
  const auto es = last["es"].get<std::string>();
  EXPECT_TRUE(es.starts_with("en:") && es.find("lista de precios") != std::string::npos) << last.dump();
  EXPECT_TRUE(last["en"].is_null()) << last.dump();
  EXPECT_EQ(last["enSkip"], "en") << last.dump();
  for (const auto& call : translators.calls_to(testing::FakeTranslators::Service::google_web))
    EXPECT_EQ(call.body.find("Thanks, I will check"), std::string::npos) << call.body;
  // The account page works, and logs, in the install's language from its
  // first configuration on: no line of it names a language nobody chose.
  const std::string log = log_text();
  std::vector<std::string> config_lines;
  for (std::size_t at = log.find("js: translate cfg "); at != std::string::npos;
       at = log.find("js: translate cfg ", at + 1))
    config_lines.push_back(log.substr(at, log.find('\n', at) - at));
  ASSERT_FALSE(config_lines.empty()) << log;
  for (const auto& line : config_lines) EXPECT_NE(line.find(" lang=en "), std::string::npos) << line;
  EXPECT_TRUE(running()) << program_output();
}

// An English user whose stored language setting holds "unknown" (a value an
// older version let in): the program starts with the rest of the record,
// reads the language as "Auto detect" (the interface language, English) and
// says so in the log; a Spanish message is translated into English and an
// English one is left alone. The settings take no such value again.
TEST_F(DrivenProgramE2E, AStoredLanguageThatIsNoLanguageReadsAsAutoDetect) {
  testing::FakeTranslators translators;
  const auto fake = translators.services();
  auto site = driven_messaging_page(cert_, "");
  ASSERT_TRUE(site->running());
  {
    settings::Settings s;
    s.autostart = false;
    s.hotkey_enabled = false;
    s.ui_lang = "en";
    s.translate_target_lang = "en";
    s.translate_source_lang = "unknown";
    s.translate_font_size = 17;
    ASSERT_TRUE(settings::write_settings_file(data_dir_, *store_, s));
  }
  sign_in();
  accounts::AccountsFile file;
  file.accounts = {account("default", 0)};
  write_accounts(file);
  start_translating(*site, fake);
  ASSERT_TRUE(wait_account_shown("default", 60s)) << log_text() << program_output();
  auto added = eval("account:default",
                    "(async () => { while (!window.__fakeWa) await new Promise(r => setTimeout(r, 100));"
                    " window.__fakeWa.openChat('15551230001@c.us');"
                    " window.__fakeWa.addMessage(null, {id: 'E2ES', text: '¿Me puedes mandar la lista de precios?'});"
                    " window.__fakeWa.addMessage(null, {id: 'E2EE', text: 'Thanks, I will check and get back to you'});"
                    " return true; })()");
  ASSERT_TRUE(added) << added.error().message << program_output();
  const std::string state =
      "(() => { const row = id => document.querySelector('[role=\"row\"][data-id$=\"_' + id + '\"]');"
      " const tr = id => { const w = row(id) && row(id).querySelector('.translated-text'); return w ? w.textContent : null; };"
      " const m = row('E2EE') && row('E2EE').querySelector('[data-wa-same-lang-skip]');"
      " return {es: tr('E2ES'), en: tr('E2EE'), enSkip: m ? m.getAttribute('data-wa-same-lang-skip') : null,"
      "  setting: window.userSourceLangSetting, user: window.userSourceLang}; })()";
  nlohmann::json last;
  ASSERT_TRUE(wait_for(
      [&] {
        auto r = eval("account:default", state);
        if (!r || !r->is_object()) return false;
        last = *r;
        return last["es"].is_string() && last["enSkip"].is_string();
      },
      60s))
      << last.dump() << log_text() << program_output();
  const auto es = last["es"].get<std::string>();
  EXPECT_TRUE(es.starts_with("en:") && es.find("lista de precios") != std::string::npos) << last.dump();
  EXPECT_TRUE(last["en"].is_null()) << last.dump();
  EXPECT_EQ(last["enSkip"], "en") << last.dump();
  EXPECT_EQ(last["setting"], "auto") << last.dump();
  EXPECT_EQ(last["user"], "en") << last.dump();
  EXPECT_NE(log_text().find("settings: settings.json: translate_source_lang \"unknown\" is not a language the program reads; "
                            "read as \"auto\""),
            std::string::npos)
      << log_text();

  // The settings window reads the rest of the record, and cannot store the
  // value back.
  ASSERT_EQ(launch_again({"--settings"}), 0) << report();
  ASSERT_TRUE(wait_for([&] { return eval("index.html", "!!window.__VELLUM__").value_or(false) == true; }, 30s))
      << log_text();
  auto current = settings_call("get_settings", nlohmann::json::object());
  ASSERT_TRUE(current && current->is_object()) << (current ? current->dump() : current.error().message);
  EXPECT_EQ((*current)["translate_source_lang"], "auto");
  EXPECT_EQ((*current)["translate_font_size"], 17);
  (*current)["translate_source_lang"] = "unknown";
  auto refused = settings_call("set_settings", {{"settings", *current}});
  ASSERT_FALSE(refused) << refused->dump();
  // The page's rejection arrives as a JSON text.
  EXPECT_NE(refused.error().message.find("translate_source_lang cannot be \\\"unknown\\\""), std::string::npos)
      << refused.error().message;
  EXPECT_TRUE(running()) << program_output();
}

// A new install on an English desktop, its settings untouched: what the
// user sends in a chat whose language is German goes out in German, by
// Return and by the send button; in a chat in the user's own language it
// goes out as typed, with no request to a translator.
TEST_F(DrivenProgramE2E, ANewInstallSendsTranslationsIntoTheChatsLanguage) {
  testing::FakeTranslators translators;
  const auto fake = translators.services();
  auto site = driven_messaging_page(cert_, "");
  ASSERT_TRUE(site->running());
  start_new_english_install(*site, fake);
  if (HasFatalFailure()) return;
  XView x;
  ASSERT_TRUE(x.open());
  const Window shell = shell_window_of(x, 60s);
  ASSERT_NE(shell, 0u) << log_text();

  // Every request any Google translator received for |text|: {target}.
  const auto requests_for = [&](const std::string& text) {
    std::vector<std::string> targets;
    for (const auto service : {testing::FakeTranslators::Service::google_web, testing::FakeTranslators::Service::google,
                               testing::FakeTranslators::Service::google_chrome}) {
      for (const auto& call : translators.calls_to(service)) {
        if (call.body.find(text) == std::string::npos) continue;
        const auto body = call.json();
        targets.push_back(body.is_array() && !body.empty() && body[0].is_array() && body[0].size() > 2 &&
                                  body[0][2].is_string()
                              ? body[0][2].get<std::string>()
                              : call.body);
      }
    }
    return targets;
  };
  const std::string composer_el = "document.querySelector('[data-testid=\"conversation-compose-box-input\"]')";
  const std::string hint = composer_el + ".getAttribute('aria-placeholder')";
  const std::string sent = "window.__fakeWa.sent.map(m => m.text)";
  const std::string composer = "window.__fakeWa.composerText()";
  const std::string last_row =
      "Array.from(document.querySelectorAll('[data-testid=\"conversation-panel-messages\"] [role=\"row\"]'))"
      ".pop().querySelector('span[data-testid~=\"selectable-text\"]').innerText";
  // Types |text| into the open chat's composer, the caret put there as a
  // click would (the page redraws the composer after a send).
  const auto type_in_composer = [&](const std::string& text) {
    EXPECT_TRUE(eval("account:default", "(() => { const c = " + composer_el +
                                            "; c.focus(); getSelection().selectAllChildren(c.querySelector('p') || c);"
                                            " getSelection().collapseToEnd(); return true; })()"));
    x.focus(shell);
    x.type(text);
    return wait_for([&] { return eval("account:default", composer).value_or(nullptr) == text; }, 10s);
  };

  // Lena Berger's chat; its language set to German in the header's popup.
  ASSERT_TRUE(wait_for(
      [&] {
        return eval("account:default",
                    "!!(window.__fakeWa && window.__ombrelinSendHookInstalled && "
                    "(window.__fakeWa.openChat('4915112345678@c.us'), true))")
                   .value_or(nullptr) == true;
      },
      30s));
  const std::string choose_german =
      "(() => { const b = document.querySelector('header[data-testid=\"conversation-header\"] .customer-lang-button');"
      " if (!b) return false;"
      " if (!document.querySelector('.customer-lang-popup')) b.click();"
      " const s = document.querySelector('.customer-lang-popup select.customer-lang-select');"
      " if (!s) return false;"
      " s.value = 'de'; s.dispatchEvent(new Event('change', {bubbles: true})); b.click(); return true; })()";
  ASSERT_TRUE(wait_for([&] { return eval("account:default", choose_german).value_or(nullptr) == true; }, 30s))
      << log_text();
  std::string shown;
  EXPECT_TRUE(wait_for(
      [&] {
        shown = eval("account:default", hint).value_or("").dump();
        return shown.starts_with("\"Reply") && shown.ends_with("> German\"");
      },
      10s))
      << shown;

  ASSERT_TRUE(type_in_composer("See you tomorrow"));
  x.type("\n");
  ASSERT_TRUE(wait_for(
      [&] { return eval("account:default", sent).value_or(nullptr) == nlohmann::json::array({"de:See you tomorrow"}); },
      20s))
      << eval("account:default", sent).value_or("?").dump() << log_text() << program_output();
  EXPECT_EQ(requests_for("See you tomorrow"), std::vector<std::string>{"de"});
  EXPECT_EQ(eval("account:default", last_row).value_or(nullptr), "de:See you tomorrow");
  EXPECT_EQ(eval("account:default", composer).value_or(nullptr), "");

  // The send button, past the gesture window of the first send.
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(type_in_composer("Thank you"));
  ASSERT_TRUE(
      eval("account:default", "(document.querySelector('[data-testid=\"compose-btn-send\"]').click(), true)"));
  ASSERT_TRUE(wait_for(
      [&] {
        return eval("account:default", sent).value_or(nullptr) ==
               nlohmann::json::array({"de:See you tomorrow", "de:Thank you"});
      },
      20s))
      << eval("account:default", sent).value_or("?").dump() << log_text();
  EXPECT_EQ(requests_for("Thank you"), std::vector<std::string>{"de"});

  // A chat whose language is the user's own (a number of the United States).
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(eval("account:default", "(window.__fakeWa.openChat('15551230001@c.us'), true)"));
  ASSERT_TRUE(page_shows("account:default", hint, "Same language — no translation needed", 10s))
      << eval("account:default", hint).value_or("?").dump();
  ASSERT_TRUE(type_in_composer("See you at noon"));
  x.type("\n");
  ASSERT_TRUE(wait_for(
      [&] {
        return eval("account:default", sent).value_or(nullptr) ==
               nlohmann::json::array({"de:See you tomorrow", "de:Thank you", "See you at noon"});
      },
      20s))
      << eval("account:default", sent).value_or("?").dump() << log_text();
  EXPECT_EQ(eval("account:default", last_row).value_or(nullptr), "See you at noon");
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(requests_for("See you at noon"), std::vector<std::string>{});
  EXPECT_TRUE(running()) << program_output();
}

// The AI suggestion button of a translated incoming message asks the cloud
// account's model for replies; one click puts one into the composer, unsent.
// A voice message's Transcribe button shows the cloud service's text in the
// bubble, from the audio of the page's own media cache.
TEST_F(DrivenProgramE2E, AiSuggestionsFillTheComposerAndVoiceNotesAreTranscribed) {
  auto site = driven_messaging_page(cert_, "");
  ASSERT_TRUE(site->running());
  testing::FakeCloudApi api;
  api.add_account("user@example.test", "secret-pass");
  api.set_model_reply(R"(["Claro, mañana a las 10", "<b>Perfecto</b>, gracias"])");
  sign_in_to(api, "user@example.test");
  write_settings(true);
  accounts::AccountsFile file;
  file.accounts = {account("default", 0)};
  write_accounts(file);
  start_inspectable({{"messaging_origin", site->origin()},
                     {"messaging_tls_certificate", cert_.cert.string()},
                     {"cloud_api_base", api.base_url()}});
  ASSERT_TRUE(wait_account_shown("default", 60s))
      << log_text() << program_output();
  XView x;
  ASSERT_TRUE(x.open());
  ASSERT_NE(shell_window_of(x, 60s), 0u) << log_text();

  // The chat's last incoming message with a translation line under it, as
  // the incoming translation shows it.
  const std::string open_chat = R"((() => {
    window.__fakeWa.openChat('15551230001@c.us');
    const rows = document.querySelectorAll('[data-testid="conversation-panel-messages"] [role="row"][data-id]');
    const row = rows[rows.length - 1];
    const span = row.querySelector('span[data-testid~="selectable-text"]');
    const wrap = document.createElement('div');
    wrap.className = 'translated-text';
    wrap.setAttribute('data-original-text', span.textContent);
    wrap.textContent = 'Do you have the price? Thanks';
    span.after(wrap);
    return true;
  })())";
  ASSERT_TRUE(wait_for([&] { return eval("account:default", "!!window.__ombrelinAiHelpers").value_or(false) == true; },
                       30s));
  auto opened = eval("account:default", open_chat);
  ASSERT_TRUE(opened) << opened.error().message;
  const std::string button = "document.querySelector('.wa-ai-suggest-reply-btn')";
  ASSERT_TRUE(wait_for([&] { return eval("account:default", "!!" + button).value_or(false) == true; }, 20s));
  ASSERT_TRUE(eval("account:default", "(" + button + ".click(), true)"));
  const std::string items =
      "Array.from(document.querySelectorAll('#wa-ai-suggest-overlay .wa-ai-suggest-item-text')).map(e => e.textContent)";
  const nlohmann::json want = {"Claro, mañana a las 10", "<b>Perfecto</b>, gracias"};
  ASSERT_TRUE(wait_for([&] { return eval("account:default", items).value_or(nullptr) == want; }, 30s))
      << eval("account:default", items).value_or("?").dump() << eval("account:default",
             "document.querySelector('#wa-ai-suggest-overlay') && document.querySelector('#wa-ai-suggest-overlay').textContent")
                                                              .value_or("?")
                                                              .dump()
      << log_text();
  EXPECT_EQ(eval("account:default", "document.querySelectorAll('#wa-ai-suggest-overlay b').length").value_or(-1), 0);
  ASSERT_TRUE(eval("account:default", "(document.querySelector('#wa-ai-suggest-overlay .wa-ai-suggest-item').click(), true)"));
  EXPECT_TRUE(wait_for(
      [&] { return eval("account:default", "window.__fakeWa.composerText()").value_or("") == "Claro, mañana a las 10"; },
      10s))
      << eval("account:default", "window.__fakeWa.composerText()").value_or("?").dump();
  EXPECT_EQ(eval("account:default", "window.__fakeWa.sent.length").value_or(-1), 0);
  EXPECT_EQ(eval("account:default", "!!document.getElementById('wa-ai-suggest-overlay')").value_or(true), false);

  // The group's voice note: its Transcribe button sends the cached audio.
  ASSERT_TRUE(eval("account:default", "(window.__fakeWa.openChat('120363000000000001@g.us'), true)"));
  const std::string id = "false_120363000000000001@g.us_3EB0C2";
  const std::string transcribe = "document.getElementById('AudioToTextRecognizeButton-" + id + "')";
  ASSERT_TRUE(wait_for([&] { return eval("account:default", "!!" + transcribe).value_or(false) == true; }, 30s))
      << eval("account:default",
              "[window.__fakeWa.openChatId(), document.querySelectorAll('[id^=AudioToTextRecognizeButton]').length,"
              " typeof window.require, (() => { try { return !!window.require('WAWebCollections'); }"
              " catch (e) { return String(e); } })(), !!document.querySelector('[data-testid=\"conversation-panel-messages\"]'),"
              " document.querySelectorAll('[data-testid=\"conversation-panel-messages\"] [role=row]').length,"
              " !!window.__OmbrelinVoiceSttReady, !!document.getElementById('ombrelin-voice-stt-style'),"
              " document.querySelectorAll('[data-icon=\"audio-play\"], [data-testid=\"ptt-status\"], [role=slider]').length,"
              " document.visibilityState, typeof window.__fakeVoice]")
             .value_or("?")
             .dump()
      << " voice module requests: " << site->requests_for("/fake-voice.js").size() << log_text();
  ASSERT_TRUE(eval("account:default", "(" + transcribe + ".click(), true)"));
  const std::string shown =
      "(document.getElementById('AudioToTextTranscription-" + id + "') || {textContent: null}).textContent";
  // The fake service answers "transcribed " and the base64 audio it got.
  const std::string expected = "transcribed dm9pY2UgM0VCMEMy";
  EXPECT_TRUE(wait_for([&] { return eval("account:default", shown).value_or(nullptr) == expected; }, 30s))
      << eval("account:default", shown).value_or("?").dump() << log_text();
  EXPECT_EQ(api.calls_to("/api/proxy/audio/transcribe").size(), 1u);
  EXPECT_TRUE(running()) << program_output();
}

// A contact's number gives the country row under the chat's title; its FX
// button opens the converter with the contact's currency and rates from the
// exchange-rate service. The AI explanation replaces the shown translation
// with the model's answer.
TEST_F(DrivenProgramE2E, TheCountryRowOpensTheConverterAndAnExplanationReplacesTheTranslation) {
  auto site = driven_messaging_page(cert_, "");
  ASSERT_TRUE(site->running());
  testing::FakeFxSources fx;
  fx.publish_primary("CNY", {{"CNY", 1}, {"USD", 0.14}, {"JMD", 21.5}, {"EUR", 0.125}});
  testing::FakeCloudApi api;
  api.add_account("user@example.test", "secret-pass");
  api.set_model_reply("Politely <i>maybe</i> later");
  sign_in_to(api, "user@example.test");
  write_settings(true);
  accounts::AccountsFile file;
  file.accounts = {account("default", 0)};
  write_accounts(file);
  start_inspectable({{"messaging_origin", site->origin()},
                     {"messaging_tls_certificate", cert_.cert.string()},
                     {"cloud_api_base", api.base_url()},
                     {"fx_rates_origin", fx.primary.base_url()},
                     {"fx_cdn_root", fx.cdn.base_url() + testing::FakeFxSources::kCdnRoot}});
  ASSERT_TRUE(wait_account_shown("default", 60s))
      << log_text() << program_output();
  XView x;
  ASSERT_TRUE(x.open());
  ASSERT_NE(shell_window_of(x, 60s), 0u) << log_text();
  ASSERT_TRUE(wait_for([&] { return eval("account:default", "!!window.__ombrelinGetCountryInfo").value_or(false) == true; },
                       30s));
  const auto opened =
      eval("account:default", "(window.__fakeContacts.install(), window.__fakeWa.openChat('18765550199@c.us'), true)");
  ASSERT_TRUE(opened) << opened.error().message;

  const std::string row = "(document.querySelector('.wa-country-info-row .country-info') || {}).textContent || ''";
  const std::regex jamaica("^牙买加 · JMD · \\d\\d:\\d\\d:\\d\\d$");
  EXPECT_TRUE(wait_for(
      [&] { return std::regex_match(eval("account:default", row).value_or("").get<std::string>(), jamaica); }, 20s))
      << eval("account:default", row).value_or("?").dump();

  ASSERT_TRUE(eval("account:default", "(document.querySelector('.wa-currency-fx-btn').click(), true)"));
  const std::string hint = "(document.querySelector('.wa-fx-overlay .wa-fx-hint') || {}).textContent || ''";
  const std::regex unit("^1 CNY ≈ 21[.,]5 JMD$");
  EXPECT_TRUE(wait_for(
      [&] { return std::regex_match(eval("account:default", hint).value_or("").get<std::string>(), unit); }, 20s))
      << eval("account:default", hint).value_or("?").dump() << log_text();
  EXPECT_EQ(eval("account:default", "document.querySelector('.wa-fx-target-badge').textContent").value_or(""), "JMD");

  // The contact's message with a translation line; its explanation button.
  const std::string translate = R"((() => {
    const row = document.querySelector('[data-testid="conversation-panel-messages"] [role="row"][data-id]');
    const span = row.querySelector('span[data-testid~="selectable-text"]');
    const wrap = document.createElement('div');
    wrap.className = 'translated-text';
    wrap.setAttribute('data-original-text', span.textContent);
    const body = document.createElement('span');
    body.className = 'selectable-text copyable-text';
    body.textContent = 'The deposit is J$12,500.50';
    wrap.appendChild(body);
    span.after(wrap);
    return true;
  })())";
  ASSERT_TRUE(eval("account:default", translate));
  const std::string explain = "document.querySelector('.wa-ai-explain-btn')";
  ASSERT_TRUE(wait_for([&] { return eval("account:default", "!!" + explain).value_or(false) == true; }, 20s));
  ASSERT_TRUE(eval("account:default", "(" + explain + ".click(), true)"));
  const std::string shown = "document.querySelector('.translated-text .selectable-text').textContent";
  EXPECT_TRUE(wait_for(
      [&] { return eval("account:default", shown).value_or("") == "Politely <i>maybe</i> later"; }, 30s))
      << eval("account:default", shown).value_or("?").dump() << log_text();
  EXPECT_EQ(eval("account:default", "document.querySelectorAll('.translated-text i').length").value_or(-1), 0);
  EXPECT_TRUE(running()) << program_output();
}

// Follow-up to-dos in the real program, signed in to the fake cloud with two
// accounts: one added in account A's customer sheet reaches the cloud with
// A's id and shows in A's counts and badges; one due now raises a single
// desktop notification, although account B holds it too after a pull.
TEST_F(DrivenProgramE2E, FollowupTodosReachTheCloudCountAndRemindOnce) {
  NotifyWatch bus;
  testing::FakeCloudApi api;
  const std::string email = "user@example.test";
  api.add_account(email, "pw-123456");
  auto site = driven_messaging_page(cert_, "");
  ASSERT_TRUE(site->running());
  sign_in_to(api, email);
  write_settings(true);
  accounts::AccountsFile file;
  file.accounts = {account("default", 0), account("second", 1)};
  write_accounts(file);
  start_tray_host();
  start_inspectable({{"messaging_origin", site->origin()},
                     {"messaging_tls_certificate", cert_.cert.string()},
                     {"cloud_api_base", api.base_url()}});
  ASSERT_TRUE(wait_account_shown("default", 60s))
      << log_text() << program_output();
  XView x;
  ASSERT_TRUE(x.open());
  const Window shell = shown_window(x, kShellTitle, 20s);
  ASSERT_NE(shell, 0u) << log_text();

  // In account A: open a customer's chat, give its header a to-do button
  // with a badge, and add a to-do through the customer sheet's form. Asked
  // again (an answer that did not come back in time), it adds nothing more.
  const std::string add =
      "(async () => { const fu = window.__waFollowupTodos; if (!fu || !document.getElementById('wa-followup-global-entry')) return false;"
      " if (window.__e2eTodoSaved) return true;"
      " window.__fakeWa.openChat('15551230001@c.us');"
      " if (!document.querySelector('.wa-followup-todo-btn')) { const b = document.createElement('button');"
      "   b.className = 'wa-followup-todo-btn'; b.innerHTML = '<span class=\"wa-followup-todo-badge\" hidden></span>';"
      "   document.querySelector('header[data-testid=\"conversation-header\"]').appendChild(b); }"
      " if (!document.querySelector('.wa-fu-sheet')) await fu.open(document.querySelector('.wa-followup-todo-btn'));"
      " if (!document.querySelector('.wa-fu-sheet .wa-fu-input-title')) document.querySelector('.wa-fu-sheet .wa-fu-add').click();"
      " const title = document.querySelector('.wa-fu-sheet .wa-fu-input-title');"
      " title.value = 'Send the quote <b>today</b>'; title.dispatchEvent(new Event('input', {bubbles: true}));"
      " document.querySelector('.wa-fu-sheet .wa-fu-btn-save').click(); window.__e2eTodoSaved = true; return true; })()";
  ASSERT_TRUE(wait_for([&] { auto r = eval("account:default", add); return r && *r == true; }, 30s)) << log_text();

  auto cloud_titles = [&] {
    std::vector<std::string> out;
    for (const auto& item : api.items(email, "followup_todos")) out.push_back(item.value("title", ""));
    return out;
  };
  ASSERT_TRUE(wait_for([&] { return cloud_titles().size() == 1; }, 30s))
      << nlohmann::json(cloud_titles()).dump() << log_text() << program_output();
  const auto first = api.items(email, "followup_todos")[0];
  EXPECT_EQ(first.value("title", ""), "Send the quote <b>today</b>");
  EXPECT_EQ(first.value("accountId", ""), "default");
  EXPECT_EQ(first.value("customerKey", ""), "+15551230001");
  EXPECT_EQ(first.value("status", ""), "pending");

  // The panel's counts and the header badge of A: one pending to-do.
  const std::string counts =
      "(async () => { document.querySelectorAll('#wa-followup-global-root').forEach((e) => e.remove());"
      " document.getElementById('wa-followup-global-entry').click();"
      " await new Promise((r) => setTimeout(r, 100));"
      " const v = Array.from(document.querySelectorAll('.wa-fu-metric-value')).map((e) => e.textContent);"
      " document.getElementById('wa-followup-global-entry') && document.querySelector('.wa-fu-global .wa-fu-close').click();"
      " window.__waFollowupTodos.refreshBadge();"
      " const b = document.querySelector('.wa-followup-todo-badge');"
      " const e = document.querySelector('#wa-followup-global-entry .wa-fu-entry-badge');"
      " return {metrics: v, badge: b.hidden ? '' : b.textContent, entry: e.hidden ? '' : e.textContent}; })()";
  nlohmann::json shown;
  EXPECT_TRUE(wait_for(
      [&] {
        auto r = eval("account:default", counts);
        if (r) shown = *r;
        return r && (*r)["metrics"].size() == 3 && (*r)["metrics"][2] == "1" && (*r)["badge"] == "1";
      },
      20s))
      << shown.dump();

  // Hidden to the tray, so that notifications are shown.
  x.request_close(shell);
  ASSERT_TRUE(wait_for([&] { return !x.viewable(shell); }, 10s));

  // A to-do due in 15 s, made in A and pulled by B before it is due.
  const std::string due =
      "(async () => { const t = await window.__waFollowupTodos.internals.addTodo({customerKey: '+4915112345678',"
      " customerName: 'Lena Berger', title: 'Due now e2e', dueAt: Date.now() + 15000}); return !!t; })()";
  ASSERT_TRUE(eval("account:default", due).value_or(false) == true) << log_text();
  ASSERT_TRUE(wait_for([&] { return cloud_titles().size() == 2; }, 20s)) << log_text();
  const std::string b_pull =
      "(async () => { const fu = window.__waFollowupTodos.internals; await fu.pullTodosFromServer({});"
      " return fu.state().todos.map((t) => t.title); })()";
  nlohmann::json b_titles;
  EXPECT_TRUE(wait_for(
      [&] {
        auto r = eval("account:second", b_pull);
        if (r) b_titles = *r;
        return r && r->size() == 2;
      },
      20s))
      << b_titles.dump() << log_text();
  // B shows none of them: they belong to A.
  auto b_alive = eval("account:second", "window.__waFollowupTodos.internals.aliveTodos().length");
  EXPECT_TRUE(b_alive && *b_alive == 0) << (b_alive ? b_alive->dump() : b_alive.error().message);

  ASSERT_TRUE(wait_for([&] { return bus.count("Due now e2e") >= 1; }, 40s)) << bus.text() << log_text() << program_output();
  std::this_thread::sleep_for(5s);
  EXPECT_EQ(bus.count("Due now e2e"), 1u) << bus.text();
  EXPECT_NE(bus.text().find("Lena Berger \u00b7 Due now e2e"), std::string::npos) << bus.text();
  // The reminder stamped only its reminder time in A's page.
  auto stamped = eval("account:default",
                      "window.__waFollowupTodos.internals.state().todos.filter((t) => t.title === 'Due now e2e')"
                      ".map((t) => [t.notifiedAt > 0, t.updatedAt === t.createdAt])");
  EXPECT_TRUE(stamped && *stamped == nlohmann::json::parse("[[true, true]]")) << (stamped ? stamped->dump() : "");
  EXPECT_TRUE(running()) << program_output();
}

// A running program with the fake messaging page in its account view, to
// which later launches of the program hand their arguments.
class LaunchRoutingE2E : public DrivenProgramE2E {
 protected:
  void start(bool locked_at_launch, const std::string& driver = "") {
    site_ = driven_messaging_page(cert_, driver);
    ASSERT_TRUE(site_->running());
    sign_in();
    write_settings(false);
    accounts::AccountsFile file;
    file.accounts = {account("default", 0)};
    write_accounts(file);
    if (locked_at_launch) {
      applock::AppLockConfig lock;
      lock.enabled = true;
      lock.password_phc = *applock::hash_lock_password("pw12");
      lock.lock_on_launch = true;
      testing::write_file(data_dir_ / applock::kAppLockFile, applock::app_lock_config_text(lock));
    }
    start_inspectable({{"messaging_origin", site_->origin()},
                       {"messaging_tls_certificate", cert_.cert.string()},
                       {"cloud_api_base", "https://127.0.0.1:9"}});
    // The page has loaded and its main script runs (also behind the lock).
    ASSERT_TRUE(wait_for(
        [&] {
          return eval("account:default", "typeof window.__ombrelinOpenChatByPhone === 'function' && "
                                         "!!window.__fakeWa")
                     .value_or(false) == true;
        },
        60s))
        << log_text() << program_output();
  }

  // The shell, once shown (its title ends with the account's profile name
  // once the page reported one); 0 when it does not show in time.
  Window shell_window(XView& x) {
    Window found = 0;
    wait_for(
        [&] {
          for (const auto& [w, title] : x.windows(kTitlePrefix, pid_))
            if (title != kLockedTitle && title != kSignInTitle && !title.ends_with("| Sign in") && x.viewable(w))
              found = w;
          return found != 0;
        },
        60s);
    return found;
  }

  std::unique_ptr<PageServer> site_;
};

// A notification route given to a second launch opens that chat in the
// running instance's account page, which brings the account forward.
TEST_F(LaunchRoutingE2E, ARouteFromASecondLaunchOpensItsChat) {
  start(false);
  XView x;
  ASSERT_TRUE(x.open());
  ASSERT_NE(shell_window(x), 0u) << log_text();
  ASSERT_EQ(open_chat(), "");

  ASSERT_EQ(launch_again({route_argument(R"({"a":"default","t":"Lena Berger","m":"3EB0B1"})")}), 0)
      << testing::read_file(tmp_ / "second.out");
  EXPECT_TRUE(wait_for([&] { return open_chat() == "4915112345678@c.us"; }, 30s)) << log_text() << program_output();
  EXPECT_TRUE(wait_for([&] { return log_has("js: toast-route: opened target via chat list"); }, 10s)) << log_text();
  EXPECT_TRUE(log_has("single-instance: toast route payload for account default")) << log_text();

  // A chat id names its chat whole: of a number and a longer one that ends
  // with it, listed first, the route opens its own, also while the longer
  // one is open and the conversation header carries its id.
  ASSERT_TRUE(eval("account:default", "window.__fakeWa.addChat({id: '4412125550100@c.us', name: 'Alice'}) && "
                                      "window.__fakeWa.addChat({id: '12125550100@c.us', name: 'Bob'}) && "
                                      "(window.__fakeWa.setHeaderChatId(true), "
                                      "window.__fakeWa.openChat('4412125550100@c.us'))")
                  .value_or(false));
  ASSERT_EQ(open_chat(), "4412125550100@c.us");
  ASSERT_EQ(launch_again({route_argument(R"({"a":"default","c":"12125550100@c.us"})")}), 0)
      << testing::read_file(tmp_ / "second.out");
  EXPECT_TRUE(wait_for([&] { return open_chat() == "12125550100@c.us"; }, 30s)) << log_text() << program_output();
  EXPECT_FALSE(log_has("toast-route: opened target via current conversation")) << log_text();
  EXPECT_TRUE(running()) << program_output();
}

// The chat list draws only the rows on screen: a title that a chat known to
// the page's store alone shares opens nothing, and the log says why; the
// chat's id still opens it.
TEST_F(LaunchRoutingE2E, ATitleThatAChatNotDrawnSharesOpensNothing) {
  start(false);
  XView x;
  ASSERT_TRUE(x.open());
  ASSERT_NE(shell_window(x), 0u) << log_text();
  // The contact "Mum" is drawn and in the store; the group "Mum" is in the
  // store alone. The store bridge counts both.
  const std::string add =
      "(() => { const store = window.__fakeStore.chats();"
      " window.__fakeWa.addChat({id: '447700900111@c.us', name: 'Mum'});"
      " store.add({id: '447700900111@c.us', formattedTitle: 'Mum', isGroup: false, t: 1});"
      " store.add({id: '120363000000000009@g.us', formattedTitle: 'Mum', isGroup: true, t: 1});"
      " return true; })()";
  ASSERT_TRUE(eval("account:default", add).value_or(false) == true) << log_text();
  nlohmann::json counted;
  ASSERT_TRUE(wait_for(
      [&] {
        auto r = eval("account:default", "window.__ombrelinStorePhone.countChatsTitled('Mum')");
        counted = r ? *r : nlohmann::json(r.error().message);
        return counted == nlohmann::json::parse(R"({"ok": true, "count": 2})");
      },
      30s))
      << counted.dump() << log_text();

  ASSERT_EQ(launch_again({route_argument(R"({"a":"default","t":"Mum"})")}), 0)
      << testing::read_file(tmp_ / "second.out");
  EXPECT_TRUE(wait_for([&] { return log_has("js: toast-route: target not opened: 2 chats share its title"); }, 30s))
      << log_text() << program_output();
  EXPECT_EQ(open_chat(), "");

  ASSERT_EQ(launch_again({route_argument(R"({"a":"default","c":"447700900111@c.us","t":"Mum"})")}), 0)
      << testing::read_file(tmp_ / "second.out");
  EXPECT_TRUE(wait_for([&] { return open_chat() == "447700900111@c.us"; }, 30s)) << log_text() << program_output();
  EXPECT_TRUE(running()) << program_output();
}

// While locked, a second launch with a route shows the lock window and the
// hidden page opens nothing; the chat opens once the app is unlocked.
TEST_F(LaunchRoutingE2E, WhileLockedARouteShowsTheLockWindowAndOpensNothing) {
  start(true);
  XView x;
  ASSERT_TRUE(x.open());
  const Window lock = shown_window(x, std::string(kLockedTitle), 60s);
  ASSERT_NE(lock, 0u) << log_text();

  ASSERT_EQ(launch_again({route_argument(R"(["default","Suppliers"])")}), 0)
      << testing::read_file(tmp_ / "second.out");
  ASSERT_TRUE(wait_for([&] { return log_has("single-instance: toast route payload for account default"); }, 20s))
      << log_text();
  // Time enough for the page to have opened it, had it been handed over.
  std::this_thread::sleep_for(4s);
  EXPECT_EQ(open_chat(), "");
  EXPECT_FALSE(log_has("toast-route:")) << log_text();
  EXPECT_TRUE(x.viewable(lock));
  for (const auto& [w, title] : x.windows(kTitlePrefix, pid_)) {
    if (title != kLockedTitle) {
      EXPECT_FALSE(x.viewable(w)) << title;
    }
  }

  // The password typed into the lock window.
  x.focus(lock);
  x.type("pw12\n");
  EXPECT_TRUE(wait_for([&] { return open_chat() == "120363000000000001@g.us"; }, 30s)) << log_text();
  EXPECT_TRUE(running()) << program_output();
}

// A whatsapp://send link given to a second launch opens the chat of its
// phone number in the active account.
TEST_F(LaunchRoutingE2E, AWhatsappSendLinkFromASecondLaunchOpensTheChatByPhone) {
  start(false);
  XView x;
  ASSERT_TRUE(x.open());
  ASSERT_NE(shell_window(x), 0u) << log_text();

  ASSERT_EQ(launch_again({"whatsapp://send?phone=%2B1+555+123+0001&text=hi"}), 0)
      << testing::read_file(tmp_ / "second.out");
  EXPECT_TRUE(wait_for([&] { return open_chat() == "15551230001@c.us"; }, 30s)) << log_text() << program_output();
  EXPECT_TRUE(wait_for([&] { return log_has("js: deep link: open by phone row"); }, 10s)) << log_text();
  EXPECT_TRUE(log_has("navigation: deep link handed to account window (open by phone)")) << log_text();
  EXPECT_TRUE(running()) << program_output();
}

class AccountDropE2E : public LaunchRoutingE2E {};

// Two files dragged from outside onto the account view (a real XDND drag)
// are read by the program and attached in the open chat through the page's
// own attach controls; the page never sees the drop itself.
TEST_F(AccountDropE2E, TwoDraggedFilesAreAttachedInTheOpenChat) {
  start(false, "window.__e2eDomDrops = 0; document.addEventListener('drop', () => window.__e2eDomDrops++, true);");
  XView x;
  ASSERT_TRUE(x.open());
  const Window shell = shell_window(x);
  ASSERT_NE(shell, 0u) << log_text();
  ASSERT_TRUE(eval("account:default", "window.__fakeWa.openChat('4915112345678@c.us')"));

  const auto dir = tmp_ / "to drop";
  std::filesystem::create_directories(dir);
  const std::string png("\x89PNG\r\n\x1a\n-sunset-\x00\xff", 18);
  const std::string jpg("\xff\xd8\xff\xe0 beach \"caf\xc3\xa9\"\n\xff\xd9", 20);
  testing::write_file(dir / "sunset.png", png);
  testing::write_file(dir / "beach café.jpg", jpg);
  const std::string uris = "file://" + (tmp_ / "to%20drop/sunset.png").string() + "\r\nfile://" +
                           (tmp_ / "to%20drop/beach%20caf%C3%A9.jpg").string() + "\r\n";
  // Into the account view, below the tab bar.
  // The shell's title follows the account's profile name, which the page
  // may report at any moment: a drop that missed the window is tried again.
  std::string dropped;
  for (int i = 0; i < 5; ++i) {
    std::string shell_title;
    for (const auto& [w, title] : x.windows(kShellTitle, pid_))
      if (w == shell) shell_title = title;
    dropped = xdnd_drop(shell_title, 400, 400, uris);
    if (!dropped.starts_with("no window titled")) break;
    std::this_thread::sleep_for(500ms);
  }
  EXPECT_EQ(dropped, "finished") << log_text();

  const std::string attached =
      "Promise.all(window.__fakeWa.attached.flatMap(a => a.files.map(f => f.arrayBuffer().then(b => "
      "({kind: a.kind, name: f.name, type: f.type, bytes: Array.from(new Uint8Array(b))})))))";
  nlohmann::json got;
  EXPECT_TRUE(wait_for(
      [&] {
        auto r = eval("account:default", attached);
        if (r) got = *r;
        return got.is_array() && got.size() == 2;
      },
      30s))
      << got.dump() << log_text() << program_output();
  auto bytes = [](const std::string& s) {
    nlohmann::json out = nlohmann::json::array();
    for (const char c : s) out.push_back(static_cast<unsigned char>(c));
    return out;
  };
  const nlohmann::json want = {
      {{"kind", "media"}, {"name", "sunset.png"}, {"type", "image/png"}, {"bytes", bytes(png)}},
      {{"kind", "media"}, {"name", "beach café.jpg"}, {"type", "image/jpeg"}, {"bytes", bytes(jpg)}},
  };
  EXPECT_EQ(got, want) << log_text();
  EXPECT_EQ(eval("account:default", "window.__e2eDomDrops").value_or(-1), 0);
  EXPECT_TRUE(eval("account:default", "window.__fakeWa.isMediaCaptionOpen()").value_or(false) == true);
  EXPECT_TRUE(running()) << program_output();
}

// Typing in the composer and pressing Return sends the translation: the
// loopback translator receives the typed text, and the sent message row
// holds its answer. While the translator fails, nothing is sent and the
// composer keeps what was typed.
TEST_F(DrivenProgramE2E, ReturnInTheComposerSendsTheTranslationAndNothingWhenTranslationFails) {
  using Service = testing::FakeTranslators::Service;
  testing::FakeTranslators translators;
  const auto engines = translators.services();
  auto site = driven_messaging_page(cert_, "");
  ASSERT_TRUE(site->running());
  {
    settings::Settings s;
    s.autostart = false;
    s.hotkey_enabled = false;
    s.translate_incoming = false;  // only the composer talks to the translator
    s.translate_source_lang = "en";
    s.default_customer_lang = "fr";
    ASSERT_TRUE(settings::write_settings_file(data_dir_, *store_, s));
  }
  sign_in();
  accounts::AccountsFile file;
  file.accounts = {account("default", 0)};
  write_accounts(file);
  start_inspectable({{"messaging_origin", site->origin()},
                     {"messaging_tls_certificate", cert_.cert.string()},
                     {"cloud_api_base", "https://127.0.0.1:9"},
                     {"http_extra_ca_file", engines.http_extra_ca_file},
                     {"google_web_origin", engines.google_web_origin},
                     {"google_web_api_key", engines.google_web_api_key},
                     {"google_api_origin", engines.google_api_origin}});
  ASSERT_TRUE(wait_account_shown("default", 60s))
      << log_text() << program_output();
  XView x;
  ASSERT_TRUE(x.open());
  const Window shell = shell_window_of(x, 60s);
  ASSERT_NE(shell, 0u) << log_text();
  ASSERT_TRUE(wait_for(
      [&] { return eval("account:default", "window.__ombrelinSendHookInstalled === true").value_or(nullptr) == true; },
      30s))
      << log_text();

  const std::string open_chat =
      "(window.__fakeWa.openChat('15551230001@c.us'), "
      "document.querySelector('[data-testid=\"conversation-compose-box-input\"]').focus(), "
      "document.activeElement.getAttribute('data-testid'))";
  ASSERT_EQ(eval("account:default", open_chat).value_or(nullptr), "conversation-compose-box-input") << log_text();
  const std::string sent = "window.__fakeWa.sent.map(m => m.text)";
  const std::string composer = "window.__fakeWa.composerText()";
  x.focus(shell);
  x.type("hello");
  ASSERT_TRUE(wait_for([&] { return eval("account:default", composer).value_or(nullptr) == "hello"; }, 10s))
      << eval("account:default", composer).value_or("?").dump();
  x.type("\n");

  ASSERT_TRUE(wait_for([&] { return eval("account:default", sent).value_or(nullptr) == nlohmann::json::array({"fr:hello"}); },
                       20s))
      << eval("account:default", sent).value_or("?").dump()
      << eval("account:default",
              "JSON.stringify({cfg: window.__ombrelinTranslateCfg, c: window.__fakeWa.composerText(), "
              "t: window.__ombrelinTranslateHelpers.getTargetLangForSend && window.__ombrelinTranslateHelpers.getTargetLangForSend(), "
              "u: window.userSourceLangSetting, d: window.defaultTargetLang, off: window.__inlineTranslateDisabled, "
              "bar: (document.getElementById('wa-composer-translating-toast')||{}).outerHTML, "
              "a: document.activeElement && document.activeElement.outerHTML.slice(0, 200), keys: Object.keys(window.__ombrelinTranslateHelpers)})")
             .value_or("?")
             .dump()
      << log_text() << program_output();
  const auto calls = translators.calls_to(Service::google_web);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].json()[0][0][0], "hello");
  EXPECT_EQ(calls[0].json()[0][2], "fr");
  const std::string last_row =
      "Array.from(document.querySelectorAll('[data-testid=\"conversation-panel-messages\"] [role=\"row\"]'))"
      ".pop().querySelector('span[data-testid~=\"selectable-text\"]').innerText";
  EXPECT_EQ(eval("account:default", last_row).value_or(nullptr), "fr:hello");
  EXPECT_EQ(eval("account:default", composer).value_or(nullptr), "");

  // The translator fails (and so does the engine behind it): nothing goes.
  for (int i = 0; i < 4; ++i) {
    translators.script(Service::google_web, "/v1/translateHtml", testing::FakeTranslators::Reply::json(500, {}));
    translators.script(Service::google, "/translate_a/t", testing::FakeTranslators::Reply::json(500, {}));
  }
  std::this_thread::sleep_for(1500ms);  // past the gesture window of the first send
  // The caret back in the composer, as a click there puts it (the page
  // redraws the composer after a send).
  ASSERT_TRUE(eval("account:default",
                   "(() => { const c = document.querySelector('[data-testid=\"conversation-compose-box-input\"]'); "
                   "c.focus(); getSelection().selectAllChildren(c.querySelector('p') || c); "
                   "getSelection().collapseToStart(); return true; })()"));
  x.type("again");
  ASSERT_TRUE(wait_for([&] { return eval("account:default", composer).value_or(nullptr) == "again"; }, 10s))
      << eval("account:default", composer).value_or("?").dump();
  x.type("\n");
  const std::string bar =
      "(document.querySelector('#wa-composer-translating-toast[data-mode=\"error\"]') || {}).textContent || ''";
  ASSERT_TRUE(wait_for([&] { return !eval("account:default", bar).value_or("").get<std::string>().empty(); }, 20s))
      << eval("account:default", "JSON.stringify([window.__fakeWa.sent, window.__fakeWa.composerText()])")
             .value_or("?")
             .dump()
      << translators.calls_to(Service::google_web).size() << log_text() << program_output();
  EXPECT_EQ(eval("account:default", composer).value_or(nullptr), "again");
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(eval("account:default", sent).value_or(nullptr), nlohmann::json::array({"fr:hello"}));
  EXPECT_EQ(translators.calls_to(Service::google_web).size(), 2u);
  EXPECT_TRUE(running()) << program_output();
}

// The inline translate switch goes where the cloud's placement rule says,
// the header gets the customer-language button, and with the switch turned
// off Return sends the typed text as it is.
TEST_F(DrivenProgramE2E, TheInlineSwitchFollowsTheCloudRuleAndTurnsTranslationOff) {
  testing::FakeCloudApi api;
  api.set_inline_button_config({{"success", true},
                                {"inline_button_anchor_selectors", {"div[[[", "[data-testid='compose-box']"}},
                                {"inline_button_ref", "closest"},
                                {"inline_button_closest_selector", "footer"},
                                {"inline_button_position", "beforebegin"}});
  auto site = driven_messaging_page(cert_, "");
  ASSERT_TRUE(site->running());
  {
    settings::Settings s;
    s.autostart = false;
    s.hotkey_enabled = false;
    s.translate_compose = true;
    s.translate_incoming = false;
    s.translate_source_lang = "en";
    s.default_customer_lang = "fr";
    ASSERT_TRUE(settings::write_settings_file(data_dir_, *store_, s));
  }
  sign_in();
  accounts::AccountsFile file;
  file.accounts = {account("default", 0)};
  write_accounts(file);
  start_inspectable({{"messaging_origin", site->origin()},
                     {"messaging_tls_certificate", cert_.cert.string()},
                     {"cloud_api_base", api.base_url()},
                     {"google_web_origin", "https://127.0.0.1:9"},
                     {"google_api_origin", "https://127.0.0.1:9"}});
  ASSERT_TRUE(wait_account_shown("default", 60s))
      << log_text() << program_output();
  XView x;
  ASSERT_TRUE(x.open());
  const Window shell = shell_window_of(x, 60s);
  ASSERT_NE(shell, 0u) << log_text();
  const std::string open_chat =
      "(window.__fakeWa && window.__ombrelinSendHookInstalled && "
      "(window.__fakeWa.openChat('15551230001@c.us'), "
      "document.querySelector('[data-testid=\"conversation-compose-box-input\"]').focus(), true))";
  ASSERT_TRUE(wait_for([&] { return eval("account:default", open_chat).value_or(nullptr) == true; }, 30s));

  const std::string placed =
      "(() => { const b = document.querySelectorAll('.wa-inline-translate-btn'); "
      "return b.length === 1 && b[0].nextElementSibling === document.querySelector('#main footer') ? "
      "b[0].getAttribute('data-state') : null; })()";
  ASSERT_TRUE(wait_for([&] { return eval("account:default", placed).value_or(nullptr) == "enabled"; }, 20s))
      << eval("account:default", "document.querySelector('#main').innerHTML.slice(0, 3000)").value_or("?").dump();
  EXPECT_EQ(api.calls_to("/api/extension/latest").size(), 1u);
  EXPECT_TRUE(page_shows("account:default",
                         "!!document.querySelector('header[data-testid=\"conversation-header\"] .customer-lang-item "
                         ".customer-lang-button')",
                         true, 20s));

  ASSERT_EQ(eval("account:default",
                 "(document.querySelector('.wa-inline-translate-btn').click(), "
                 "document.querySelector('[data-testid=\"conversation-compose-box-input\"]').focus(), "
                 "document.querySelector('.wa-inline-translate-btn').getAttribute('data-state'))")
                .value_or(nullptr),
            "disabled");
  x.focus(shell);
  x.type("plain");
  const std::string composer = "window.__fakeWa.composerText()";
  ASSERT_TRUE(wait_for([&] { return eval("account:default", composer).value_or(nullptr) == "plain"; }, 10s))
      << eval("account:default", composer).value_or("?").dump();
  x.type("\n");
  EXPECT_TRUE(wait_for(
      [&] {
        return eval("account:default", "window.__fakeWa.sent.map(m => m.text)").value_or(nullptr) ==
               nlohmann::json::array({"plain"});
      },
      10s))
      << eval("account:default", "window.__fakeWa.sent.map(m => m.text)").value_or("?").dump() << log_text();
  EXPECT_TRUE(running()) << program_output();
}

// Quick phrases are one list for every account: a phrase the cloud holds
// comes in when the pages start, a phrase added in one account's bar is in
// the other's list at once and in its bar when it is shown, and reaches the
// cloud, and a deletion in the settings window's manager leaves every list
// and reaches the cloud as a tombstone.
TEST_F(DrivenProgramE2E, QuickPhrasesTravelBetweenTheAccountsTheSettingsWindowAndTheCloud) {
  testing::FakeCloudApi api;
  // A translation service that takes connections and never answers.
  auto silent = std::make_unique<testing::SilentServer>();
  const std::string email = "user@example.test";
  api.add_account(email, "secret-pass");
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  api.put_item(email, "common_phrases",
               {{"id", "cp_cloud_1"}, {"text", "From the cloud"}, {"order", 0}, {"updatedAt", now_ms}});
  sign_in_to(api, email);
  write_settings(true);
  accounts::AccountsFile file;
  file.accounts = {account("default", 0), account("second", 1)};
  write_accounts(file);
  auto site = driven_messaging_page(cert_, "");
  ASSERT_TRUE(site->running());
  start_inspectable({{"messaging_origin", site->origin()},
                     {"messaging_tls_certificate", cert_.cert.string()},
                     {"cloud_api_base", api.base_url()},
                     {"bing_origin", "https://127.0.0.1:" + std::to_string(silent->port())}},
                    {"--settings"});
  ASSERT_TRUE(wait_account_shown("default", 60s))
      << log_text() << program_output();
  // Both accounts' pages run the UI script (the second one in the background).
  for (const char* id : {"default", "second"}) {
    ASSERT_TRUE(wait_for(
        [&] { return eval(std::string("account:") + id, "!!window.__ombrelinPhrases").value_or(false) == true; }, 60s))
        << id << log_text() << program_output();
  }

  const std::string bar = "Array.from(document.querySelectorAll('footer .waqp-phrase-item')).map(li => li.textContent)";
  // The list a page holds, whether or not it is shown.
  const std::string list =
      "window.__ombrelinPhrases.aliveSortedPhrases(window.__ombrelinPhrases.phrasesCacheGet()).map(p => p.text)";
  nlohmann::json seen;
  const auto reads = [&](const std::string& id, const std::string& expression, const nlohmann::json& want) {
    return wait_for(
        [&] {
          auto r = eval("account:" + id, expression);
          seen = r ? *r : nlohmann::json(r.error().message);
          return seen == want;
        },
        60s);
  };
  const auto bar_is = [&](const std::string& id, const nlohmann::json& want) { return reads(id, bar, want); };
  const auto list_is = [&](const std::string& id, const nlohmann::json& want) { return reads(id, list, want); };
  const auto show = [&](const std::string& id) {
    return eval("tabs.html", "window.__VELLUM__.core.invoke('switch_account', {id: '" + id + "'}).then(() => 'done')")
               .value_or(nlohmann::json()) == "done" &&
           wait_for([&] { return eval("account:" + id, "document.visibilityState").value_or(nullptr) == "visible"; },
                    30s);
  };
  const auto cloud_has = [&](const std::string& text, bool deleted) {
    return wait_for(
        [&] {
          for (const auto& item : api.items(email, "common_phrases"))
            if (item.value("text", "") == text && item.contains("deletedAt") == deleted) return true;
          return false;
        },
        30s);
  };

  // The cloud's phrase, pulled by the pages at their start.
  const auto cloud_only = nlohmann::json::array({"From the cloud"});
  const std::string state =
      "JSON.stringify({caps: window.__ombrelinCaps, cache: window.__ombrelinPhrasesCache, footer: "
      "!!document.querySelector('footer'), cfg: window.__ombrelinTranslateCfg && "
      "window.__ombrelinTranslateCfg.quickPhrasesJson, show: window.__ombrelinTranslateCfg && "
      "window.__ombrelinTranslateCfg.showPhrases})";
  ASSERT_TRUE(bar_is("default", cloud_only))
      << seen.dump() << eval("account:default", state).value_or("?").dump() << "\n"

      << api.calls_to("/api/user/common_phrases").size() << log_text() << program_output();
  ASSERT_TRUE(list_is("second", cloud_only)) << seen.dump() << log_text();

  // Added through the first account's dialog: the second account, not shown,
  // has it in its list and draws it in its bar once shown; the push brings
  // it to the cloud.
  auto added = eval("account:default",
                    "(document.querySelector('footer .waqp-phrase-settings').click(),"
                    " document.getElementById('waqp-new-phrase').value = 'Added in A',"
                    " document.getElementById('waqp-add-phrase').click(), true)");
  ASSERT_TRUE(added) << added.error().message;
  const auto both = nlohmann::json::array({"From the cloud", "Added in A"});
  EXPECT_TRUE(bar_is("default", both)) << seen.dump();
  EXPECT_TRUE(list_is("second", both)) << seen.dump() << log_text();
  EXPECT_EQ(eval("account:second", bar).value_or(nullptr), nlohmann::json::array()) << "a page not shown draws no bar";
  ASSERT_TRUE(show("second")) << report();
  EXPECT_TRUE(bar_is("second", both)) << seen.dump() << log_text();
  ASSERT_TRUE(show("default")) << report();
  EXPECT_TRUE(cloud_has("Added in A", false)) << api.items(email, "common_phrases").dump() << log_text();

  // Deleted in the settings window's manager: gone from both bars, and the
  // tombstone reaches the cloud.
  const std::string rows =
      "Array.from(document.querySelectorAll('#phrase-manage-list .phrase-row textarea')).map(t => t.value)";
  ASSERT_TRUE(wait_for(
      [&] {
        auto r = eval("index.html",
                      "window.__vellumSettingsReady.then(() => (document.getElementById('waqp-phrase-settings')"
                      ".click(), new Promise(ok => setTimeout(ok, 300))).then(() => " +
                          rows + "))");
        seen = r ? *r : nlohmann::json(r.error().message);
        return seen == both;
      },
      30s))
      << seen.dump() << log_text() << program_output();
  auto deleted = eval("index.html",
                      "(Array.from(document.querySelectorAll('#phrase-manage-list .phrase-row'))"
                      ".find(r => r.querySelector('textarea').value === 'Added in A')"
                      ".querySelector('.phrase-delete').click(), true)");
  ASSERT_TRUE(deleted) << deleted.error().message;
  EXPECT_TRUE(bar_is("default", cloud_only)) << seen.dump() << log_text();
  EXPECT_TRUE(list_is("second", cloud_only)) << seen.dump();
  EXPECT_TRUE(cloud_has("Added in A", true)) << api.items(email, "common_phrases").dump() << log_text();
  EXPECT_TRUE(running()) << program_output();

  // A burst of saves from one page reaches the other coalesced, and ends on
  // the last list.
  auto burst = eval("account:default", R"((() => {
    const core = window.__VELLUM__.core;
    const kept = JSON.parse(window.__ombrelinTranslateCfg.quickPhrasesJson);
    const saves = [];
    for (let i = 1; i <= 12; i++) {
      const list = kept.concat([{id: "cp_burst", text: "Burst " + i, order: 9, updatedAt: Date.now() + i}]);
      saves.push(core.invoke("save_quick_phrases", {phrasesJson: JSON.stringify(list)}));
    }
    return Promise.all(saves).then(() => true);
  })())");
  ASSERT_TRUE(burst && *burst == true) << (burst ? burst->dump() : burst.error().message) << log_text();
  EXPECT_TRUE(list_is("second", nlohmann::json::array({"From the cloud", "Burst 12"}))) << seen.dump() << log_text();

  // A page whose translations hang saves a phrase, and the program is told
  // to end before anything answers them: the phrase is on disk all the same.
  auto busy = eval("account:second", R"((() => {
    const core = window.__VELLUM__.core;
    for (let i = 0; i < 8; i++)
      core.invoke("translate_text", {text: "hang " + i, targetLang: "en", engine: "bing"}).catch(() => {});
    return true;
  })())");
  ASSERT_TRUE(busy) << busy.error().message;
  ASSERT_TRUE(wait_for([&] { return silent->accepted() >= 4; }, 60s)) << silent->accepted() << log_text();
  ASSERT_EQ(save_quick_phrase("account:second", "Kept at the end"), "");
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  const auto kept = [&] {
    const auto stored = stored_settings();
    return stored.is_object() && stored.value("quick_phrases_json", "").find("Kept at the end") != std::string::npos;
  };
  EXPECT_TRUE(wait_for(kept, 60s)) << stored_settings().dump() << log_text();
  // The service goes: the hanging translations fail, and the end is clean.
  silent.reset();
  const int status = wait_exit(30s);
  EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << program_output();
  EXPECT_TRUE(kept()) << stored_settings().dump();
}

}  // namespace
}  // namespace vb::e2e
