#include "http/url_origin.h"

#include <gtest/gtest.h>

#include <string>

#include "http/http_client.h"
#include "fakes/net_servers.h"

namespace vb::http {
namespace {

// The origins libcurl reads, on texts that other parsers (GLib's, a page's
// URL) read otherwise: a backslash before "@", numeric IPv4 forms, an
// authority after a single slash, percent-encoded host names.
TEST(UrlOrigin, IsWhatLibcurlReads) {
  struct Case {
    const char* url;
    const char* origin;  // text(), or "" for none
    const char* shown;
    bool userinfo;
  };
  const Case cases[] = {
      {"https://api.openai.com/v1", "https://api.openai.com:443", "https://api.openai.com", false},
      {"HTTPS://API.OpenAI.com:443/v1", "https://api.openai.com:443", "https://api.openai.com", false},
      {"http://api.openai.com/v1", "http://api.openai.com:80", "http://api.openai.com", false},
      {"https://api.openai.com:8443/v1", "https://api.openai.com:8443", "https://api.openai.com:8443", false},
      {"http://api.openai.com:443/v1", "http://api.openai.com:443", "http://api.openai.com:443", false},
      // A page's URL reads the host api.openai.com here; libcurl, which
      // sends, reads evil.test.
      {"https://api.openai.com\\@evil.test/v1", "https://evil.test:443", "https://evil.test", true},
      {"https://a:b@evil.test/", "https://evil.test:443", "https://evil.test", true},
      {"https://evil.test#@api.openai.com/", "https://evil.test:443", "https://evil.test", false},
      {"https://api%2eopenai.com/v1", "https://api.openai.com:443", "https://api.openai.com", false},
      {"http://0x7f.1:8080/", "http://127.0.0.1:8080", "http://127.0.0.1:8080", false},
      {"http://2130706433/", "http://127.0.0.1:80", "http://127.0.0.1", false},
      {"https://[::1]:8443/", "https://[::1]:8443", "https://[::1]:8443", false},
      {"https:/api.openai.com/v1", "https://api.openai.com:443", "https://api.openai.com", false},
      {"https://api.openai.com\t/v1", "", "", false},
      {"api.openai.com/v1", "", "", false},
      {"https://api.openai.com:65536/", "", "", false},
  };
  for (const auto& c : cases) {
    const auto got = url_origin(c.url);
    if (!*c.origin) {
      EXPECT_FALSE(got) << c.url << " read as " << got->text();
      continue;
    }
    ASSERT_TRUE(got) << c.url;
    EXPECT_EQ(got->text(), c.origin) << c.url;
    EXPECT_EQ(got->shown(), c.shown) << c.url;
    EXPECT_EQ(got->userinfo, c.userinfo) << c.url;
  }
  // A NUL inside the text is not cut off (libcurl would read up to it).
  EXPECT_FALSE(url_origin(std::string_view("https://a.test\0@evil.test/", 26)));
}

// Spellings of one loopback origin that GLib's parser reads as other hosts:
// each is read as that origin, and a request to it arrives there.
TEST(UrlOrigin, IsWhereTheRequestGoes) {
  testing::ConnectionCountingServer server;
  const std::string port = std::to_string(server.port());
  const std::string origin = "http://127.0.0.1:" + port;
  for (const std::string host : {"127.0.0.1", "127.1", "0x7f.0.0.1", "2130706433", "0177.0.0.1"}) {
    const std::string url = "http://" + host + ":" + port + "/n";
    const auto got = url_origin(url);
    ASSERT_TRUE(got) << url;
    EXPECT_EQ(got->shown(), origin) << url;
    auto reply = build_http_agent(accounts::EffectiveProxy::direct(), 5, 5).get(url);
    ASSERT_TRUE(reply) << url << ": " << reply.error().message;
    EXPECT_EQ(reply->status, 200) << url;
  }
}

}  // namespace
}  // namespace vb::http
