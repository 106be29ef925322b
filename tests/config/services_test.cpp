/*
 * Writes small JSON files into a temporary directory, loads them with load_service_config and
 * checks either the resulting ServiceConfig or the text of the error. A load gives a result that
 * tests false on failure, and only then is error().message read. The same path is rewritten
 * between loads, so a load has to reflect what the file holds at that moment.
 */
#include "config/services.h"

#include <gtest/gtest.h>

#include "fakes/temp_env.h"

namespace vb::config {
namespace {

using vb::testing::TempDir;
using vb::testing::write_file;

TEST(ServiceConfig, FileOverridesKeyByKey) {
  TempDir dir;
  const auto file = dir / "services.json";
  write_file(file, R"({"messaging_origin": "https://127.0.0.1:8443", "developer_extras": true})");
  auto c = load_service_config(&file);
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(c->messaging_origin, "https://127.0.0.1:8443");
  EXPECT_TRUE(c->developer_extras);
  EXPECT_EQ(messaging_host(*c), "127.0.0.1:8443");
  // The file does not mention cloud_api_base, so the default must survive. Comparing with a fresh
  // ServiceConfig keeps the check right if the default changes.
  EXPECT_EQ(c->cloud_api_base, ServiceConfig{}.cloud_api_base);
  EXPECT_EQ(messaging_host(ServiceConfig{}), "web.whatsapp.com");
}

TEST(ServiceConfig, BadFilesAreClearErrors) {
  TempDir dir;
  const auto file = dir / "services.json";
  // The javascript row needs the R"x( delimiter because its text contains )" itself, which would
  // end a plain raw string early. The last row, 300 opening brackets, must end in an ordinary
  // error as well.
  const std::pair<std::string, const char*> cases[] = {
      {"[1]", "is not a JSON object"},
      {"{", "is not a JSON object"},
      {R"({"messaging_orign": "x"})", "unknown key \"messaging_orign\""},
      {R"({"messaging_origin": 5})", "invalid type: integer `5`, expected a string"},
      // Values the program cannot use stop it with a message, never later.
      {R"({"messaging_origin": ""})", "messaging_origin: \"\" is not an http or https address"},
      {R"({"messaging_origin": "web.example.test"})", "is not an http or https address"},
      {R"x({"messaging_origin": "javascript:alert(1)"})x", "is not an http or https address"},
      {R"({"messaging_origin": "https://"})", "messaging_origin:"},
      {R"({"messaging_origin": "https://h.test/app"})", "is not an origin"},
      {R"({"openai_api_origin": "ftp://h.test"})", "openai_api_origin: \"ftp://h.test\" is not an http"},
      {R"({"cloud_api_base": "https://user@h.test"})", "must not carry a user name"},
      {R"({"messaging_main_domain": ""})", "messaging_main_domain: \"\" is not a host name"},
      {R"({"messaging_network_domain": "a/b"})", "is not a host name"},
      {R"({"cloud_api_base": "https://a.test", "cloud_api_base": "https://b.test"})",
       "duplicate key \"cloud_api_base\""},
      {R"({"messaging_tls_certificate": "/nonexistent/cert.pem"})", "the file /nonexistent/cert.pem does not exist"},
      {R"({"http_extra_ca_file": "/"})", "/ is not a regular file"},
      {std::string(300, '['), "is not a JSON object"},
  };
  for (const auto& [text, fragment] : cases) {
    write_file(file, text);
    auto c = load_service_config(&file);
    ASSERT_FALSE(c) << text;
    // A substring match, so a row pins only the part of the message it lists.
    EXPECT_NE(c.error().message.find(fragment), std::string::npos) << c.error().message;
  }
  // A path that is given but has no file is an error, not a fall back to the defaults.
  const auto missing = dir / "missing.json";
  EXPECT_FALSE(load_service_config(&missing));

  // Usable values of every kind pass; empty file names mean none.
  write_file(file, R"({"messaging_origin": "http://[::1]:8080/", "messaging_main_domain": "localhost",
    "fx_cdn_root": "https://cdn.test/npm/pkg@1", "messaging_tls_certificate": "", "yandex_sid": ""})");
  auto good = load_service_config(&file);
  EXPECT_TRUE(good) << good.error().message;
}

}  // namespace
}  // namespace vb::config
