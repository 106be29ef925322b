#include "settings/quick_phrases.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vb::settings {
namespace {

using json = nlohmann::json;

std::string error_of(const Result<std::string>& r) { return r ? "(ok) " + *r : r.error().message; }

TEST(QuickPhrases, RebuildsEveryKindOfElement) {
  struct Case {
    std::string input;
    std::string stored;
  };
  const Case cases[] = {
      {"[]", "[]"},
      {R"(["  hello ", "", {"text":"bye"}])",
       R"([{"id":"cp_0","order":0,"text":"hello","updatedAt":0},{"id":"cp_2","order":2,"text":"bye","updatedAt":0}])"},
      // Tombstones keep an empty text; deletedAt 0 does not make one.
      {R"([{"id":"x","text":"","deletedAt":5,"updatedAt":5},{"id":"y","text":"","deletedAt":0}])",
       R"([{"deletedAt":5,"id":"x","order":0,"text":"","updatedAt":5}])"},
      // Orders and times that are not non-negative integers fall back.
      {R"([{"text":"a","order":-1,"updatedAt":2.5},{"text":"b","order":2.5,"updatedAt":-3},{"text":"c","order":1e2}])",
       R"([{"id":"cp_0","order":0,"text":"a","updatedAt":0},{"id":"cp_1","order":1,"text":"b","updatedAt":0},)"
       R"({"id":"cp_2","order":2,"text":"c","updatedAt":0}])"},
      {R"([{"text":"a","order":18446744073709551615,"updatedAt":18446744073709551616}])",
       R"([{"id":"cp_0","order":18446744073709551615,"text":"a","updatedAt":0}])"},
      // Ids are taken as they are; an empty one gets the position.
      {R"([{"id":"","text":"a"},{"id":" spaced ","text":"b"},{"id":7,"text":"c"}])",
       R"([{"id":"cp_0","order":0,"text":"a","updatedAt":0},{"id":" spaced ","order":1,"text":"b","updatedAt":0},)"
       R"({"id":"cp_2","order":2,"text":"c","updatedAt":0}])"},
      {R"([{"text":"a","shortcut":"/a","extra":true},{"text":"b","shortcut":""},{"text":"c","shortcut":3}])",
       R"([{"id":"cp_0","order":0,"shortcut":"/a","text":"a","updatedAt":0},)"
       R"({"id":"cp_1","order":1,"text":"b","updatedAt":0},{"id":"cp_2","order":2,"text":"c","updatedAt":0}])"},
      {R"([5, true, null, ["x"], {"text":7}, "\u3000wide\u3000"])",
       R"([{"id":"cp_5","order":5,"text":"wide","updatedAt":0}])"},
      // Duplicate ids are kept as they arrive.
      {R"([{"id":"d","text":"1"},{"id":"d","text":"2"}])",
       R"([{"id":"d","order":0,"text":"1","updatedAt":0},{"id":"d","order":1,"text":"2","updatedAt":0}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(normalize_phrases_json(c.input)), "(ok) " + c.stored) << c.input;
}

TEST(QuickPhrases, RefusesWhatBreaksALimit) {
  json many = json::array();
  for (int i = 0; i < 201; ++i) many.push_back(5);  // skipped elements count too
  json long_one = json::array();
  for (int i = 0; i < 199; ++i) long_one.push_back("ok");
  long_one.push_back(std::string(2001, 'x'));
  std::string chinese;
  for (int i = 0; i < 2000; ++i) chinese += "\xe5\xad\x97";  // 6000 bytes
  std::string chinese_long = chinese + "\xe5\xad\x97";
  const std::pair<std::string, std::string> cases[] = {
      {"[" + std::string(100000, ' ') + "]", "phrases too large"},
      {"not json", "invalid phrases json"},
      {R"({"a":1})", "phrases must be a JSON array"},
      {many.dump(), "too many phrases"},
      {long_one.dump(), "phrase too long"},
      {json::array({{{"text", chinese_long}, {"deletedAt", 1}}}).dump(), "phrase too long"},
  };
  for (const auto& [input, error] : cases) EXPECT_EQ(error_of(normalize_phrases_json(input)), error);
  EXPECT_TRUE(normalize_phrases_json(json::array({chinese}).dump()));
  EXPECT_TRUE(normalize_phrases_json(" [" + std::string(99997, ' ') + "]"));
}

TEST(QuickPhrases, SyncMetaKeepsWhatItCanRead) {
  json ids = json::array();
  for (int i = 0; i < 250; ++i) ids.push_back("id" + std::to_string(i));
  json first200 = json::array();
  for (int i = 0; i < 200; ++i) first200.push_back("id" + std::to_string(i));
  const std::pair<std::string, std::string> cases[] = {
      {R"({"lastSyncAt":17,"dirtyIds":["a","",5,"b"]})", R"({"dirtyIds":["a","b"],"lastSyncAt":17})"},
      {R"([1,2])", R"({"dirtyIds":[],"lastSyncAt":0})"},
      {R"({"lastSyncAt":-1,"dirtyIds":"a"})", R"({"dirtyIds":[],"lastSyncAt":0})"},
      {R"({"lastSyncAt":"17"})", R"({"dirtyIds":[],"lastSyncAt":0})"},
      {json{{"dirtyIds", ids}}.dump(), json{{"dirtyIds", first200}, {"lastSyncAt", 0}}.dump()},
  };
  for (const auto& [input, stored] : cases) EXPECT_EQ(error_of(normalize_sync_meta_json(input)), "(ok) " + stored);
  EXPECT_EQ(error_of(normalize_sync_meta_json("{")), "invalid sync meta json");
  EXPECT_EQ(error_of(normalize_sync_meta_json("[" + std::string(20000, ' ') + "]")), "sync meta too large");
}

}  // namespace
}  // namespace vb::settings

namespace vb::settings {
namespace {

constexpr std::uint64_t kNow = 10'000'000'000;

std::string merged_list(std::string_view stored, std::string_view incoming) {
  auto r = merge_phrase_save(stored, "", incoming, std::nullopt, kNow);
  return r ? r->phrases_json : r.error().message;
}

TEST(QuickPhraseMerge, APageSavingAStaleCopyLosesNobodyElsesPhrase) {
  const std::string a = R"({"id":"a","order":0,"text":"A","updatedAt":5})";
  const std::string b = R"({"id":"b","order":1,"text":"B","updatedAt":6})";
  const std::string a_old = R"({"id":"a","order":0,"text":"old","updatedAt":4})";
  const std::string a_same = R"({"id":"a","order":0,"text":"mine","updatedAt":5})";
  const std::string a_gone = R"({"deletedAt":7,"id":"a","order":0,"text":"A","updatedAt":7})";
  const auto old_tomb = [](std::uint64_t age) {
    return R"({"deletedAt":)" + std::to_string(kNow - age) + R"(,"id":"t","order":0,"text":"T","updatedAt":1})";
  };
  const std::pair<std::pair<std::string, std::string>, std::string> cases[] = {
      // Two pages each added one: both stay, the page's own first.
      {{"[" + a + "]", "[" + b + "]"}, "[" + b + "," + a + "]"},
      // A newer stored version beats the page's stale one; an equal one is the page's.
      {{"[" + a + "]", "[" + a_old + "]"}, "[" + a + "]"},
      {{"[" + a + "]", "[" + a_same + "]"}, "[" + a_same + "]"},
      // A deletion is a newer version: it wins both ways.
      {{"[" + a + "]", "[" + a_gone + "]"}, "[" + a_gone + "]"},
      {{"[" + a_gone + "]", "[" + a + "]"}, "[" + a_gone + "]"},
      // The pages purge tombstones after 30 days; the store does not bring them back.
      {{"[" + old_tomb(kPhraseTombstoneTtlMs + 1) + "]", "[]"}, "[]"},
      {{"[" + old_tomb(kPhraseTombstoneTtlMs) + "]", "[]"}, "[" + old_tomb(kPhraseTombstoneTtlMs) + "]"},
      // An unreadable stored list counts as empty.
      {{"not json", "[" + a + "]"}, "[" + a + "]"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(merged_list(in.first, in.second), out) << in.first << " + " << in.second;

  json full = json::array();
  for (int i = 0; i < 200; ++i) full.push_back({{"id", "s" + std::to_string(i)}, {"order", i}, {"text", "x"}, {"updatedAt", 1}});
  EXPECT_EQ(merged_list(full.dump(), "[" + b + "]"), "too many phrases");
}

TEST(QuickPhraseMerge, DirtyIdsOfOtherPagesStayAndStaleOnesGo) {
  const std::string stored = R"([{"id":"a","order":0,"text":"A","updatedAt":9},{"id":"b","order":1,"text":"B","updatedAt":6}])";
  const std::string stored_meta = R"({"dirtyIds":["a","b","gone"],"lastSyncAt":30})";
  struct Case {
    std::string incoming;
    std::string meta;
    std::string expected_meta;
  };
  const Case cases[] = {
      // The page knew neither change: both stay dirty; "gone" has no item.
      {"[]", R"({"dirtyIds":["n"],"lastSyncAt":12})", R"({"dirtyIds":["a","b"],"lastSyncAt":30})"},
      {R"([{"id":"n","order":2,"text":"N","updatedAt":10}])", R"({"dirtyIds":["n"],"lastSyncAt":40})",
       R"({"dirtyIds":["n","a","b"],"lastSyncAt":40})"},
      // The page pushed a@9 and b@6 and cleared them: they stay clean.
      {R"([{"id":"a","order":0,"text":"A","updatedAt":9},{"id":"b","order":1,"text":"B","updatedAt":6}])",
       R"({"dirtyIds":[],"lastSyncAt":50})", R"({"dirtyIds":[],"lastSyncAt":50})"},
      // The page had a@8 only: the stored a@9 is another page's unpushed edit.
      {R"([{"id":"a","order":0,"text":"A8","updatedAt":8},{"id":"b","order":1,"text":"B","updatedAt":6}])",
       R"({"dirtyIds":[],"lastSyncAt":50})", R"({"dirtyIds":["a"],"lastSyncAt":50})"},
  };
  for (const auto& c : cases) {
    auto r = merge_phrase_save(stored, stored_meta, c.incoming, c.meta, kNow);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->sync_meta_json.value_or("none"), c.expected_meta) << c.incoming;
  }
  // Without a meta from the page the stored one stays.
  auto r = merge_phrase_save(stored, stored_meta, "[]", std::nullopt, kNow);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->sync_meta_json);
}

}  // namespace
}  // namespace vb::settings
