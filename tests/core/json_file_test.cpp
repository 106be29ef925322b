/*
 * Follows JSON text in both directions: parse_strict accepts exactly one value or says why not,
 * read_record fills a struct from its json_fields table, and json_write turns records and free
 * values back into exact text. The last test joins loading with setting a bad file aside and
 * logging it. Record and Inner serve the reader and the writer tests alike, and the order of their
 * tables decides both the positions in the array form and the order of the keys written. Error
 * messages are compared in full, so changing their wording breaks these tests.
 */
#include "core/json_file.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "core/log.h"
#include "fakes/temp_env.h"

namespace vb {
namespace {

using json = nlohmann::json;
using json_write::ojson;
using vb::testing::read_file;
using vb::testing::ScopedEnv;
using vb::testing::TempDir;
using vb::testing::write_file;

// With json_array_form the struct can also be read from an array, matched by position. The true in
// a field entry lets the field be missing and keep its initial value, so ["h"] gives host "h" and
// port 0.
struct Inner {
  std::string host;
  std::uint16_t port = 0;
  static constexpr bool json_array_form = true;
  static constexpr auto json_fields =
      std::make_tuple(json_read::field("host", &Inner::host, true), json_read::field("port", &Inner::port, true));
};

// Only name and order must be present. The fields profile and inner may be missing or null because
// they are std::optional, even without the true flag; the flagged fields may be missing but not
// null.
struct Record {
  std::string name;
  std::uint32_t order = 0;
  std::optional<std::string> profile;
  bool flag = true;
  std::map<std::string, std::uint64_t> snooze;
  std::optional<Inner> inner;
  double zoom = 1.0;
  static constexpr bool json_array_form = true;
  static constexpr auto json_fields = std::make_tuple(
      json_read::field("name", &Record::name), json_read::field("order", &Record::order),
      json_read::field("profile", &Record::profile), json_read::field("flag", &Record::flag, true),
      json_read::field("snooze", &Record::snooze, true), json_read::field("inner", &Record::inner),
      json_read::field("zoom", &Record::zoom, true));
};

// The same fields, but only ever an object (like app-lock.json).
struct ObjectOnly {
  bool enabled = false;
  static constexpr auto json_fields = std::make_tuple(json_read::field("enabled", &ObjectOnly::enabled, true));
};

TEST(ParseStrict, RefusesWhatIsNotExactlyOneJsonValue) {
  const char* bad[] = {
      "",          " ",          "{",         "{\"a\":1}}", "{\"a\":1} x", "\xEF\xBB\xBF{}",
      "{\"a\":\"\xff\"}",  // not UTF-8 inside a string
      "{'a':1}",   "[1,]",       "NaN",
  };
  for (const char* text : bad) EXPECT_FALSE(json_file::parse_strict(text)) << text;
  // A bare number or string is a complete text as well, and whitespace around the value is
  // allowed.
  for (const char* text : {"{}", " \n\t{}\r\n ", "[]", "5", "\"x\""})
    EXPECT_TRUE(json_file::parse_strict(text)) << text;

  // The brackets are balanced, so the depth, one level over the limit, is the only reason to
  // refuse this text.
  std::string deep(json_file::kMaxDepth + 1, '[');
  deep += std::string(json_file::kMaxDepth + 1, ']');
  auto r = json_file::parse_strict(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, Errc::parse);
}

// Why a text is not JSON, told apart: blank, cut short (the parser ran out of
// text inside the value), or anything else.
TEST(ParseStrict, TellsABlankTextAndOneCutShortFromOtherTexts) {
  // A text is cut short when more bytes could still complete it: "tru" may become true, and E4 B8
  // begins a three-byte character. The byte FF can never occur in UTF-8, and in "{} x" the value
  // is already complete, so those are simply not JSON.
  const std::pair<std::string, std::string_view> cases[] = {
      {"", json_file::kEmptyText},
      {" \r\n\t", json_file::kEmptyText},
      {"{", json_file::kCutShortText},
      {"[1, 2", json_file::kCutShortText},
      {"{\"a\": \"abc", json_file::kCutShortText},
      {"{\"a\": tru", json_file::kCutShortText},
      {"{\"a\": -", json_file::kCutShortText},
      {"\"\xE4\xB8", json_file::kCutShortText},  // inside a UTF-8 sequence
      {"{\"a\": 1,\n  ", json_file::kCutShortText},
      {"{\"a\":1}}", json_file::kNotJsonText},
      {"{} x", json_file::kNotJsonText},
      {"{}\n{", json_file::kNotJsonText},  // a second value, however it ends
      {"\x9C\xF3\x01\x7F{", json_file::kNotJsonText},
      {"{\"a\":\"\xff\"}", json_file::kNotJsonText},
      {"{'a':1}", json_file::kNotJsonText},
      {"\xEF\xBB\xBF{}", json_file::kByteOrderMarkText},
  };
  for (const auto& [text, why] : cases) {
    auto r = json_file::parse_strict(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().code, Errc::parse) << text;
    EXPECT_EQ(r.error().message, why) << text;
  }
}

TEST(RecordReader, ReadsObjectsAndArraysWithExactTypes) {
  struct Case {
    const char* text;
    std::optional<std::string> error;  // none: valid
  };
  // A repeated key is an error only where the record knows the field, at the top or nested;
  // unknown keys are skipped. Numbers are checked against the member's exact type: 4294967296 is
  // one more than a u32 holds, and 2.5 is refused rather than rounded. In array form the table's
  // length is the limit, so eight elements for seven fields fail, while a short array fails only
  // if a required field is left out.
  const Case cases[] = {
      {R"({"name":"a","order":1})", std::nullopt},
      {R"({"name":"a","order":1,"unknown":[1,{"x":null}],"unknown":2})", std::nullopt},  // unknown keys, even twice
      {R"({"name":"a","order":1,"name":"b"})", "duplicate field `name`"},
      {R"({"name":"a","order":1,"inner":{"host":"h","port":1,"port":2}})", "duplicate field `port`"},
      {R"({"name":"a"})", "missing field `order`"},
      {R"({"name":"a","order":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"name":"a","order":2.5})", "invalid type: floating point `2.5`, expected u32"},
      {R"({"name":"a","order":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"name":null,"order":1})", "invalid type: null, expected a string"},
      {R"({"name":"a","order":1,"profile":null,"inner":null})", std::nullopt},
      {R"({"name":"a","order":1,"flag":null})", "invalid type: null, expected a boolean"},
      {R"({"name":"a","order":1,"snooze":{"1.0":-5}})", "invalid value: integer `-5`, expected u64"},
      {R"({"name":"a","order":1,"inner":["h"]})", std::nullopt},
      {R"({"name":"a","order":1,"inner":["h",1,2]})", "invalid length 3, expected at most 2 elements"},
      {R"(["a",1])", std::nullopt},
      {R"(["a"])", "missing field `order`"},
      {R"(["a",1,null,true,{},null,1.0,7])", "invalid length 8, expected at most 7 elements"},
      {R"("a")", "invalid type: string \"a\", expected a map or a sequence"},
  };
  for (const auto& c : cases) {
    auto r = json_file::read_record<Record>(c.text);
    if (!c.error) {
      // The text after << is evaluated only when the check fails, so error() is not called on a
      // valid record.
      EXPECT_TRUE(r) << c.text << ": " << r.error().message;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().message, *c.error) << c.text;
      // JSON that is well formed but does not fit the record gives Errc::invalid, which sets it
      // apart from the Errc::parse of a text that is not JSON.
      EXPECT_EQ(r.error().code, Errc::invalid) << c.text;
    }
  }
  // ObjectOnly does not declare json_array_form, so an array is refused although its one element
  // would fit the field.
  auto obj = json_file::read_record<ObjectOnly>("[true]");
  ASSERT_FALSE(obj);
  EXPECT_EQ(obj.error().message, "invalid type: sequence, expected a map");
  auto dup = json_file::read_record<ObjectOnly>(R"({"enabled":true,"enabled":false})");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message, "duplicate field `enabled`");
}

TEST(RecordReader, ArrayFormFillsTrailingDefaultsAndMapsKeepTheLastDuplicate) {
  // Three elements fill name, order and profile; the four fields after them keep their initial
  // values.
  auto r = json_file::read_record<Record>(R"(["a",3,"p"])");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->name, "a");
  EXPECT_EQ(r->order, 3u);
  EXPECT_EQ(r->profile, "p");
  EXPECT_TRUE(r->flag);
  EXPECT_DOUBLE_EQ(r->zoom, 1.0);

  // The keys of a map are data, not fields, so a repeat is no error here: v1 is first 1, then 3,
  // and 3 stays.
  auto m = json_file::read_record<Record>(R"({"name":"a","order":1,"snooze":{"v1":1,"v2":2,"v1":3}})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->snooze, (std::map<std::string, std::uint64_t>{{"v1", 3}, {"v2", 2}}));

  // A raw value read from a parsed file carries no bookkeeping.
  auto doc = json_file::parse_strict(R"({"a":{"b":1,"b":2}})");
  ASSERT_TRUE(doc);
  // The inner b was given twice; its last value is kept and nothing of the repeat shows in the
  // output.
  EXPECT_EQ(json_read::read<json>(*doc)->dump(), R"({"a":{"b":2}})");
}

TEST(EnumReader, TakesNamesAndSingleNullMemberObjects) {
  static constexpr std::string_view names[] = {"system", "light", "dark"};
  struct Case {
    const char* text;
    std::optional<std::size_t> index;
  };
  // The index is the position in names, so "light" gives 1 and {"dark":null} gives 2. Case
  // matters, and an object must have exactly one member, with null as its value. The same member
  // given twice is refused too, although a plain JSON object would hold it just once.
  const Case cases[] = {
      {R"("light")", 1},       {R"({"dark":null})", 2}, {R"("Light")", std::nullopt},
      {R"("sepia")", std::nullopt}, {R"({"dark":1})", std::nullopt}, {R"({})", std::nullopt},
      {R"({"dark":null,"light":null})", std::nullopt}, {R"({"dark":null,"dark":null})", std::nullopt},
      {R"(0)", std::nullopt},  {R"(null)", std::nullopt},
  };
  for (const auto& c : cases) {
    // Each text in the table is valid JSON, so the parse result is dereferenced without a check.
    auto r = json_read::read_enum_index(*json_file::parse_strict(c.text), names);
    if (c.index) {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(*r, *c.index) << c.text;
    } else {
      EXPECT_FALSE(r) << c.text;
    }
  }
  EXPECT_EQ(json_read::read_enum_index(json("sepia"), names).error(),
            "unknown variant `sepia`, expected one of `system`, `light` or `dark`");
}

TEST(JsonWrite, PrettyLayoutIsExact) {
  Record r;
  r.name = "Line\n\"q\" \\ \x01 日本";
  // This and the value of "a" below are the largest u32 and u64. The u64 would lose digits if it
  // passed through a double and turn negative as a signed number.
  r.order = 4294967295u;
  r.snooze = {{"b", 1}, {"a", 18446744073709551615ull}};
  r.inner = Inner{"h", 80};
  r.zoom = 1.5;
  ojson v = json_write::to_ojson(r);
  // Members added later come after the record's own fields, since this object type keeps insertion
  // order. Empty objects and arrays stay on one line even in the pretty layout.
  v["list"] = ojson::array({1, ojson::object(), ojson::array()});
  v["empty"] = ojson::object();
  const std::string expected =
      "{\n"
      "  \"name\": \"Line\\n\\\"q\\\" \\\\ \\u0001 日本\",\n"
      "  \"order\": 4294967295,\n"
      "  \"profile\": null,\n"
      "  \"flag\": true,\n"
      "  \"snooze\": {\n"
      "    \"a\": 18446744073709551615,\n"
      "    \"b\": 1\n"
      "  },\n"
      "  \"inner\": {\n"
      "    \"host\": \"h\",\n"
      "    \"port\": 80\n"
      "  },\n"
      "  \"zoom\": 1.5,\n"
      "  \"list\": [\n"
      "    1,\n"
      "    {},\n"
      "    []\n"
      "  ],\n"
      "  \"empty\": {}\n"
      "}";
  EXPECT_EQ(json_write::pretty(v), expected);
  // The compact form has the same members in the same order, without any whitespace between them.
  EXPECT_EQ(json_write::compact(v),
            "{\"name\":\"Line\\n\\\"q\\\" \\\\ \\u0001 日本\",\"order\":4294967295,\"profile\":null,\"flag\":true,"
            "\"snooze\":{\"a\":18446744073709551615,\"b\":1},\"inner\":{\"host\":\"h\",\"port\":80},\"zoom\":1.5,"
            "\"list\":[1,{},[]],\"empty\":{}}");
}

TEST(JsonWrite, FreeObjectsComeOutInByteOrderAndMarkersNeverAppear) {
  // Byte order is not alphabetical order: B is 42 hex, _ is 5F, a is 61, and é begins with C3, so
  // capitals come first and é last.
  json free = {{"b", 1}, {"a", 2}, {"B", 3}, {"\xc3\xa9", 4}, {"_", 5}};
  EXPECT_EQ(json_write::compact(free), "{\"B\":3,\"_\":5,\"a\":2,\"b\":1,\"é\":4}");

  // The repeated x makes the parser meet a duplicate, the case in which a marker could slip into
  // the output.
  auto doc = json_file::parse_strict(R"({"k":{"x":1,"x":2}})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(json_write::compact(*doc), R"({"k":{"x":2}})");
  EXPECT_EQ(json_write::pretty(json::object()), "{}");
  // Broken UTF-8 in a value built at run time is replaced, never thrown.
  EXPECT_EQ(json_write::quote("a\xff"), "\"a\xef\xbf\xbd\"");
}

TEST(JsonWrite, DoublesAreShortestRoundTrip) {
  // A whole number keeps ".0", so it still reads as floating point, and 1e16 already takes the
  // exponent form. 5e-324 is the smallest positive double.
  const std::pair<double, const char*> cases[] = {
      {1.0, "1.0"}, {1.5, "1.5"},         {0.1, "0.1"},      {0.3, "0.3"},
      {100.0, "100.0"}, {-2.0, "-2.0"},   {1.0000000001, "1.0000000001"},
      {1e16, "1e+16"}, {5e-324, "5e-324"}, {0.25, "0.25"},
  };
  for (const auto& [d, text] : cases) {
    EXPECT_EQ(json_write::format_double(d), text);
    // Reading the text back must give the identical double, hence the exact comparison instead of
    // a tolerance.
    EXPECT_EQ(std::strtod(json_write::format_double(d).c_str(), nullptr), d);
  }
}

TEST(LoadRecordFile, MissingIsSilentAndARejectedFileIsSetAsideAndLogged) {
  TempDir dir;
  // The log lives below XDG_DATA_HOME, so this sends it into the temporary folder. It is emptied
  // first so that the check after the missing file can demand an empty log.
  ScopedEnv xdg("XDG_DATA_HOME", dir.path().string());
  log::empty_log();
  const auto file = dir / "rec.json";
  EXPECT_FALSE(json_file::load_record_file<Record>(file, "test"));
  EXPECT_EQ(read_file(*log::log_file_path()), "");

  // The wrong type is a number where profile takes a string or null. Its digits are distinctive,
  // so the log can be searched for them later.
  write_file(file, R"({"name":"a","order":1,"profile":12345678})");
  EXPECT_FALSE(json_file::load_record_file<Record>(file, "test"));
  EXPECT_FALSE(std::filesystem::exists(file));
  // The copy's full name is not known beforehand, so it is found by its prefix. Counting shows
  // there is exactly one, and its content must be the rejected text unchanged.
  int rejected = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    if (e.path().filename().string().starts_with("rec.json.rejected-")) {
      ++rejected;
      EXPECT_EQ(read_file(e.path()), R"({"name":"a","order":1,"profile":12345678})");
    }
  }
  EXPECT_EQ(rejected, 1);
  const auto logged = read_file(*log::log_file_path());
  // The line names the file, the kind of fault in general words and the copy's name, but does not
  // quote the value that was refused.
  EXPECT_NE(logged.find("test: rec.json could not be read (a value of the wrong type or out of range); "
                        "set aside as rec.json.rejected-"),
            std::string::npos)
      << logged;
  EXPECT_EQ(logged.find("12345678"), std::string::npos) << "a value of the file reached the log";

  // Setting the bad file aside freed its path, so a valid file written there loads normally.
  write_file(file, R"({"name":"b","order":2})");
  auto ok = json_file::load_record_file<Record>(file, "test");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->name, "b");
}

}  // namespace
}  // namespace vb
