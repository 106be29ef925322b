#include "framework/proxy_args.h"

#include <gtest/gtest.h>

namespace vb::framework {
namespace {

using Mode = ProxyConfig::Mode;
using Scheme = ProxyConfig::Scheme;

const std::vector<std::string> kLocalBypass = {"localhost", "127.0.0.0/8", "::1", "192.168.0.0/16",
                                               "10.0.0.0/8", "172.16.0.0/12", "169.254.0.0/16"};
const std::string kBypass = "--proxy-bypass-list=<local>;192.168.0.0/16;10.0.0.0/8;172.16.0.0/12;169.254.0.0/16";
using Args = std::vector<std::string>;

TEST(ProxyArgs, ReadsTheArgumentsTheAccountCodeProduces) {
  const ProxyLogin login{"us er", "p@ss:w/rd"};
  struct Case {
    Args args;
    Mode mode;
    Scheme scheme;
    std::string uri;
    bool challenge;
  };
  const Case cases[] = {
      {{}, Mode::system, Scheme::http, "", false},
      {{"--no-proxy-server", kBypass}, Mode::direct, Scheme::http, "", false},
      {{"--proxy-server=proxy.example:8080", kBypass}, Mode::custom, Scheme::http, "http://proxy.example:8080", true},
      {{"--proxy-server=https://secure.example:443", kBypass}, Mode::custom, Scheme::https,
       "https://secure.example:443", true},
      {{"--proxy-server=socks5://10.1.2.3:1080", kBypass}, Mode::custom, Scheme::socks5,
       "socks5://us%20er:p%40ss%3Aw%2Frd@10.1.2.3:1080", false},
      {{"--proxy-server=[::1]:3128", kBypass}, Mode::custom, Scheme::http, "http://[::1]:3128", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "" : c.args.front());
    auto config = parse_proxy_args(c.args, login);
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_EQ(config->mode, c.mode) << "";
    EXPECT_EQ(config->uri, c.uri) << "";
    if (c.mode == Mode::custom) {
      EXPECT_EQ(config->scheme, c.scheme) << "";
      EXPECT_EQ(config->ignore_hosts, kLocalBypass) << "";
      // HTTP(S) credentials never travel in the URI.
      EXPECT_EQ(config->challenge_login.has_value(), c.challenge) << "";
      if (c.challenge) {
        EXPECT_EQ(config->uri.find("us"), std::string::npos) << "";
      }
    }
  }
}

TEST(ProxyArgs, WithoutCredentialsNothingIsAnswered) {
  auto socks = parse_proxy_args(Args{"--proxy-server=socks5://h:1"}, std::nullopt);
  ASSERT_TRUE(socks);
  EXPECT_EQ(socks->uri, "socks5://h:1");
  auto http = parse_proxy_args(Args{"--proxy-server=h:1"}, ProxyLogin{"", ""});
  ASSERT_TRUE(http);
  EXPECT_FALSE(http->challenge_login);
}

TEST(ProxyArgs, RefusesWhatItCannotRead) {
  const Args bad_lists[] = {{"--proxy-server=ftp://h:1"},
                            {"--proxy-server=h"},
                            {"--proxy-server=h:0"},
                            {"--proxy-server=h:65536"},
                            {"--proxy-server=u:p@h:1"},
                            {"--proxy-server=h/x:1"},
                            {"--proxy-server=:80"},
                            {"--no-proxy-server", "--proxy-server=h:1"},
                            {"--proxy-server=h:1", "--proxy-server=h:2"},
                            {"--proxy-bypass-list=a"},
                            {"--proxy-server=h:1", "--proxy-bypass-list=<evil>"},
                            {"--user-data-dir=/tmp"},
                            {" --no-proxy-server"}};
  for (const auto& bad : bad_lists) {
    auto config = parse_proxy_args(bad, std::nullopt);
    ASSERT_FALSE(config) << bad.front();
    EXPECT_EQ(config.error().code, Errc::parse) << bad.front();
  }
}

// A value is one argument, whatever it holds: a host with a space is that
// host, refused as a host, never read as two arguments.
TEST(ProxyArgs, AValueIsNeverSplit) {
  auto spaced = parse_proxy_args(Args{"--proxy-server=my proxy:8080", kBypass}, std::nullopt);
  ASSERT_FALSE(spaced);
  EXPECT_EQ(spaced.error().message, "bad proxy host my proxy");
  // Two arguments in one value are one value the engine does not know.
  auto joined = parse_proxy_args(Args{"--proxy-server=h:1 " + kBypass}, std::nullopt);
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error().message, "bad proxy port 1 " + kBypass);
}

TEST(DataStoreId, AcceptsHexAndUuidTextsOnly) {
  for (const char* good : {"0123456789abcdef0123456789ABCDEF", "3f2504e0-4f89-41d3-9a0c-0305e82c3301"})
    EXPECT_TRUE(is_valid_data_store_id(good)) << good;
  for (const char* bad : {"", "default", "..", "../../../../etc/passwd", "0123456789abcdef0123456789abcde",
                          "0123456789abcdef0123456789abcdefa", "3f2504e0-4f89-41d3-9a0c-0305e82c330/",
                          "3f2504e04f8941d39a0c0305e82c3301----"})
    EXPECT_FALSE(is_valid_data_store_id(bad)) << bad;
}

}  // namespace
}  // namespace vb::framework
