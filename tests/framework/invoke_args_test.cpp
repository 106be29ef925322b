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
      // An escaped quote does not end its text: what follows is counted.
      {"{\"t\":\"\\\"\",\"a\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}",
       "arguments nest deeper than 64"},
  };
  for (const auto& c : cases) {
    auto r = parse_invoke_args(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.error) << c.text;
  }
}

TEST(InvokeArgs, LoneSurrogatesReadAsReplacementCharacter) {
  // A text cut inside an emoji: the call goes on with U+FFFD in its place.
  const std::string fffd = "\xef\xbf\xbd";
  const std::string emoji = "\xf0\x9f\x98\x80";
  struct Case {
    std::string json;  // the value of "t" as the page escaped it
    std::string text;  // what the command reads
  };
  const Case cases[] = {
      {R"("cut \ud83d")", "cut " + fffd},
      {R"("\udc00x")", fffd + "x"},
      {R"("\ud83d\ude00")", emoji},
      {R"("\uD83D\uDE00")", emoji},
      {R"("\ud83d\ud83d\ude00")", fffd + emoji},
      {R"("\ude00\ud83d")", fffd + fffd},
      {R"("\ud800\u0041")", fffd + "A"},
      {R"("\ud800\n")", fffd + "\n"},
      {R"("\\ud800")", "\\ud800"},
      {R"("\\\ud800")", "\\" + fffd},
      {R"("\u00e9")", "\xc3\xa9"},
  };
  for (const auto& c : cases) {
    auto r = parse_invoke_args(R"({"t":)" + c.json + "}");
    ASSERT_TRUE(r) << c.json << ": " << r.error().message;
    EXPECT_EQ((*r)["t"], c.text) << c.json;
  }
  // Keys too; a text without a lone surrogate is read as it is.
  auto key = parse_invoke_args(R"({"\udfffk":1})");
  ASSERT_TRUE(key);
  EXPECT_TRUE(key->contains(fffd + "k"));
  EXPECT_EQ(replace_lone_surrogates(R"({"t":"\ud83d\ude00 \\ud800 \u0041"})"), std::nullopt);
  // An escape cut short stays malformed.
  EXPECT_FALSE(parse_invoke_args(R"({"t":"\ud8"})"));
}

// A list of many small objects, the most values for a call's size, is read
// in one pass (a read that looked back through the list at every object
// would not finish); nesting is counted outside texts only.
TEST(InvokeArgs, AListOfManyObjectsIsReadAndNestingIsCountedOutsideTexts) {
  std::string list = "{\"data\":[";
  for (int i = 0; i < 200'000; ++i) list += i ? ",{\"a\":1}" : "{\"a\":1}";
  list += "]}";
  ASSERT_LE(list.size(), kMaxInvokeArgsBytes);
  auto r = parse_invoke_args(list);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ((*r)["data"].size(), 200'000u);

  const std::string deepest = "{\"a\":" + std::string(kMaxInvokeArgsDepth - 1, '[') +
                              std::string(kMaxInvokeArgsDepth - 1, ']') + "}";
  EXPECT_TRUE(parse_invoke_args(deepest));
  const std::string brackets_in_text = "{\"a\":\"" + std::string(100, '[') + "\\\"{\"}";
  EXPECT_TRUE(parse_invoke_args(brackets_in_text));
  const std::string one_more = "{\"a\":" + std::string(kMaxInvokeArgsDepth, '[') +
                               std::string(kMaxInvokeArgsDepth, ']') + "}";
  EXPECT_EQ(parse_invoke_args(one_more).error().message, "arguments nest deeper than 64");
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
