#include "http/url_origin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdint>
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
      // An international name in its ASCII form, whatever the locale.
      {"https://B\xc3\x9c" "CHER.example/", "https://xn--bcher-kva.example:443", "https://xn--bcher-kva.example",
       false},
      {"https://-b\xc3\xbc" "cher.example/", "", "", false},  // no ASCII form: a leading hyphen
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
  // A NUL inside the text is not cut off (libcurl would read up to it), nor
  // sent.
  EXPECT_FALSE(url_origin(std::string_view("https://a.test\0@evil.test/", 26)));
  EXPECT_FALSE(url_to_send(std::string_view("https://a.test\0@evil.test/", 26)));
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

// International host names: the origin read is the one the request goes
// to, in the C locale as in a UTF-8 one (libcurl by itself reads a name in
// the locale's character set, and in the C locale reaches none). A SOCKS
// proxy that resolves names at its end records the name the client asked for.
TEST(UrlOrigin, IsWhereTheRequestGoesForInternationalNamesInEveryLocale) {
  testing::ConnectionCountingServer server;
  testing::Socks5Server socks("u", "pw");
  ASSERT_TRUE(socks.running());
  socks.resolve_to_loopback("test");
  socks.resolve_to_loopback("xn--zckzah");
  const auto proxy = accounts::EffectiveProxy::custom(
      accounts::ProxyEndpoint{accounts::ProxyScheme::socks5, "127.0.0.1", static_cast<std::uint16_t>(socks.port()),
                              "u", "pw"});
  AgentOptions no_reuse;  // every request opens its own tunnel
  no_reuse.keep_alive_idle = std::chrono::milliseconds(0);
  const std::string port = std::to_string(server.port());
  struct Case {
    const char* host;
    const char* ascii;  // "": none, and nothing is sent
  };
  const Case cases[] = {
      {"b\xc3\xbc" "cher.test", "xn--bcher-kva.test"},
      {"B\xc3\x9c" "CHER.test", "xn--bcher-kva.test"},
      {"bu\xcc\x88" "cher.test", "xn--bcher-kva.test"},  // ü decomposed
      {"b%C3%BCcher.test", "xn--bcher-kva.test"},
      {"b\xc3\xbc" "cher\xe3\x80\x82test", "xn--bcher-kva.test"},  // ideographic full stop
      {"fa\xc3\x9f.test", "xn--fa-hia.test"},                      // ß stays ß
      {"\xe4\xbe\x8b\xe3\x81\x88.\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88", "xn--r8jz45g.xn--zckzah"},
      {"xn--bcher-kva.test", "xn--bcher-kva.test"},
      {"-b\xc3\xbc" "cher.test", ""},
      {"a\xe3\x85\xa4" "b.test", ""},  // a Hangul filler
      {"a\xf0\x9d\x85\x99" "b.test", ""},     // the musical null notehead
      {"a\xf0\x96\xbf\xa4" "b.test", ""},     // the Khitan small script filler
  };
  const std::string before = std::setlocale(LC_ALL, nullptr);
  for (const char* locale : {"C", "C.UTF-8"}) {
    ASSERT_TRUE(std::setlocale(LC_ALL, locale)) << locale;
    for (const auto& c : cases) {
      const std::string url = "http://" + std::string(c.host) + ":" + port + "/n";
      SCOPED_TRACE(std::string(locale) + " " + url);
      const auto judged = url_origin(url);
      const auto asked = socks.requests().size();
      auto reply = build_http_agent(proxy, 5, 5, no_reuse).get(url);
      if (!*c.ascii) {
        EXPECT_FALSE(judged) << judged->text();
        EXPECT_FALSE(reply);
        EXPECT_EQ(socks.requests().size(), asked);
        continue;
      }
      ASSERT_TRUE(judged);
      EXPECT_EQ(judged->host, c.ascii);
      ASSERT_TRUE(reply) << reply.error().message;
      EXPECT_EQ(reply->status, 200);
      ASSERT_EQ(socks.requests().size(), asked + 1);
      EXPECT_EQ(socks.requests().back(), "domain:" + judged->host + ":" + port);
    }
  }
  std::setlocale(LC_ALL, before.c_str());
}

// A host is what it looks like: in its ASCII form it is letters, digits,
// hyphens and dots, or an address in its normal form. Full-width delimiters
// and spaces that the ASCII form turns into ASCII ones, and invisible marks
// it drops, leave no origin and send nothing; address shorthands (in any
// digits) are read as the address the request goes to. The judge (the
// origin read) and the sender (what a SOCKS proxy is asked for) agree on
// every one.
TEST(UrlOrigin, IsAPlainHostThatTheRequestGoesTo) {
  testing::ConnectionCountingServer server;
  testing::Socks5Server socks("u", "pw");
  ASSERT_TRUE(socks.running());
  socks.resolve_to_loopback("test");
  const auto proxy = accounts::EffectiveProxy::custom(
      accounts::ProxyEndpoint{accounts::ProxyScheme::socks5, "127.0.0.1", static_cast<std::uint16_t>(socks.port()),
                              "u", "pw"});
  AgentOptions no_reuse;
  no_reuse.keep_alive_idle = std::chrono::milliseconds(0);
  const std::string port = std::to_string(server.port());
  struct Case {
    const char* host;
    const char* asked;  // what the proxy is asked for; "": nothing, and no origin is read
  };
  const Case cases[] = {
      {"good.test\xef\xbc\xa0" "evil.test", ""},       // ＠
      {"good.test%EF%BC%A0evil.test", ""},              // ＠, percent-encoded
      {"good.test\xef\xbc\x8f" "evil.test", ""},       // ／
      {"good.test\xef\xbc\x9a" "1", ""},               // ：
      {"good.test\xef\xbc\x83" "evil.test", ""},       // ＃
      {"good.test\xe3\x80\x80" "evil.test", ""},       // ideographic space
      {"good\xef\xbc\xbf" "test", ""},                 // ＿
      {"good\xcd\x8f.test", ""},                       // combining grapheme joiner
      {"good\xef\xb8\x8f.test", ""},                   // variation selector 16
      {"good\xc2\xad.test", ""},                       // soft hyphen
      {"good_evil.test", ""},
      {"good~evil.test", ""},
      {"999.0.0.1", ""},
      {"1.2.3.4.5", ""},
      {"0x7g.1", ""},
      {"\xef\xbc\x91\xef\xbc\x92\xef\xbc\x97.\xef\xbc\x91", "ip:127.0.0.1"},  // １２７.１
      {"\xef\xbc\x91\xef\xbc\x92\xef\xbc\x97\xef\xbc\x8e\xef\xbc\x90\xef\xbc\x8e\xef\xbc\x90\xef\xbc\x8e\xef\xbc\x91",
       "ip:127.0.0.1"},                                                             // １２７．０．０．１
      {"\xef\xbc\x90\xef\xbd\x98\xef\xbc\x97\xef\xbd\x86.1", "ip:127.0.0.1"},  // ０ｘ７ｆ.1
      {"127.1", "ip:127.0.0.1"},
      {"0x7f.1", "ip:127.0.0.1"},
      {"2130706433", "ip:127.0.0.1"},
      {"\xef\xbd\x85\xef\xbd\x98.test", "domain:ex.test"},  // ｅｘ.test
      {"b\xc3\xbc" "cher.test", "domain:xn--bcher-kva.test"},
  };
  for (const auto& c : cases) {
    const std::string url = "http://" + std::string(c.host) + ":" + port + "/n";
    SCOPED_TRACE(url);
    const auto judged = url_origin(url);
    const auto sent = url_to_send(url);
    const auto asked = socks.requests().size();
    auto reply = build_http_agent(proxy, 5, 5, no_reuse).get(url);
    if (!*c.asked) {
      EXPECT_FALSE(judged) << judged->text();
      EXPECT_FALSE(sent) << *sent;
      EXPECT_FALSE(reply);
      EXPECT_EQ(socks.requests().size(), asked);
      continue;
    }
    ASSERT_TRUE(judged);
    ASSERT_TRUE(sent) << sent.error().message;
    const std::string host = std::string(c.asked).substr(std::string(c.asked).find(':') + 1);
    EXPECT_EQ(judged->shown(), "http://" + host + ":" + port);
    EXPECT_EQ(url_origin(*sent)->text(), judged->text()) << *sent;
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->status, 200);
    ASSERT_EQ(socks.requests().size(), asked + 1);
    EXPECT_EQ(socks.requests().back(), std::string(c.asked) + ":" + port);
  }
}

}  // namespace
}  // namespace vb::http
