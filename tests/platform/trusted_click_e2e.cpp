// Chats opened for the user in the real program, against a messaging page
// that, like the real service, switches conversations only on the user's own
// input (events whose isTrusted is true): the click the account page asks
// for at a chat row must come from the native side as display input. A
// notification route and a whatsapp://send link from a second launch, and a
// follow-up to-do, each open their chat; a link whose phone is no number
// opens nothing; the click is refused outside the view and in a hidden one.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "accounts/accounts_file.h"
#include "fakes/temp_env.h"
#include "page_server.h"
#include "program_run.h"
#include "secrets/credential_store.h"
#include "settings/settings_file.h"

namespace vb::e2e {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// Turns the page's trust rule on before anything can click.
constexpr const char* kTrustedOnlyDriver = "window.__fakeWa.setTrustedRowClicksOnly(true);";

class TrustedClickE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP() << "needs the private session of scripts/with-session.sh";
    std::filesystem::create_directories(tmp_ / "cert");
    auto cert = testing::write_certificate_files(testing::make_test_certificate(), tmp_ / "cert");
    ASSERT_TRUE(cert) << cert.error().message;
    cert_ = *cert;
    site_ = std::make_unique<PageServer>("127.0.0.1", &cert_);
    ASSERT_TRUE(site_->running());
    auto index = testing::read_file(messaging_page_dir() / "index.html");
    index.insert(index.rfind("</body>"), "<script src=\"/e2e-driver.js\"></script>\n");
    site_->add("/", index);
    PageServer::Page driver;
    driver.body = kTrustedOnlyDriver;
    driver.content_type = "text/javascript";
    site_->add("/e2e-driver.js", driver);
    site_->add_directory("/", messaging_page_dir());

    for (const char* d : {"home", "data", "config", "cache", "run"}) std::filesystem::create_directories(tmp_ / d);
    std::filesystem::permissions(tmp_ / "run", std::filesystem::perms::owner_all);
    const auto data_dir = tmp_ / "data" / "app.ombrelin.desktop";
    std::filesystem::create_directories(data_dir);
    const json services = {{"messaging_origin", site_->origin()},
                           {"messaging_tls_certificate", cert_.cert.string()},
                           {"cloud_api_base", "https://127.0.0.1:9"},
                           {"developer_extras", true}};
    testing::write_file(tmp_ / "services.json", services.dump());
    home_ = {tmp_.path(), tmp_ / "services.json", {}};

    auto store = secrets::make_secret_service_store();
    testing::write_file(data_dir / "membership_auth.json",
                        R"({"api_base": "", "email": "user@example.test", "hide_online_support_menu": false})");
    ASSERT_TRUE(store->set({"vellumbrook.membership", "token"}, "e2e-token"));
    settings::Settings s;
    s.autostart = false;
    s.hotkey_enabled = false;
    s.close_to_tray = false;
    ASSERT_TRUE(settings::write_settings_file(data_dir, *store, s));
    accounts::AccountsFile file;
    for (const auto& [id, order] : {std::pair{"default", 0u}, std::pair{"second", 1u}}) {
      accounts::Account a;
      a.id = id;
      a.name = std::string("Account ") + id;
      a.order = order;
      file.accounts.push_back(a);
    }
    ASSERT_TRUE(accounts::write_accounts_file(data_dir, *store, file));
  }

  void TearDown() override { stop_program(pid_); }

  void launch() {
    inspector_ = "127.0.0.1:" + std::to_string(free_loopback_port());
    auto home = home_;
    home.env.emplace_back("WEBKIT_INSPECTOR_HTTP_SERVER", inspector_);
    pid_ = start_program(home, {}, tmp_ / "program.out");
    ASSERT_GT(pid_, 0);
  }

  // A later launch with |args|, which hands them to the running program and
  // ends; its exit code, or -1.
  int launch_again(const std::vector<std::string>& args) {
    const pid_t child = start_program(home_, args, tmp_ / "second.out");
    if (child < 0) return -1;
    int status = 0;
    if (!wait_for([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 60s)) {
      stop_program(child);
      return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  Result<json> eval(const std::string& page, const std::string& expression) {
    return eval_in_page(inspector_, page, expression);
  }

  std::string open_chat() {
    auto r = eval("account:default", "window.__fakeWa.openChatId()");
    return r && r->is_string() ? r->get<std::string>() : std::string();
  }

  // notification_click called by an account page: "true", or the error text.
  std::string click_from(const std::string& account, int x, int y) {
    auto r = eval("account:" + account,
                  "window.__VELLUM__.core.invoke('notification_click', {x: " + std::to_string(x) + ", y: " +
                      std::to_string(y) + "}).then((v) => JSON.stringify(v), (e) => String((e && e.message) || e))");
    return r && r->is_string() ? r->get<std::string>() : (r ? r->dump() : r.error().message);
  }

  std::string log_text() {
    const auto file = tmp_ / "data" / "Vellumbrook" / "logs" / "ombrelin.log";
    return std::filesystem::exists(file) ? testing::read_file(file) : std::string();
  }
  bool log_has(const std::string& text) { return log_text().find(text) != std::string::npos; }
  std::string program_output() { return testing::read_file(tmp_ / "program.out"); }
  bool running() { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

  testing::TempDir tmp_;
  testing::CertificateFiles cert_;
  std::unique_ptr<PageServer> site_;
  ProgramHome home_;
  std::string inspector_;
  pid_t pid_ = -1;
};

TEST_F(TrustedClickE2E, RoutesLinksAndTodosOpenTheirChatsOnAPageThatTrustsOnlyTheUser) {
  launch();
  // The active account's page is loaded and trusts only the user, and its
  // view is shown: a click far off its right edge is refused as outside,
  // no longer as not shown.
  json ready;
  ASSERT_TRUE(wait_for(
      [&] {
        auto r = eval("account:default",
                      "[typeof window.__ombrelinOpenChatByPhone, !!window.__waFollowupTodos, "
                      "window.__fakeWa && window.__fakeWa.ignoredRowClicks()]");
        ready = r ? *r : json(r.error().message);
        return ready == json::parse(R"(["function", true, 0])") &&
               click_from("default", 100000, 10).find("outside") != std::string::npos;
      },
      90s))
      << ready.dump() << click_from("default", 100000, 10) << log_text() << program_output();
  // A script's own click on a row switches nothing here.
  auto own = eval("account:default",
                  "(() => { document.querySelector(\"[role='row'][data-id='4915112345678@c.us']\").click();"
                  " return [window.__fakeWa.openChatId(), window.__fakeWa.ignoredRowClicks()]; })()");
  ASSERT_TRUE(own && *own == json::parse(R"([null, 1])")) << (own ? own->dump() : own.error().message);

  // A notification route handed over by a second launch.
  ASSERT_EQ(launch_again({route_launch_argument(R"({"a":"default","t":"Suppliers"})")}), 0)
      << testing::read_file(tmp_ / "second.out");
  EXPECT_TRUE(wait_for([&] { return open_chat() == "120363000000000001@g.us"; }, 30s)) << log_text();
  EXPECT_TRUE(wait_for([&] { return log_has("js: toast-route: opened target via chat list"); }, 10s)) << log_text();

  // A whatsapp://send link, its scheme and names in capitals.
  ASSERT_EQ(launch_again({"WHATSAPP://SEND?PHONE=%2B1+555+123+0001"}), 0) << testing::read_file(tmp_ / "second.out");
  EXPECT_TRUE(wait_for([&] { return open_chat() == "15551230001@c.us"; }, 30s)) << log_text();
  EXPECT_TRUE(wait_for([&] { return log_has("js: deep link: open by phone row"); }, 10s)) << log_text();

  // The page never fell back to a click of its own.
  auto ignored = eval("account:default", "window.__fakeWa.ignoredRowClicks()");
  EXPECT_TRUE(ignored && *ignored == 1) << (ignored ? ignored->dump() : ignored.error().message);

  // A phone that is no number opens nothing: before, its one digit picked
  // the group whose id holds a "1".
  ASSERT_EQ(launch_again({"whatsapp://send?phone=javascript:alert(1)"}), 0);
  EXPECT_TRUE(wait_for([&] { return log_has("deep link phone rejected: \"javascript:alert(1)\"\n"); }, 20s))
      << log_text();
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(open_chat(), "15551230001@c.us");

  // A follow-up to-do's chat, opened from the to-do.
  auto todo = eval("account:default",
                   "window.__waFollowupTodos.internals.openChatByCustomerKey('+4915112345678', 'Lena Berger', "
                   "'default', '')");
  ASSERT_TRUE(todo && *todo == true) << (todo ? todo->dump() : todo.error().message) << log_text();
  EXPECT_TRUE(wait_for([&] { return open_chat() == "4915112345678@c.us"; }, 30s)) << log_text();

  // The click is refused, as an error, in an account view that is not shown.
  EXPECT_NE(click_from("second", 10, 10).find("not shown"), std::string::npos) << click_from("second", 10, 10);
  EXPECT_TRUE(running()) << program_output();
}

}  // namespace
}  // namespace vb::e2e
