#include "framework/invoke_args.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <limits>

#include <fmt/format.h>

#include "framework/call_sizes.h"

#if defined(__SANITIZE_ADDRESS__)
#define VB_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VB_TEST_ASAN 1
#endif
#endif
#if defined(VB_TEST_ASAN)
// The sanitizer's own count of what the program holds (its runtime's
// interface, whose header not every compiler installs).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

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

// What this process's allocator has given out and not taken back.
std::size_t allocated_bytes() {
#if defined(VB_TEST_ASAN)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

// |count| values of |item| in a list under "data", as a page sends them.
std::string list_of(const std::string& item, std::size_t count) {
  std::string text = "{\"data\":[";
  text.reserve(count * (item.size() + 1) + 16);
  for (std::size_t i = 0; i < count; ++i) (text += i ? "," : "") += item;
  return text + "]}";
}

// Contact rows as the account page exports them, each with the export's
// keys and short values (the dearest rows to read), |bytes| of them.
std::string export_part(std::size_t bytes) {
  const std::string row =
      R"({"Country Code":"1","Country Name":"","Country ISO":"US","Username":"","Phone Number":"15551234567",)"
      R"("Formatted Phone":"+15551234567","Is My Contact":true,"Saved Name":"Ada","Public Name":"",)"
      R"("Group Name":"","Is Business":false,"Is Blocked":false,"Labels":"","Note":"","Last Msg Text":"",)"
      R"("Last Msg Date":"","Last Msg Type":"","Last Msg Status":""})";
  std::string text = R"({"reqId":"cb_1_1","ok":true,"data":{"token":"cb_1_1","parts":3,"rows":[)";
  for (std::size_t size = 0; size + row.size() + 1 <= bytes; size += row.size() + 1) (text += size ? "," : "") += row;
  return text + "]}}";
}

// The costed read counts at least what the tree it builds takes from the
// allocator, and no more than twice that; a read over its bound stops
// there. The bound lets an export's largest part (6 MiB of rows) through,
// while lists of small values of the most a call may carry are refused (a
// read that counted the text alone would let a million small objects cost
// 190 MB). Each shape is read at 1 MiB and judged at its full size: what a
// tree costs grows with its values.
TEST(InvokeArgs, ACostedReadCountsWhatItsTreeTakesAndStopsAtItsBound) {
  struct Case {
    std::string what;
    std::string text;
    std::size_t judged_at;  // the size the shape is judged at
    bool fits;              // within kMaxLargeReadCost at that size
  };
  const std::size_t most = kMaxInvokeArgsBytes;
  const std::size_t read_at = 1024 * 1024;
  const Case cases[] = {
      {"one text", "{\"big\":\"" + std::string(read_at - 12, 'x') + "\"}", most, true},
      {"an export part", export_part(read_at), 6 * 1024 * 1024, true},
      {"a list of small objects", list_of(R"({"a":1})", read_at / 8), most, false},
      {"a list of numbers", list_of("1", read_at / 2), most, false},
      {"a list of short texts", list_of(R"("ab")", read_at / 5), most, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = allocated_bytes();
    auto read = parse_invoke_args(c.text, std::numeric_limits<std::size_t>::max());
    ASSERT_TRUE(read) << read.error().message;
    const std::size_t taken = allocated_bytes() - before;
    EXPECT_GE(read->cost, taken) << "counted less than the tree took";
    EXPECT_LE(read->cost, 2 * taken + 4096) << "counted far more than the tree took";
    const double at_size = static_cast<double>(read->cost) * static_cast<double>(c.judged_at) /
                           static_cast<double>(c.text.size());
    EXPECT_EQ(at_size <= static_cast<double>(kMaxLargeReadCost), c.fits) << at_size;
  }
  // The same tree as the plain read; exactly its cost is allowed, a byte
  // less stops the read.
  const std::string text = export_part(64 * 1024);
  auto read = parse_invoke_args(text, std::numeric_limits<std::size_t>::max());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->args, *parse_invoke_args(text));
  EXPECT_TRUE(parse_invoke_args(text, read->cost));
  auto stopped = parse_invoke_args(text, read->cost - 1);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().code, Errc::denied);
  EXPECT_EQ(stopped.error().message,
            fmt::format("arguments would take more than {} bytes of memory once read", read->cost - 1));
  // A malformed text under the bound is still malformed.
  EXPECT_EQ(parse_invoke_args("{\"a\":[1,2", 1 << 20).error().message, "arguments are not valid JSON");
  EXPECT_EQ(parse_invoke_args("[1]", 1 << 20).error().message, "arguments must be a JSON object");
}

}  // namespace
}  // namespace vb::framework
