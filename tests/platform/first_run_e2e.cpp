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

  // What keeps the user from the way out of the sign-in page: each of the
  // Network settings link and the current form's submit button that is not
  // wholly inside the viewport or not the element a click at its centre
  // reaches, and a message line that runs off the side or is cut short.
  // Empty when all is well.
  json way_out_problems() {
    auto r = eval("login.html", R"((() => {
      const out = [];
      const vw = window.innerWidth, vh = window.innerHeight;
      const submit = document.getElementById('register-form').hidden ? 'login-submit' : 'register-submit';
      for (const id of ['login-network', submit]) {
        const el = document.getElementById(id);
        const b = el.getBoundingClientRect();
        const inside = b.width > 0 && b.height > 0 && b.left >= 0 && b.top >= 0 && b.right <= vw && b.bottom <= vh;
        const hit = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
        if (!inside || !(hit === el || el.contains(hit)))
          out.push(id + ' at ' + [b.left, b.top, b.right, b.bottom].map(Math.round).join(',') + ' in ' + vw + 'x' + vh +
                   ', a click reaches ' + (hit ? hit.id || hit.tagName : 'nothing'));
      }
      const message = document.getElementById('login-error');
      const line = message.getBoundingClientRect();
      if (line.right > vw || document.documentElement.scrollWidth > vw) out.push('the message runs off the side');
      if (message.scrollHeight > message.clientHeight + 1) out.push('the message is cut short');
      return out;
    })())");
    return r ? *r : json(r.error().message);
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

// The longest error the sign-in can meet (a host name of 253 characters for
// the service and for the proxy, the highest port, the longest reason) pushes
// neither the Network settings link nor the submit button out of the fixed
// window, in either language; after the failure the focus is back in the
// password field, so Enter tries again.
TEST_F(FirstRunE2E, TheWayOutStaysInTheWindowWhateverTheErrorsLength) {
  // Host names of 253 characters in labels of 63; the proxy's ends in
  // ".localhost", which resolves to this machine without a name server.
  const auto long_name = [](std::string_view tail) {
    std::string name;
    while (name.size() + 64 + tail.size() <= 253) name += std::string(63, 'p') + ".";
    name += std::string(253 - name.size() - tail.size(), 'q');
    return name + std::string(tail);
  };
  const std::string cloud = "https://" + long_name(".example") + ":65535";
  const std::string proxy_host = long_name(".localhost");
  ASSERT_EQ(proxy_host.size(), 253u);
  settings::Settings s;
  s.autostart = false;
  s.hotkey_enabled = false;
  s.ui_lang = "en";
  s.proxy_mode = settings::ProxyMode::custom;
  s.proxy_custom = accounts::ProxyEndpoint{accounts::ProxyScheme::socks5, proxy_host,
                                           static_cast<std::uint16_t>(refusing_.port()), "", ""};
  write_settings(s);
  start_inspectable({{"cloud_api_base", cloud}});
  ASSERT_TRUE(login_shows("document.readyState === 'complete' && document.documentElement.lang", "en")) << report();
  EXPECT_EQ(way_out_problems(), json::array()) << "before any error";

  // A real failure through the dead proxy, the submit button pressed.
  const std::string sign_in =
      "document.getElementById('login-email').value = 'user@example.test';"
      "document.getElementById('login-password').value = 'secret-pass';"
      "document.getElementById('login-submit').focus();"
      "document.getElementById('login-submit').click();";
  ASSERT_EQ(act(sign_in), "") << report();
  const std::string proxy = "socks5://" + proxy_host + ":" + std::to_string(refusing_.port());
  ASSERT_TRUE(login_shows("document.getElementById('login-error').textContent",
                          "Could not reach the cloud service at " + cloud + " through the proxy " + proxy +
                              ": connection refused."))
      << report();
  EXPECT_EQ(way_out_problems(), json::array());
  EXPECT_TRUE(login_shows("document.activeElement && document.activeElement.id", "login-password")) << report();

  // The longest reason, in both languages: the native side's answer as it
  // words it, given to the page's own sign-in in place of the service's.
  const std::string longest =
      "request failed: could not reach " + cloud + " through the proxy socks5://" + proxy_host + ":65535: " +
      "proxy name not found";
  const std::string answer_with_longest =
      "const api = window.__VELLUM__.core, real = api.invoke;"
      "api.invoke = (cmd, args) => cmd === 'membership_login' || cmd === 'membership_register'"
      "  ? Promise.reject(new Error(" + json(longest).dump() + ")) : real(cmd, args);";
  for (const std::string lang : {"en", "zh"}) {
    SCOPED_TRACE(lang);
    if (lang == "zh") {
      s.ui_lang = "zh";
      write_settings(s);
      ASSERT_EQ(act_in("login.html", "", "location.reload();"), "") << report();
      ASSERT_TRUE(login_shows("document.readyState === 'complete' && document.documentElement.lang", "zh-CN"))
          << report();
    }
    ASSERT_EQ(act(answer_with_longest + sign_in), "") << report();
    ASSERT_TRUE(login_shows("document.getElementById('login-error').textContent.includes(" +
                                json(lang == "en" ? "the proxy's name was not found" : "找不到代理的主机名").dump() +
                                ")",
                            true))
        << report();
    EXPECT_EQ(way_out_problems(), json::array());
    EXPECT_TRUE(login_shows("document.activeElement && document.activeElement.id", "login-password")) << report();
    // The registration form is taller: its button stays within reach too.
    ASSERT_EQ(act("document.getElementById('tab-register').click();"
                  "document.getElementById('register-email').value = 'new@example.test';"
                  "document.getElementById('register-password').value = 'secret-pass';"
                  "document.getElementById('register-confirm').value = 'secret-pass';"
                  "document.getElementById('register-submit').click();"),
              "")
        << report();
    ASSERT_TRUE(login_shows("document.getElementById('login-error').textContent.length > 500", true)) << report();
    EXPECT_EQ(way_out_problems(), json::array());
    ASSERT_EQ(act("document.getElementById('tab-login').click();"), "") << report();
  }
}

}  // namespace
}  // namespace vb::e2e
