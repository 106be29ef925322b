/*
 * Checks the rules for proxy endpoints, from the characters of a host name up to the choice of the
 * proxy a request goes through. The tables over plain strings and endpoints need no state. The
 * detection tests depend on the process environment, which they set through ScopedEnv before
 * asking, and the resolution tests add an app with settings and accounts. Order matters there: the
 * app keeps the system proxy it has detected until a refresh, and the environment is read before
 * the desktop settings.
 */
#include "accounts/proxy.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "accounts/accounts_file.h"
#include "core/glib_ptr.h"
#include "fakes/test_app.h"
#include "settings/settings_file.h"

namespace vb::accounts {
namespace {

using settings::ProxyMode;
using settings::Settings;
using vb::testing::ScopedEnv;
using vb::testing::TestApp;

ProxyEndpoint ep(ProxyScheme scheme, std::string host, std::uint16_t port, std::string user = {},
                 std::string pw = {}) {
  return ProxyEndpoint{scheme, std::move(host), port, std::move(user), std::move(pw)};
}

TEST(ProxyFieldSyntax, HostsAndPortsAsTheEngineAndTheNetworkTakeThem) {
  // An empty optional marks a host that must be accepted; the other rows hold the exact refusal.
  const std::optional<const char*> ok;
  struct Case {
    std::string host;
    std::optional<const char*> refusal;
  };
  // Some rows break two rules and so pin which one is reported: "bad host!!" is refused for its
  // space, not its "!", and the 100000-letter host for its length, not its overlong label. A label
  // may have 63 bytes and the whole name 253: 63 + 1 + 63 + 1 + 63 + 1 + 61 is accepted, one byte
  // more is refused. The host with a NUL needs its explicit length of 3, since a plain literal
  // would end after "a".
  const Case hosts[] = {
      {"proxy.example", ok},
      {"  proxy.example\t", ok},  // white space around is trimmed
      {"localhost", ok},
      {"my_proxy-1", ok},
      {"10.0.0.1", ok},
      {"[::1]", ok},
      {" [2001:db8::8:800:200c:417a] ", ok},
      {"", kProxyHostEmpty},
      {" \u3000 ", kProxyHostEmpty},
      {"my proxy", kProxyHostSpace},
      {"bad host!!", kProxyHostSpace},
      {"my\u3000proxy", kProxyHostSpace},
      {"my\u00a0proxy", kProxyHostSpace},
      {std::string("a\0b", 3), kProxyHostControl},
      {"a\nb", kProxyHostControl},
      {"a\x7f", kProxyHostControl},
      {"bad!host", kProxyHostCharacter},
      {"http://proxy.example", kProxyHostCharacter},
      {"user@proxy.example", kProxyHostCharacter},
      {"代理.example", kProxyHostCharacter},
      {"proxy.example:8080", kProxyHostWithPort},
      {"[::1]:8080", kProxyHostWithPort},
      {"::1", kProxyHostIpv6Brackets},
      {"2001:db8::1", kProxyHostIpv6Brackets},
      {"[not:v6]", kProxyHostIpv6},
      {"[::1", kProxyHostIpv6},
      {"[]", kProxyHostIpv6},
      {"256.1.1.1", kProxyHostIpv4},
      {"1.2.3", kProxyHostIpv4},
      {"-proxy.example", kProxyHostName},
      {"proxy..example", kProxyHostName},
      {"proxy.example.", kProxyHostName},
      {std::string(64, 'a') + ".example", kProxyHostName},
      {std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(61, 'd'),
       ok},
      {std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(62, 'd'),
       kProxyHostTooLong},
      {std::string(100000, 'a'), kProxyHostTooLong},
  };
  for (const auto& c : hosts) {
    const auto problem = proxy_host_problem(c.host);
    // Cut to 80 bytes so that a failure on the 100000-letter host leaves a readable trace.
    SCOPED_TRACE(c.host.substr(0, 80));
    // A mismatch ends the test here, so below this line c.refusal holds a value whenever problem
    // does.
    ASSERT_EQ(problem.has_value(), c.refusal.has_value()) << (problem ? problem->refusal : "accepted");
    if (problem) {
      EXPECT_EQ(problem->field, ProxyField::host);
      EXPECT_STREQ(problem->refusal, *c.refusal);
    }
  }

  for (const std::int64_t port : {1, 8080, 65535}) EXPECT_FALSE(proxy_port_problem(port)) << port;
  // The ports are 64-bit here, so out-of-range numbers reach the check whole. Narrowed to uint16_t
  // first, 65536 would be 0 and 99999 would pass as 34463.
  for (const std::int64_t port : {0, -1, 65536, 99999}) {
    const auto problem = proxy_port_problem(port);
    ASSERT_TRUE(problem) << port;
    EXPECT_EQ(*problem, (ProxyProblem{ProxyField::port, kProxyPortRange}));
  }
  // The endpoint: the host first, then the port.
  EXPECT_EQ(proxy_problem(ep(ProxyScheme::http, "bad host!!", 0)), (ProxyProblem{ProxyField::host, kProxyHostSpace}));
  EXPECT_EQ(proxy_problem(ep(ProxyScheme::http, "h", 0)), (ProxyProblem{ProxyField::port, kProxyPortRange}));
  EXPECT_FALSE(proxy_problem(ep(ProxyScheme::socks5, "h", 1080)));
  // Every refusal has its Chinese words.
  for (const auto& c : hosts) {
    if (!c.refusal) continue;
    const auto zh = proxy_problem_words({ProxyField::host, *c.refusal}, "zh");
    EXPECT_TRUE(zh.starts_with("代理主机：")) << zh;
    // The refusal constant is itself the English wording, so "en" returns it unchanged.
    EXPECT_EQ(proxy_problem_words({ProxyField::host, *c.refusal}, "en"), *c.refusal);
  }
  EXPECT_TRUE(proxy_problem_words({ProxyField::port, kProxyPortRange}, "zh").starts_with("代理端口："));
}

TEST(ProxyUrlParsing, ReadsTheFormsPeopleWrite) {
  struct Case {
    const char* text;
    std::optional<ProxyEndpoint> expected;
  };
  // Text without a scheme is http, the socks4 and socks forms become socks5, and unlisted schemes
  // such as ftp or socks4a fall back to http. A missing port comes from the scheme: 1080, 443 or
  // 80. The last "@" ends the credentials and their first ":" ends the user, so "a@b:c@h" is user
  // "a@b" with password "c", and "user:pa:ss" keeps "pa:ss" as password. Percent escapes stay as
  // written. A port that is empty, zero, too large or followed by letters rejects the whole text.
  const Case cases[] = {
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"10.0.0.1:3128", ep(ProxyScheme::http, "10.0.0.1", 3128)},
      {"socks://h", ep(ProxyScheme::socks5, "h", 1080)},
      {"SOCKS5://h:1081", ep(ProxyScheme::socks5, "h", 1081)},
      {"socks4://h:9", ep(ProxyScheme::socks5, "h", 9)},
      {"socks4a://h:1", ep(ProxyScheme::http, "h", 1)},
      {"https://h", ep(ProxyScheme::https, "h", 443)},
      {"http://h", ep(ProxyScheme::http, "h", 80)},
      {"ftp://h:21", ep(ProxyScheme::http, "h", 21)},
      {"http://user:pa:ss@h:8080", ep(ProxyScheme::http, "h", 8080, "user", "pa:ss")},
      {"http://a@b:c@h:8080/path/x", ep(ProxyScheme::http, "h", 8080, "a@b", "c")},
      {"http://user@h:8080", ep(ProxyScheme::http, "h", 8080, "user", "")},
      {"http://us%20er:p%40@h:1", ep(ProxyScheme::http, "h", 1, "us%20er", "p%40")},
      {"http://[::1]:8080", ep(ProxyScheme::http, "::1", 8080)},
      {"http://[::1]", std::nullopt},  // the port rule reads "1]"
      {"http://localhost", ep(ProxyScheme::http, "localhost", 80)},
      {"http://h:+8080", ep(ProxyScheme::http, "h", 8080)},
      {"http://h:0", std::nullopt},
      {"http://h:", std::nullopt},
      {"http://h:99999", std::nullopt},
      {"http://h:80a", std::nullopt},
      {"http://:8080", std::nullopt},
      {"http://user:pw@", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_proxy_url(c.text), c.expected) << c.text;

  EXPECT_EQ(normalize_proxy_url("  h:1  "), "http://h:1");
  EXPECT_EQ(normalize_proxy_url("socks5://h:1"), "socks5://h:1");
  EXPECT_EQ(normalize_proxy_url(" \t"), "");
}

TEST(ProxyText, ServerArgumentAndRouteLabel) {
  // Only socks5 keeps its scheme in the server text; http and https endpoints give host and port
  // alone. The host is trimmed, and the user and password of the socks5 endpoint do not appear.
  EXPECT_EQ(proxy_server_url(ep(ProxyScheme::https, "  p.example ", 443)), "p.example:443");
  EXPECT_EQ(proxy_server_url(ep(ProxyScheme::http, "p", 8080)), "p:8080");
  EXPECT_EQ(proxy_server_url(ep(ProxyScheme::socks5, " s ", 1080, "u", "p")), "socks5://s:1080");
  EXPECT_EQ(proxy_host_port(ep(ProxyScheme::socks5, " s ", 1080)), "s:1080");
}

TEST(SystemProxy, TheEnvironmentIsReadInOrderAndBlankValuesAreSkipped) {
  // Six variables are set or cleared, so a proxy in the tester's own environment cannot answer.
  // HTTPS_PROXY is blank and https_proxy unset, which leaves HTTP_PROXY to win over http_proxy.
  ScopedEnv a("HTTPS_PROXY", "   "), b("https_proxy", std::nullopt), c("HTTP_PROXY", "proxy.example:3128"),
      d("http_proxy", "http://later:1"), e("ALL_PROXY", std::nullopt), f("all_proxy", std::nullopt);
  EXPECT_EQ(detect_system_proxy(), "http://proxy.example:3128");
  // With a value, https_proxy now answers ahead of HTTP_PROXY, which is still set.
  ScopedEnv g("https_proxy", "socks5://first:1080");
  EXPECT_EQ(detect_system_proxy(), "socks5://first:1080");
}

// GoogleTest builds a new fixture for each test, so settings_ starts from its defaults every time.
class ProxyResolutionTest : public ::testing::Test {
 protected:
  TestApp t_;
  Settings settings_;
};

TEST_F(ProxyResolutionTest, AUsableAccountEndpointWinsElseTheSettingsDecide) {
  ScopedEnv env("HTTP_PROXY", "sys:3128");
  const auto sys = EffectiveProxy::system(ep(ProxyScheme::http, "sys", 3128));
  const auto account = ep(ProxyScheme::socks5, "acct", 1080, "u", "p");
  const auto custom = ep(ProxyScheme::https, "custom", 443);
  struct Case {
    ProxyMode mode;
    std::optional<ProxyEndpoint> proxy_custom;
    std::optional<ProxyEndpoint> account;
    EffectiveProxy expected;
  };
  // An account endpoint with a blank host or port 0 is passed over as if the account had none. In
  // custom mode an absent or unusable endpoint leads to the system proxy, not to a direct
  // connection.
  const Case cases[] = {
      {ProxyMode::direct, std::nullopt, account, EffectiveProxy::custom(account)},
      {ProxyMode::direct, std::nullopt, ep(ProxyScheme::http, "   ", 80), EffectiveProxy::direct()},
      {ProxyMode::direct, std::nullopt, ep(ProxyScheme::http, "h", 0), EffectiveProxy::direct()},
      {ProxyMode::system, std::nullopt, std::nullopt, sys},
      {ProxyMode::custom, custom, std::nullopt, EffectiveProxy::custom(custom)},
      {ProxyMode::custom, std::nullopt, std::nullopt, sys},
      {ProxyMode::custom, ep(ProxyScheme::http, " ", 8080), std::nullopt, sys},
      {ProxyMode::custom, ep(ProxyScheme::http, "h", 0), std::nullopt, sys},
  };
  for (const auto& c : cases) {
    settings_.proxy_mode = c.mode;
    settings_.proxy_custom = c.proxy_custom;
    // A null pointer stands for an account without an endpoint; otherwise the pointer refers into
    // the row, which outlives the call.
    EXPECT_EQ(resolve_proxy(t_.app(), settings_, c.account ? &*c.account : nullptr), c.expected)
        << settings::proxy_mode_name(c.mode);
  }
}

TEST_F(ProxyResolutionTest, TheDetectedSystemProxyIsCachedUntilTheNextRefresh) {
  ScopedEnv none("HTTP_PROXY", std::nullopt);
  // Outside a desktop session GIO may still know a proxy; start from none.
  const std::string before = system_proxy(t_.app());
  if (!before.empty()) GTEST_SKIP() << "the desktop names a proxy: " << before;
  // Set only after the first system_proxy call, which has already stored "none" for this app.
  ScopedEnv later("HTTP_PROXY", "late:8080");
  EXPECT_EQ(system_proxy(t_.app()), "") << "a cached 'none' is not detected again";
  // The refresh detects again and replaces the stored value, so both the current configuration and
  // system_proxy now give the late proxy.
  refresh_app_proxy(t_.app(), settings_);
  EXPECT_EQ(current_proxy_config(t_.app()), EffectiveProxy::system(ep(ProxyScheme::http, "late", 8080)));
  EXPECT_EQ(system_proxy(t_.app()), "http://late:8080");

  // A system proxy that does not parse counts as none.
  ScopedEnv broken("HTTPS_PROXY", "http://h:0");
  refresh_app_proxy(t_.app(), settings_);
  EXPECT_EQ(current_proxy_config(t_.app()), EffectiveProxy::system(std::nullopt));
}

TEST_F(ProxyResolutionTest, AnAccountProxyIsLookedUpByIdInTheFiles) {
  ScopedEnv none("HTTP_PROXY", std::nullopt);
  // With direct mode saved, a custom result below can only come from the account itself.
  settings_.proxy_mode = ProxyMode::direct;
  ASSERT_TRUE(settings::save_settings(t_.app(), settings_));
  AccountsFile f;
  Account a;
  a.id = "acct-1";
  a.name = "A";
  a.order = 1;
  a.proxy = ep(ProxyScheme::http, "acct", 8080, "u", "secret");
  f.accounts.push_back(a);
  ASSERT_TRUE(save_accounts(t_.app(), f));
  EXPECT_EQ(effective_account_proxy(t_.app(), "acct-1"), EffectiveProxy::custom(*a.proxy))
      << "with its password from the credential store";
  // An id without an account, and no id at all, both end at the saved settings and raise no error.
  EXPECT_EQ(effective_account_proxy(t_.app(), "default"), EffectiveProxy::direct());
  EXPECT_EQ(effective_account_proxy(t_.app(), "nobody"), EffectiveProxy::direct());
  EXPECT_EQ(effective_account_proxy(t_.app(), std::nullopt), EffectiveProxy::direct());
}

// GNOME's proxy settings are the Linux stand-in for asking the network
// settings; a memory backend holds them here. Each row sets the mode and the
// hosts, then detects.
TEST(SystemProxy, TheDesktopProxySettingsAreRead) {
  // GIO chooses its default settings backend once per process, so the variable has to be set
  // before the first GSettings object is made.
  ScopedEnv backend("GSETTINGS_BACKEND", "memory");
  std::vector<std::unique_ptr<ScopedEnv>> cleared;
  // The environment outranks the desktop settings, so a single leftover variable would hide the
  // rows below. The vector keeps the overrides alive until the test ends.
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"})
    cleared.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  // g_settings_new aborts the process when the schema is not installed, so it is looked up first
  // to get an ordinary test failure.
  GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE) : nullptr;
  ASSERT_NE(schema, nullptr) << "the install script installs gsettings-desktop-schemas";
  // The lookup returned a reference of its own; only the schema's existence was of interest.
  g_settings_schema_unref(schema);

  auto proxy = glib::GRefPtr<GSettings>::adopt(g_settings_new("org.gnome.system.proxy"));
  // g_settings_get_child returns a new reference, which the pointer adopts and gives up at the end
  // of the caller's loop body.
  auto child = [&](const char* name) {
    return glib::GRefPtr<GSettings>::adopt(g_settings_get_child(proxy.get(), name));
  };
  struct Row {
    int mode;  // 0 none, 1 manual, 2 automatic
    const char* https;
    const char* http;
    const char* socks;
    const char* expected;
  };
  const Row rows[] = {
      {1, "desk.example", "plain.example", "socks.example", "http://desk.example:3129"},
      {1, " ", "plain.example", "", "http://plain.example:3128"},
      {1, "", "", "socks.example", "socks5://socks.example:1081"},
      {1, "", "", "", ""},
      {0, "desk.example", "plain.example", "socks.example", ""},
      {2, "desk.example", "", "", ""},
  };
  for (const Row& row : rows) {
    // The three ports differ, so the port in the result tells which entry answered.
    const std::pair<const char*, std::pair<const char*, int>> hosts[] = {
        {"https", {row.https, 3129}}, {"http", {row.http, 3128}}, {"socks", {row.socks, 1081}}};
    // Each row writes all three entries, empty ones too, so no host is left over from the row
    // before.
    for (const auto& [name, host] : hosts) {
      auto settings = child(name);
      g_settings_set_string(settings.get(), "host", host.first);
      g_settings_set_int(settings.get(), "port", host.second);
    }
    g_settings_set_enum(proxy.get(), "mode", row.mode);
    EXPECT_EQ(detect_system_proxy(), row.expected) << "mode " << row.mode << ", https host '" << row.https << "'";
  }
  // The environment comes first.
  {
    ScopedEnv env("HTTPS_PROXY", "env.example:8080");
    g_settings_set_enum(proxy.get(), "mode", 1);
    EXPECT_EQ(detect_system_proxy(), "http://env.example:8080");
  }
  // The backend lives as long as the process: later tests find no proxy.
  g_settings_set_enum(proxy.get(), "mode", 0);
}

}  // namespace
}  // namespace vb::accounts
