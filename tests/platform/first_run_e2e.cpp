// The real program's first run with a program-wide proxy that is gone: the
// sign-in fails and names the service and the proxy, the user switches the
// proxy off from the sign-in window itself (the settings window needs a
// session), and the next sign-in reaches the fake cloud and opens the shell.
// Driven through the engine's remote inspector as a user would drive it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/fake_cloud_api.h"
#include "fakes/temp_env.h"
#include "program_fixture.h"
#include "settings/settings_file.h"

namespace vb::e2e {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

class FirstRunE2E : public ProgramFixture {
 protected:
  void SetUp() override {
    ProgramFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    cloud_.add_account("user@example.test", "secret-pass");
  }

  // Runs |statements| in the sign-in page; the error text, or empty.
  std::string act(const std::string& statements) { return act_in("login.html", statements); }

  bool login_shows(const std::string& expression, const json& want, std::chrono::milliseconds timeout = 60s) {
    return page_shows("login.html", expression, want, timeout);
  }

  testing::FakeCloudApi cloud_;
};

TEST_F(FirstRunE2E, ADeadProxyIsRepairedFromTheSignInWindowAndTheSignInThenSucceeds) {
  // A program-wide proxy that nothing answers at, and no session.
  const int dead = refusing_.port();
  settings::Settings s;
  s.autostart = false;
  s.hotkey_enabled = false;
  s.ui_lang = "en";
  s.proxy_mode = settings::ProxyMode::custom;
  s.proxy_custom = accounts::ProxyEndpoint{accounts::ProxyScheme::http, "127.0.0.1", static_cast<std::uint16_t>(dead),
                                           "", ""};
  write_settings(s);
  start_inspectable({{"cloud_api_base", cloud_.base_url()}});
  ASSERT_TRUE(login_shows("document.readyState === 'complete' && document.documentElement.lang", "en")) << report();

  const std::string sign_in =
      "document.getElementById('login-email').value = 'user@example.test';"
      "document.getElementById('login-password').value = 'secret-pass';"
      "document.getElementById('login-submit').click();";
  ASSERT_EQ(act(sign_in), "") << report();
  const std::string proxy = "http://127.0.0.1:" + std::to_string(dead);
  EXPECT_TRUE(login_shows("document.getElementById('login-error').textContent",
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
  ASSERT_TRUE(login_shows("!document.getElementById('network-form').hidden && "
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
  EXPECT_TRUE(login_shows("document.getElementById('login-error').textContent", "Network settings saved.")) << report();
  const auto stored = stored_settings();
  EXPECT_EQ(stored.value("proxy_mode", ""), "direct");
  EXPECT_EQ(stored.value("ui_lang", ""), "en") << "nothing else of the record changes";

  // Signing in now reaches the cloud; the sign-in window gives way (so the
  // click comes after the answer).
  ASSERT_EQ(act_in("login.html", "", sign_in), "") << report();
  ASSERT_TRUE(wait_for([&] { return cloud_.calls_to("/api/auth/login").size() == 1; }, 60s)) << report();
  EXPECT_TRUE(wait_for([&] { return std::filesystem::exists(data_dir_ / "membership_auth.json"); }, 30s)) << report();
  EXPECT_TRUE(wait_for([&] { return !eval("login.html", "1"); }, 30s)) << "the sign-in window stayed open\n" << report();

  // Signed in, the settings window opens on request; its title bar's close
  // button is a real target with a visible glyph.
  ASSERT_EQ(launch_again({"--settings"}), 0) << testing::read_file(tmp_ / "second.out");
  const std::string close_box =
      "(() => { const b = document.getElementById('window-close').getBoundingClientRect();"
      " const g = document.querySelector('#window-close svg').getBoundingClientRect();"
      " return [Math.round(b.width), Math.round(b.height), Math.round(g.width), Math.round(g.height)]; })()";
  ASSERT_TRUE(wait_for([&] { return eval("index.html", "document.readyState").has_value(); }, 60s)) << report();
  const auto box = eval("index.html", close_box);
  ASSERT_TRUE(box && box->is_array()) << (box ? box->dump() : box.error().message);
  EXPECT_GE((*box)[0].get<int>(), 24) << box->dump();
  EXPECT_GE((*box)[1].get<int>(), 24) << box->dump();
  EXPECT_GE((*box)[2].get<int>(), 8) << box->dump();
  EXPECT_GE((*box)[3].get<int>(), 8) << box->dump();
}

}  // namespace
}  // namespace vb::e2e
