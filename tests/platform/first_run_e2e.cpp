// The real program's first run with a program-wide proxy that is gone: the
// sign-in fails and names the service and the proxy, the user switches the
// proxy off from the sign-in window itself (the settings window needs a
// session), and the next sign-in reaches the fake cloud and opens the shell.
// Driven through the engine's remote inspector as a user would drive it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "applock/config.h"
#include "fakes/fake_cloud_api.h"
#include "fakes/temp_env.h"
#include "lib/load_problems.h"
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

  // What keeps the user from the sign-in page's controls: each control of
  // the form shown, the tabs, the Network settings link and the buttons of a
  // notice of set-aside files that is not wholly inside the viewport or not
  // what a click at its centre reaches; a window that scrolls (its scroll
  // bar would show with nothing to scroll to); and a message that runs off
  // the side, out of view, or is cut short without a box of its own of two
  // lines at least to scroll it in. Empty when all is well.
  json way_out_problems() {
    auto r = eval("login.html", "((reach) => {"
                  "  const shown = (el) => el && el.getClientRects().length > 0;"
                  "  const form = ['login-form', 'register-form', 'network-form']"
                  "    .map((id) => document.getElementById(id)).find((f) => !f.hidden);"
                  "  const controls = Array.from(form.querySelectorAll('input, select, button')).filter(shown);"
                  "  for (const el of document.querySelectorAll('.tab, #login-network, .file-notice-actions button'))"
                  "    if (shown(el)) controls.push(el);"
                  "  const out = reach(controls);"
                  "  const body = document.getElementById('login-body');"
                  "  if (body.scrollHeight > body.clientHeight)"
                  "    out.push('the window scrolls: ' + body.scrollHeight + ' in ' + body.clientHeight);"
                  "  const vw = innerWidth;"
                  "  const message = document.getElementById('login-error');"
                  "  const line = message.getBoundingClientRect(), view = body.getBoundingClientRect();"
                  "  if (line.right > vw || document.documentElement.scrollWidth > vw) out.push('the message runs off the side');"
                  "  if (message.textContent && (line.top < view.top || line.bottom > view.bottom + 1))"
                  "    out.push('the message is out of view');"
                  "  const style = getComputedStyle(message);"
                  "  if (message.scrollHeight > message.clientHeight + 1 &&"
                  "      (style.overflowY !== 'auto' || message.clientHeight < 2.9 * parseFloat(style.fontSize) - 1))"
                  "    out.push('the message is cut short');"
                  "  return out;"
                  "})(" + std::string(kReachScript) + ")");
    return r ? *r : json(r.error().message);
  }

  // The notice's lines in the sign-in page, once there are |count|.
  json notice_lines(std::size_t count) {
    json got;
    wait_for(
        [&] {
          auto r = eval("login.html", "Array.from(document.querySelectorAll('.file-notice li'), (li) => li.textContent)");
          got = r ? *r : json();
          return got.is_array() && got.size() == count;
        },
        60s);
    return got;
  }

  // Shows the form of |view| ("login", "register", or "network" with the
  // custom proxy's fields); whether it came.
  bool show_view(const std::string& view) {
    if (view != "network")
      return act("if (!document.getElementById('network-form').hidden) document.getElementById('network-back').click();"
                 "document.getElementById('tab-" + view + "').click();") == "" &&
             login_shows("!document.getElementById('" + view + "-form').hidden", true);
    return act("document.getElementById('login-network').click();") == "" &&
           login_shows("!document.getElementById('network-form').hidden", true) &&
           act("const mode = document.getElementById('network-mode'); mode.value = 'custom';"
               "mode.dispatchEvent(new Event('change'));") == "";
  }

  // Reloads the sign-in page in |lang| ("en" or "zh"), the settings saved
  // as |s| otherwise.
  void reload_in(settings::Settings s, const std::string& lang) {
    s.ui_lang = lang;
    write_settings(s);
    ASSERT_EQ(act_in("login.html", "", "location.reload();"), "") << report();
    ASSERT_TRUE(login_shows("document.readyState === 'complete' && document.documentElement.lang",
                            lang == "en" ? "en" : "zh-CN"))
        << report();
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
    while (name.size() + 64 + tail.size() <= 253) name.append(63, 'p').push_back('.');
    name.append(253 - name.size() - tail.size(), 'q');
    name += tail;
    return name;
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

// The settings and the accounts cut short on disk, an app-lock record set
// aside by an earlier run and not dismissed yet, and no session: the
// sign-in window the program opens tells the three set-aside files in its
// compact notice (the page loads the notice's script itself), every control
// of its three forms stays in reach beside it, also with a refused
// sign-in's message, in both languages, and the details give every line in
// full. Dismissed, the notice is gone for good and the window shows its
// brand again, its controls still in reach.
TEST_F(FirstRunE2E, SetAsideFilesAreToldInTheSignInWindowWithEveryControlInReach) {
  settings::Settings s;
  s.autostart = false;
  s.hotkey_enabled = false;
  write_settings(s);
  write_one_account("default", "Main");
  for (const char* name : {"settings.json", "accounts.json"}) {
    const std::string text = testing::read_file(data_dir_ / name);
    testing::write_file(data_dir_ / name, text.substr(0, text.size() / 2));
  }
  // (A damaged record in this run would start the program locked, with no
  // sign-in window to show.)
  const std::string lock_copy = (data_dir_ / applock::kAppLockFile).string() + ".rejected-20261214T081500Z";
  testing::write_file(lock_copy, "{\"enabled\": true, \"password_phc\": \"$argon2id$v=19");
  testing::write_file(data_dir_ / kFileNoticesFile,
                      json{{"notices", {{{"id", lock_copy}, {"file", "app-lock.json"}, {"copy", lock_copy},
                                         {"copy_error", ""}, {"reason", "not_json"},
                                         {"detail", "the text is not one valid JSON value"}, {"kept", "password"}}}}}
                          .dump());
  start_inspectable({{"cloud_api_base", cloud_.base_url()}});
  // A new settings record takes the session's language: Chinese.
  ASSERT_TRUE(login_shows("document.readyState === 'complete' && document.documentElement.lang", "zh-CN"))
      << report();
  const json lines = notice_lines(3);
  ASSERT_EQ(lines.size(), 3u) << lines.dump() << report();
  // Where each copy lies, in full.
  std::vector<std::string> copies;
  for (const auto& e : std::filesystem::directory_iterator(data_dir_))
    if (e.path().filename().string().find(".rejected-") != std::string::npos) copies.push_back(e.path().string());
  ASSERT_EQ(copies.size(), 3u) << lines.dump();
  EXPECT_TRUE(login_shows("document.querySelector('.file-notice').classList.contains('is-compact') &&"
                          " document.querySelector('.file-notice-sheet').hidden",
                          true))
      << report();

  for (const std::string lang : {"zh", "en"}) {
    SCOPED_TRACE(lang);
    if (lang == "en") {
      reload_in(s, "en");
      ASSERT_EQ(notice_lines(3).size(), 3u) << report();
    }
    for (const std::string view : {"login", "register", "network"}) {
      SCOPED_TRACE(view);
      ASSERT_TRUE(show_view(view)) << report();
      EXPECT_EQ(way_out_problems(), json::array());
    }
    // A sign-in the cloud refuses: its reason beside the notice.
    ASSERT_TRUE(show_view("login")) << report();
    ASSERT_EQ(act("document.getElementById('login-email').value = 'user@example.test';"
                  "document.getElementById('login-password').value = 'not-the-password';"
                  "document.getElementById('login-submit').click();"),
              "")
        << report();
    ASSERT_TRUE(login_shows("document.getElementById('login-error').textContent",
                            lang == "en" ? "Incorrect email or password" : "邮箱或密码不正确"))
        << report();
    EXPECT_EQ(way_out_problems(), json::array());
    EXPECT_EQ(notice_details_problems("login.html", copies), json::array());
    EXPECT_EQ(way_out_problems(), json::array()) << "after the details";
  }

  // Dismissed from the window: gone there and at the native side, and the
  // brand is back above the form.
  ASSERT_EQ(act("document.querySelector('.file-notice-actions .file-notice-dismiss').click();"), "") << report();
  EXPECT_TRUE(login_shows("document.querySelector('.file-notice') === null &&"
                          " document.querySelector('.brand-mark').getClientRects().length > 0",
                          true))
      << report();
  EXPECT_TRUE(login_shows("window.__VELLUM__.core.invoke('file_notices').then((l) => l.length)", 0)) << report();
  for (const std::string view : {"login", "register", "network"}) {
    SCOPED_TRACE(view);
    ASSERT_TRUE(show_view(view)) << report();
    EXPECT_EQ(way_out_problems(), json::array());
  }
}

// The longest notices the program can have to tell (three files whose
// paths are as long as a path can be) together with the longest sign-in
// error: every control of the sign-in, registration and network forms in
// reach, in both languages, and the notice's whole text in its details.
TEST_F(FirstRunE2E, BesideTheLongestNoticesAndErrorEveryControlStaysInReach) {
  settings::Settings s;
  s.autostart = false;
  s.hotkey_enabled = false;
  s.ui_lang = "en";
  write_settings(s);
  start_inspectable({{"cloud_api_base", cloud_.base_url()}});
  ASSERT_TRUE(login_shows("document.readyState === 'complete' && document.documentElement.lang", "en")) << report();
  const json notices = longest_file_notices();
  std::vector<std::string> paths;
  for (const auto& n : notices) {
    const std::string text = n["copy"].get<std::string>() + n["copy_error"].get<std::string>();
    ASSERT_GE(text.size(), 4095u);
    paths.push_back(text);
  }
  // The native side's answer to a sign-in through a proxy whose name was
  // not found, for a service and a proxy of the longest host names.
  const std::string host(253, 'p');
  const std::string longest = "request failed: could not reach https://" + host + ":65535 through the proxy socks5://" +
                              host + ":65535: proxy name not found";
  const std::string refuse_all =
      "const core = window.__VELLUM__.core, real = core.invoke;"
      "core.invoke = (cmd, args) => cmd === 'membership_login' || cmd === 'membership_register'"
      "  ? Promise.reject(new Error(" + json(longest).dump() + ")) : real(cmd, args);";
  for (const std::string lang : {"en", "zh"}) {
    SCOPED_TRACE(lang);
    if (lang == "zh") reload_in(s, "zh");
    ASSERT_EQ(act(show_file_notices(notices)), "") << report();
    ASSERT_EQ(notice_lines(3).size(), 3u) << report();
    for (const std::string view : {"login", "register", "network"}) {
      SCOPED_TRACE(view);
      ASSERT_TRUE(show_view(view)) << report();
      EXPECT_EQ(way_out_problems(), json::array());
    }
    for (const std::string view : {"login", "register"}) {
      SCOPED_TRACE(view);
      ASSERT_TRUE(show_view(view)) << report();
      ASSERT_EQ(act(refuse_all + (view == "login" ? "document.getElementById('login-email').value = 'a@example.test';"
                                                    "document.getElementById('login-password').value = 'pw';"
                                                  : "document.getElementById('register-email').value = 'a@example.test';"
                                                    "document.getElementById('register-password').value = 'secret-pass';"
                                                    "document.getElementById('register-confirm').value = 'secret-pass';") +
                    "document.getElementById('" + view + "-submit').click();"),
                "")
          << report();
      ASSERT_TRUE(login_shows("document.getElementById('login-error').textContent.length > 500", true)) << report();
      EXPECT_EQ(way_out_problems(), json::array());
    }
    EXPECT_EQ(notice_details_problems("login.html", paths), json::array());
  }
}

}  // namespace
}  // namespace vb::e2e
