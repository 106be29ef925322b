#include "framework/invoke_args.h"

#include <gtest/gtest.h>

namespace vb::framework {
namespace {

TEST(InvokeArgs, AcceptsObjectsOnly) {
  auto ok = parse_invoke_args(R"({"accountId":"a","n":[1,{"x":null}]})");
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)["accountId"], "a");
  EXPECT_TRUE(parse_invoke_args("{}"));

  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"[1]", "arguments must be a JSON object"},
      {"null", "arguments must be a JSON object"},
      {"\"x\"", "arguments must be a JSON object"},
      {"{", "arguments are not valid JSON"},
      {"", "arguments are not valid JSON"},
      {"{\"a\":1} trailing", "arguments are not valid JSON"},
      {"{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}", "arguments nest deeper than 64"},
  };
  for (const auto& c : cases) {
    auto r = parse_invoke_args(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.error) << c.text;
  }
}

TEST(InvokeArgs, SizeIsCappedBeforeParsing) {
  std::string big = "{\"a\":\"" + std::string(kMaxInvokeArgsBytes, 'x') + "\"}";
  auto r = parse_invoke_args(big);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "arguments exceed 8388608 bytes");
  // Deep nesting far past the limit is refused without exhausting the stack.
  std::string deep = "{\"a\":" + std::string(1'000'000, '[') + std::string(1'000'000, ']') + "}";
  EXPECT_FALSE(parse_invoke_args(deep));
}

}  // namespace
}  // namespace vb::framework
