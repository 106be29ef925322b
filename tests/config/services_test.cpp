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
  write_file(file, R"({"messaging_origin": "https://127.0.0.1:8443"})");
  auto c = load_service_config(&file);
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(c->messaging_origin, "https://127.0.0.1:8443");
  EXPECT_EQ(messaging_host(*c), "127.0.0.1:8443");
  EXPECT_EQ(c->cloud_api_base, ServiceConfig{}.cloud_api_base);
  EXPECT_EQ(messaging_host(ServiceConfig{}), "web.whatsapp.com");
}

TEST(ServiceConfig, BadFilesAreClearErrors) {
  TempDir dir;
  const auto file = dir / "services.json";
  const std::pair<const char*, const char*> cases[] = {
      {"[1]", "is not a JSON object"},
      {"{", "is not a JSON object"},
      {R"({"messaging_orign": "x"})", "unknown key \"messaging_orign\""},
      {R"({"messaging_origin": 5})", "invalid type: integer `5`, expected a string"},
  };
  for (const auto& [text, fragment] : cases) {
    write_file(file, text);
    auto c = load_service_config(&file);
    ASSERT_FALSE(c) << text;
    EXPECT_NE(c.error().message.find(fragment), std::string::npos) << c.error().message;
  }
  const auto missing = dir / "missing.json";
  EXPECT_FALSE(load_service_config(&missing));
}

}  // namespace
}  // namespace vb::config
