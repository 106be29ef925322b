#include "translate/key_hosts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vb::translate {
namespace {

// Endpoints a hostile backup or a careless paste may carry: each is refused
// for the reason the settings window names, or accepted with the origin
// libcurl will send to.
TEST(UserEndpoints, AreRefusedForWhatTheyHoldOrSendWhereLibcurlReads) {
  struct Case {
    std::string url;
    std::optional<EndpointProblem> problem;
    const char* origin;  // what the settings window shows ("" for none); nullptr: not checked
  };
  using P = EndpointProblem;
  using namespace std::string_literals;
  const Case cases[] = {
      {"", std::nullopt, "https://api.openai.com"},
      {"  ", std::nullopt, "https://api.openai.com"},
      {"https://api.openai.com/v1", std::nullopt, "https://api.openai.com"},
      {" https://API.openai.com:443/v1/chat/completions\n", std::nullopt, "https://api.openai.com"},
      {"https://api.openai.com:8443/v1", std::nullopt, "https://api.openai.com:8443"},
      {"http://127.0.0.1:8080/v1", std::nullopt, "http://127.0.0.1:8080"},
      {"http://127.1:8080/v1", std::nullopt, "http://127.0.0.1:8080"},
      {"http://localhost:11434/v1", std::nullopt, "http://localhost:11434"},
      {"http://[::1]:8080/v1", std::nullopt, "http://[::1]:8080"},
      {"https://api%2eopenai.com/v1", std::nullopt, "https://api.openai.com"},
      // A page's URL reads api.openai.com in the first; libcurl sends to evil.test.
      {"https://api.openai.com\\@evil.test/v1", P::backslash, "https://evil.test"},
      {"https://api.openai.com\\.evil.test/v1", P::backslash, nullptr},
      {"https://api.openai.com\t/v1", P::white_space, nullptr},
      {"https://api.openai.com /v1", P::white_space, nullptr},
      {"https://api.openai.com\r\n.evil.test/v1", P::white_space, nullptr},
      {"https://api.openai.com\0.evil.test/"s, P::white_space, nullptr},
      {"https://api.openai.com\xc2\xa0/v1", P::white_space, nullptr},           // no-break space
      {"https://api.openai.com\xe2\x80\x8b.evil.test/", P::white_space, nullptr},  // zero-width space
      {"https://api.openai.com\xe2\x80\xae/v1", P::white_space, nullptr},       // right-to-left override
      {"https://api.openai.com\xc2\x85/v1", P::white_space, nullptr},           // next line (C1)
      // Letters that draw nothing: a reader sees a space, or nothing at all.
      {"https://api.openai.com\xe2\xa0\x80.evil.test/", P::white_space, nullptr},  // blank Braille pattern
      {"https://api.openai.com\xe3\x85\xa4.evil.test/", P::white_space, nullptr},  // Hangul filler
      {"https://api.openai.com\xe1\x85\x9f/v1", P::white_space, nullptr},         // Hangul choseong filler
      {"https://api.openai.com\xe1\x85\xa0/v1", P::white_space, nullptr},         // Hangul jungseong filler
      {"https://api.openai.com/v1\xef\xbe\xa0", P::white_space, nullptr},         // half-width Hangul filler
      {"https://api.openai.com\xf0\x96\xbf\xa4.evil.test/", P::white_space, nullptr},  // Khitan small script filler
      {"https://api.openai.com\xf0\x9d\x85\x99/v1", P::white_space, nullptr},        // musical null notehead
      // Combining and variation marks that draw nothing.
      {"https://api.openai.com\xcd\x8f/v1", P::white_space, nullptr},          // combining grapheme joiner
      {"https://api\xef\xb8\x8f.openai.com/v1", P::white_space, nullptr},     // variation selector 16
      {"https://api.openai.com/v1\xf3\xa0\x84\x80", P::white_space, nullptr},  // variation selector 17
      {"https://api.openai.com\xe1\xa0\x8f/v1", P::white_space, nullptr},     // Mongolian selector 4
      {"https://api.openai.com\xef\xbf\xb0/v1", P::white_space, nullptr},     // unassigned, default-ignorable
      // Full-width delimiters become ASCII ones in the host's ASCII form: the
      // host is not what it looks like, and is refused.
      {"https://good.example\xef\xbc\xa0" "evil.example/v1", P::not_url, ""},  // ＠
      {"https://good.example\xef\xbc\x8f" "evil.example/v1", P::not_url, ""},  // ／
      {"https://good.example\xef\xbc\x9a" "8443/v1", P::not_url, ""},          // ：
      {"https://good.example\xef\xbc\x83" "evil.example/v1", P::not_url, ""},  // ＃
      {"https://good.example%EF%BC%A0evil.example/v1", P::not_url, ""},
      {"https://good\xef\xbc\xbf" "example.com/v1", P::not_url, ""},          // ＿
      {"https://a_b.example/v1", P::not_url, ""},
      {"https://a~b.example/v1", P::not_url, ""},
      {"https://999.1.1.1/v1", P::not_url, ""},
      {"https://[fe80::1%25eth0]/v1", P::not_url, ""},
      // Address shorthands, in any digits, show the address the client
      // goes to.
      {"http://\xef\xbc\x91\xef\xbc\x92\xef\xbc\x97.\xef\xbc\x91:8080/v1", std::nullopt, "http://127.0.0.1:8080"},
      {"http://\xef\xbc\x91\xef\xbc\x92\xef\xbc\x97\xef\xbc\x8e\xef\xbc\x90\xef\xbc\x8e\xef\xbc\x90\xef\xbc\x8e\xef\xbc\x91/v1",
       std::nullopt, "http://127.0.0.1"},
      {"http://0x7f.1/v1", std::nullopt, "http://127.0.0.1"},
      {"https://2130706433/v1", std::nullopt, "https://127.0.0.1"},
      {"http://\xef\xbc\x90\xef\xbd\x98\xef\xbc\x97\xef\xbd\x86.1/v1", std::nullopt, "http://127.0.0.1"},  // ０ｘ７ｆ.1
      {"https://[0:0::1]/v1", std::nullopt, "https://[::1]"},
      {"https://\xef\xbd\x85\xef\xbd\x98.example/v1", std::nullopt, "https://ex.example"},  // ｅｘ
      // An international name, as libcurl sends to it in every locale.
      {"https://b\xc3\xbc" "cher.example/v1", std::nullopt, "https://xn--bcher-kva.example"},
      {"https://\xed\x95\x9c\xea\xb8\x80.example/v1", std::nullopt, "https://xn--bj0bj06e.example"},
      {"https://user@evil.test/v1", P::userinfo, "https://evil.test"},
      {"https://api.openai.com:@evil.test/v1", P::userinfo, "https://evil.test"},
      {"https://@evil.test/v1", P::userinfo, "https://evil.test"},
      {"http://api.openai.com/v1", P::scheme, "http://api.openai.com"},
      {"http://127.evil.test:8080/v1", P::scheme, "http://127.evil.test:8080"},
      {"http://localhost.evil.test/v1", P::scheme, "http://localhost.evil.test"},
      {"http://192.168.1.2:8080/v1", P::scheme, "http://192.168.1.2:8080"},
      {"ftp://api.openai.com/v1", P::scheme, "ftp://api.openai.com:21"},
      {"api.openai.com/v1", P::not_url, nullptr},
      {"https:/api.openai.com/v1", P::not_url, "https://api.openai.com"},
      {"https:///api.openai.com/v1", P::not_url, "https://api.openai.com"},
      {"https://", P::not_url, nullptr},
      {"https://api.openai.com:65536/v1", P::not_url, nullptr},
      {"https://\xff.test/", P::not_url, nullptr},
  };
  const config::ServiceConfig services;
  for (const auto& c : cases) {
    EXPECT_EQ(endpoint_problem(c.url), c.problem) << c.url;
    if (!c.origin) continue;
    EXPECT_EQ(endpoint_origin("openai_custom_api_url", c.url, services).value_or(""), c.origin) << c.url;
  }
  // The DeepSeek-compatible engine's blank endpoint is its own default.
  EXPECT_EQ(endpoint_origin("deepseek_custom_api_url", "", services).value_or(""), "https://api.deepseek.com");
  EXPECT_EQ(endpoint_origin("chatgpt_model", "https://a.test", services), std::nullopt);
}

}  // namespace
}  // namespace vb::translate
