// The real program's first run with a program-wide proxy that is gone: the
// sign-in fails and names the service and the proxy, the user switches the
// proxy off from the sign-in window itself (the settings window needs a
// session), and the next sign-in reaches the fake cloud and opens the shell.
// Driven through the engine's remote inspector as a user would drive it.

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_cloud_api.h"
#include "fakes/net_servers.h"
#include "fakes/temp_env.h"
#include "page_server.h"
#include "secrets/credential_store.h"
#include "settings/settings_file.h"

namespace vb::e2e {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(200ms);
  }
  return done();
}

// A loopback port that nothing listens on (free a moment ago).
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

class FirstRunE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP() << "needs the private session of scripts/with-session.sh";
    std::filesystem::create_directories(tmp_ / "cert");
    auto cert = testing::write_certificate_files(testing::make_test_certificate(), tmp_ / "cert");
    ASSERT_TRUE(cert) << cert.error().message;
    cert_ = *cert;
    server_ = std::make_unique<PageServer>("127.0.0.1", &cert_);
    ASSERT_TRUE(server_->running());
    server_->add_directory("/", VB_MESSAGING_PAGE_DIR);
    for (const char* d : {"home", "data", "config", "cache", "run"}) std::filesystem::create_directories(tmp_ / d);
    std::filesystem::permissions(tmp_ / "run", std::filesystem::perms::owner_all);
    data_dir_ = tmp_ / "data" / "app.ombrelin.desktop";
    std::filesystem::create_directories(data_dir_);
    const json services = {{"messaging_origin", server_->origin()},
                           {"messaging_tls_certificate", cert_.cert.string()},
                           {"cloud_api_base", cloud_.base_url()},
                           {"developer_extras", true}};
    testing::write_file(tmp_ / "services.json", services.dump());
    cloud_.add_account("user@example.test", "secret-pass");
  }

  void TearDown() override {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 50 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(100ms);
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }

  void launch() {
    inspector_ = "127.0.0.1:" + std::to_string(free_port());
    pid_ = start({});
    ASSERT_GE(pid_, 0);
  }

  // The program with |args| (a later launch hands them to the running one).
  pid_t start(const std::vector<std::string>& args) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("HOME", (tmp_ / "home").c_str(), 1);
      ::setenv("XDG_DATA_HOME", (tmp_ / "data").c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", (tmp_ / "config").c_str(), 1);
      ::setenv("XDG_CACHE_HOME", (tmp_ / "cache").c_str(), 1);
      ::setenv("XDG_RUNTIME_DIR", (tmp_ / "run").c_str(), 1);
      ::setenv("VELLUMBROOK_SERVICES", (tmp_ / "services.json").c_str(), 1);
      ::setenv("WEBKIT_INSPECTOR_HTTP_SERVER", inspector_.c_str(), 1);
      ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      ::setenv("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1:suppressions=" VB_UBSAN_SUPPRESSIONS, 1);
      if (FILE* out = std::freopen((tmp_ / "program.out").c_str(), "a", stderr)) (void)out;
      for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"})
        ::unsetenv(name);
      std::vector<std::string> argv{VB_PROGRAM};
      argv.insert(argv.end(), args.begin(), args.end());
      std::vector<char*> raw;
      for (auto& a : argv) raw.push_back(a.data());
      raw.push_back(nullptr);
      ::execv(raw[0], raw.data());
      ::_exit(127);
    }
    return pid;
  }

  // |expression|'s value in the page whose URL holds |page|, or the error.
  Result<json> eval(const std::string& expression, const std::string& page = "login.html") {
    int out[2];
    if (::pipe(out) != 0) return fail(Errc::io, "pipe");
    const pid_t child = ::fork();
    if (child == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      const std::string script = std::string(VB_SOURCE_DIR) + "/tests/platform/page_eval.js";
      ::execlp("node", "node", "--no-warnings", "--experimental-websocket", script.c_str(), inspector_.c_str(),
               page.c_str(), expression.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    auto parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return fail(Errc::parse, "driver said: " + text);
    if (parsed.contains("error")) return fail(Errc::internal, parsed["error"].dump());
    return parsed["ok"];
  }

  // Runs |statements| in the sign-in page; the error text, or empty.
  std::string act(const std::string& statements) {
    auto r = eval("(() => { " + statements + " return true; })()");
    return r ? std::string() : r.error().message;
  }

  bool page_shows(const std::string& expression, const json& want, std::chrono::milliseconds timeout = 60s) {
    return wait_for(
        [&] {
          auto r = eval(expression);
          return r && *r == want;
        },
        timeout);
  }

  std::string log_text() {
    const auto file = tmp_ / "data" / "Vellumbrook" / "logs" / "ombrelin.log";
    return std::filesystem::exists(file) ? testing::read_file(file) : std::string();
  }
  std::string report() {
    const auto out = tmp_ / "program.out";
    return log_text() + (std::filesystem::exists(out) ? testing::read_file(out) : std::string());
  }
  json stored_settings() {
    auto j = json::parse(testing::read_file(data_dir_ / "settings.json"), nullptr, false);
    return j.is_discarded() ? json() : j;
  }

  testing::TempDir tmp_;
  testing::CertificateFiles cert_;
  std::unique_ptr<PageServer> server_;
  testing::FakeCloudApi cloud_;
  std::filesystem::path data_dir_;
  std::string inspector_;
  pid_t pid_ = -1;
};

TEST_F(FirstRunE2E, ADeadProxyIsRepairedFromTheSignInWindowAndTheSignInThenSucceeds) {
  // A program-wide proxy that nothing answers at, and no session.
  const int dead = free_port();
  auto store = secrets::make_secret_service_store();
  settings::Settings s;
  s.autostart = false;
  s.hotkey_enabled = false;
  s.ui_lang = "en";
  s.proxy_mode = settings::ProxyMode::custom;
  s.proxy_custom = accounts::ProxyEndpoint{accounts::ProxyScheme::http, "127.0.0.1", static_cast<std::uint16_t>(dead),
                                           "", ""};
  ASSERT_TRUE(settings::write_settings_file(data_dir_, *store, s));
  launch();
  ASSERT_TRUE(page_shows("document.readyState === 'complete' && document.documentElement.lang", "en")) << report();

  const std::string sign_in =
      "document.getElementById('login-email').value = 'user@example.test';"
      "document.getElementById('login-password').value = 'secret-pass';"
      "document.getElementById('login-submit').click();";
  ASSERT_EQ(act(sign_in), "") << report();
  const std::string proxy = "http://127.0.0.1:" + std::to_string(dead);
  EXPECT_TRUE(page_shows("document.getElementById('login-error').textContent",
                         "Could not reach the cloud service at " + cloud_.base_url() + " through the proxy " + proxy +
                             ": connection refused."))
      << report();
  EXPECT_NE(log_text().find("cloud: POST " + cloud_.base_url() + "/api/auth/login failed: request failed: could not "
                            "reach " + cloud_.base_url() + " through the proxy " + proxy),
            std::string::npos)
      << report();
  EXPECT_TRUE(cloud_.calls_to("/api/auth/login").empty());

  // The way out: network settings on the sign-in window, the proxy off.
  ASSERT_EQ(act("document.getElementById('login-network').click();"), "") << report();
  ASSERT_TRUE(page_shows("!document.getElementById('network-form').hidden && "
                         "document.getElementById('network-mode').value + ' ' + "
                         "document.getElementById('network-host').value + ':' + "
                         "document.getElementById('network-port').value",
                         "custom 127.0.0.1:" + std::to_string(dead)))
      << report();
  ASSERT_EQ(act("const mode = document.getElementById('network-mode'); mode.value = 'direct';"
                "mode.dispatchEvent(new Event('change'));"
                "document.getElementById('network-save').click();"),
            "")
      << report();
  EXPECT_TRUE(page_shows("document.getElementById('login-error').textContent", "Network settings saved.")) << report();
  const auto stored = stored_settings();
  EXPECT_EQ(stored.value("proxy_mode", ""), "direct");
  EXPECT_EQ(stored.value("ui_lang", ""), "en") << "nothing else of the record changes";

  // Signing in now reaches the cloud; the sign-in window gives way.
  ASSERT_EQ(act(sign_in), "") << report();
  ASSERT_TRUE(wait_for([&] { return cloud_.calls_to("/api/auth/login").size() == 1; }, 60s)) << report();
  EXPECT_TRUE(wait_for([&] { return std::filesystem::exists(data_dir_ / "membership_auth.json"); }, 30s)) << report();
  EXPECT_TRUE(wait_for([&] { return !eval("1"); }, 30s)) << "the sign-in window stayed open\n" << report();

  // Signed in, the settings window opens on request; its title bar's close
  // button is a real target with a visible glyph.
  const pid_t second = start({"--settings"});
  ASSERT_GT(second, 0);
  int status = 0;
  ::waitpid(second, &status, 0);
  const std::string close_box =
      "(() => { const b = document.getElementById('window-close').getBoundingClientRect();"
      " const g = document.querySelector('#window-close svg').getBoundingClientRect();"
      " return [Math.round(b.width), Math.round(b.height), Math.round(g.width), Math.round(g.height)]; })()";
  ASSERT_TRUE(wait_for([&] { return eval("document.readyState", "index.html").has_value(); }, 60s)) << report();
  const auto box = eval(close_box, "index.html");
  ASSERT_TRUE(box && box->is_array()) << (box ? box->dump() : box.error().message);
  EXPECT_GE((*box)[0].get<int>(), 24) << box->dump();
  EXPECT_GE((*box)[1].get<int>(), 24) << box->dump();
  EXPECT_GE((*box)[2].get<int>(), 8) << box->dump();
  EXPECT_GE((*box)[3].get<int>(), 8) << box->dump();
}

}  // namespace
}  // namespace vb::e2e
