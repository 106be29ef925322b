// A sign-in that cannot reach the cloud service says which service, through
// which proxy and why in plain words, and writes one log line with the same
// facts (never the password): against loopback servers that refuse, present
// an untrusted certificate, never answer, and behind a proxy that is gone.
#include <gtest/gtest.h>

#include <sstream>

#include "fakes/net_servers.h"
#include "membership/cloud_fixture.h"
#include "settings/settings_file.h"

namespace vb::membership {
namespace {

using testing::CloudTest;
using vb::testing::FakeCloudApi;

// A loopback port that nothing listens on (it was free a moment ago).
int closed_port() {
  vb::testing::SilentServer gone;
  return gone.port();
}

class SignInUnreachableTest : public CloudTest {
 protected:
  // Signs in through |base| as the sign-in window does: the failure text.
  std::string sign_in_failure(const std::string& base) {
    auto r = vb::testing::call_command(app(), "membership_login",
                                       {{"email", "user@example.test"}, {"password", kPassword}, {"apiBase", base}},
                                       "login", std::chrono::seconds(90));
    EXPECT_FALSE(r) << "signed in through " << base;
    return r ? std::string() : r.error().message;
  }

  // The log's lines about cloud requests.
  std::vector<std::string> cloud_log_lines() {
    std::vector<std::string> out;
    std::istringstream lines(app_.log_text());
    for (std::string line; std::getline(lines, line);)
      if (line.find("cloud: ") != std::string::npos) out.push_back(line);
    return out;
  }

  void use_proxy(int port) {
    auto s = settings::load_settings(app());
    s.proxy_mode = settings::ProxyMode::custom;
    s.proxy_custom = accounts::ProxyEndpoint{accounts::ProxyScheme::http, "127.0.0.1", static_cast<std::uint16_t>(port),
                                             "proxyuser", "proxy-secret"};
    ASSERT_TRUE(settings::save_settings(app(), s));
  }

  static constexpr const char* kPassword = "pw-never-logged";
};

TEST_F(SignInUnreachableTest, EachReasonIsNamedWithTheServiceAndLoggedOnce) {
  const auto cert = vb::testing::make_test_certificate();
  vb::testing::TlsProxy untrusted(cert, "u", "p");  // a TLS server whose certificate nobody trusts
  vb::testing::SilentServer stalled;
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port());
  const std::string tls = "https://127.0.0.1:" + std::to_string(untrusted.port());
  const std::string silent = "http://127.0.0.1:" + std::to_string(stalled.port());

  struct Case {
    std::string base;
    std::string text;
  };
  const std::vector<Case> cases = {
      {refused, "request failed: could not reach " + refused + ": connection refused"},
      {tls, "request failed: could not reach " + tls + ": certificate not trusted"},
      {silent, "request failed: could not reach " + silent + ": timed out"},
  };
  for (const auto& c : cases) {
    const auto before = cloud_log_lines().size();
    EXPECT_EQ(sign_in_failure(c.base), c.text);
    const auto lines = cloud_log_lines();
    ASSERT_EQ(lines.size(), before + 1) << app_.log_text();
    EXPECT_NE(lines.back().find("cloud: POST " + c.base + "/api/auth/login failed: " + c.text), std::string::npos)
        << lines.back();
  }
  EXPECT_EQ(app_.log_text().find(kPassword), std::string::npos);
  EXPECT_TRUE(api_.calls().empty());
}

TEST_F(SignInUnreachableTest, ADeadProxyIsNamedWithoutItsCredentials) {
  const int dead = closed_port();
  use_proxy(dead);
  const std::string proxy = "http://127.0.0.1:" + std::to_string(dead);
  const std::string text =
      "request failed: could not reach " + api_.base_url() + " through the proxy " + proxy + ": connection refused";
  EXPECT_EQ(sign_in_failure(api_.base_url()), text);
  const auto lines = cloud_log_lines();
  ASSERT_EQ(lines.size(), 1u) << app_.log_text();
  EXPECT_NE(lines[0].find("cloud: POST " + api_.base_url() + "/api/auth/login failed: " + text), std::string::npos)
      << lines[0];
  for (const char* secret : {kPassword, "proxy-secret"})
    EXPECT_EQ(app_.log_text().find(secret), std::string::npos) << secret;
  EXPECT_TRUE(api_.calls().empty());

  // A refusal by the service itself is a failed request too: one line, with
  // its status and the service's words.
  ASSERT_TRUE(settings::update_settings(app(), [](settings::Settings& s) -> Status {
    s.proxy_mode = settings::ProxyMode::direct;
    return {};
  }));
  api_.script("POST", "/api/auth/login", FakeCloudApi::Reply::json(401, {{"message", "invalid credentials"}}));
  EXPECT_FALSE(sign_in_failure(api_.base_url()).empty());
  const auto after = cloud_log_lines();
  ASSERT_EQ(after.size(), 2u) << app_.log_text();
  EXPECT_NE(after[1].find("cloud: POST " + api_.base_url() + "/api/auth/login failed: HTTP 401: invalid credentials"),
            std::string::npos)
      << after[1];
  EXPECT_EQ(app_.log_text().find(kPassword), std::string::npos);
}

}  // namespace
}  // namespace vb::membership
