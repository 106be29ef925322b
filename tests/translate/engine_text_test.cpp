// The pure pieces of the engines: encodings, answer readers, language maps,
// cookie collection and the quality test's classification.

#include <gtest/gtest.h>

#include <functional>

#include "translate/baidu_engine.h"
#include "translate/engine_http.h"
#include "translate/google_engines.h"
#include "translate/latency_probe.h"
#include "translate/quality_test.h"
#include "translate/web_engines.h"

namespace vb::translate {
namespace {

using json = nlohmann::json;

// Each byte outside the unreserved set becomes a percent sign and two upper-case hex digits, so
// one character of two bytes, "\xC3\xBC", gives "%C3%BC". A space turns into "+", and that is why
// a real "+" must leave as "%2B": a form decoder would read it back as a space.
TEST(EngineText, UrlEncodeKeepsUnreservedAndWritesSpacesAsPlus) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b", "a+b"},
      {"&=", "%26%3D"},
      {"\xC3\xBC", "%C3%BC"},
      {"+/?#%\n", "%2B%2F%3F%23%25%0A"},
      {"\xE4\xBD\xA0", "%E4%BD%A0"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(url_encode(in), out) << in;
}

// Nested arrays are searched in order and empty strings are passed over, so [[], ["", "x"]] gives
// "x". An object is stepped over and the search goes on behind it. When nothing is found the
// result is the empty string, and a string that is found keeps its outer spaces.
TEST(EngineText, FirstJsonStringSearchesArraysDepthFirstAndNeverEntersObjects) {
  // The arrays are spelled json::array because plain braces around pairs that begin with a string
  // would build a JSON object instead.
  const std::pair<json, std::string> cases[] = {
      {"x", "x"},
      {json::array({json::array(), json::array({"", "x"})}), "x"},
      {json::array({json::array({nullptr, 1, json::array({"deep"})}), "later"}), "deep"},
      {json::array({{{"a", "in object"}}, "after"}), "after"},
      {json::object({{"a", "b"}}), ""},
      {json::array(), ""},
      {json::array({nullptr, 1, true, 2.5}), ""},
      {json::array({"  padded  "}), "  padded  "},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(first_json_string(in), out) << in;
}

TEST(EngineText, TakeCharsCountsCharactersNotBytes) {
  EXPECT_EQ(take_chars("abc", 2), "ab");
  EXPECT_EQ(take_chars("abc", 10), "abc");
  // Three characters of three bytes each: a limit of 2 keeps six bytes. A cut by bytes would leave
  // broken UTF-8.
  EXPECT_EQ(take_chars("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 2), "\xE6\x97\xA5\xE6\x9C\xAC");
}

TEST(EngineText, GoogleWebEscapeRoundTripsEveryReplacedCharacter) {
  // A line break travels as a real tag; a "<br>" the text holds stays text.
  const std::string text = "a&b<c>d\"e'f\ng<br>h";
  const auto escaped = google_web_escape(text);
  // The "&" of a fresh entity must not be escaped a second time, and the text's own "<br>" must
  // look different from the tag made for the line break. Only then can the way back tell the two
  // apart.
  EXPECT_EQ(escaped, "a&amp;b&lt;c&gt;d&quot;e&#39;f<br>g&lt;br&gt;h");
  EXPECT_EQ(google_web_unescape(escaped), text);
  // The way back accepts the tag in three spellings, not just the one the escape writes.
  EXPECT_EQ(google_web_unescape("x<br/>y<br>z<br />w"), "x\ny\nz\nw");
}

TEST(EngineText, GoogleResponseTakesTheFirstStringUntrimmed) {
  EXPECT_EQ(parse_google_response(R"([[" hello ","en"]])"), EngineResult(" hello "));
  // Numbers and null are no translation, and neither is a string of blanks. Blanks only decide
  // whether the text counts as empty; around real text, as in " hello ", they are kept.
  EXPECT_EQ(parse_google_response("[null, 1, [2]]"), EngineResult(std::unexpected("empty translation")));
  EXPECT_EQ(parse_google_response(R"(["   "])"), EngineResult(std::unexpected("empty translation")));
  auto bad = parse_google_response("not json");
  ASSERT_FALSE(bad);
  // Only the prefix is compared, so the wording of the detail behind it may change.
  EXPECT_TRUE(bad.error().starts_with("parse failed: ")) << bad.error();
}

using Map = std::function<std::string(std::string_view)>;
// One service's map with pairs of input and expected code. The map is held as a std::function so
// that the functions of different engines fit into one table.
struct MapCase {
  const char* name;
  Map map;
  std::vector<std::pair<std::string, std::string>> cases;
};

// The maps differ in what they do with a code they have no entry for. Bing passes "De-AT" on with
// its case kept, Yandex cuts to two characters ("yue" gives "yu"), the DeepL maps write upper
// case, and Baidu drops the region ("de-AT" gives "de"). An empty or "auto" code also differs:
// empty for Bing, but "zh" for Volc, whose map names a target.
TEST(EngineText, LanguageMapsOfEveryService) {
  const MapCase maps[] = {
      {"bing", bing_lang_code,
       {{"", ""}, {"AUTO", ""}, {"Unknown", ""}, {"zh", "zh-Hans"}, {"zh-CN", "zh-Hans"}, {"zh-TW", "zh-Hant"},
        {"iw", "he"}, {"jw", "jv"}, {"in", "id"}, {"tl", "fil"}, {"no", "nb"}, {"fr-CA", "fr-CA"}, {"pt-BR", "pt"},
        {"pt-PT", "pt-PT"}, {"en", "en"}, {"De-AT", "De-AT"}}},
      {"yandex", yandex_lang_code,
       {{"", ""}, {"auto", ""}, {"zh", "zh"}, {"zh-CN", "zh"}, {"zh-TW", "zh"}, {"iw", "he"}, {"fil", "tl"},
        {"pt-BR", "pt"}, {"en-GB", "en"}, {"fr-CA", "fr"}, {"EN", "en"}, {"zh-HK", "zh"}, {"yue", "yu"}, {"x", "x"}}},
      {"volc", volc_target_code,
       {{"", "zh"}, {"Auto", "zh"}, {"zh-CN", "zh"}, {"zh-TW", "zh-Hant"}, {"zh-Hant", "zh-Hant"}, {"iw", "he"},
        {"in", "id"}, {"pt-BR", "pt-BR"}}},
      {"deeplx source", deeplx_source_code,
       {{"", "auto"}, {"auto", "auto"}, {"zh-TW", "ZH"}, {"pt", "PT"}, {"pt-PT", "PT"}, {"en-GB", "EN"},
        {"iw", "HE"}, {"no", "NB"}, {"de", "DE"}, {"fr-CA", "FR-CA"}}},
      {"deepl target", deepl_target_code,
       {{"", "ZH"}, {"zh-CN", "ZH"}, {"zh-TW", "ZH-HANT"}, {"pt", "PT-BR"}, {"pt-BR", "PT-BR"}, {"pt-PT", "PT-PT"},
        {"en", "EN"}, {"en-US", "EN-US"}, {"en-GB", "EN-GB"}, {"he", "HE"}, {"no", "NB"}, {"ja", "JA"},
        {"auto", "AUTO"}}},
      {"baidu", baidu_lang_code,
       {{"", ""}, {" auto ", ""}, {"UNKNOWN", ""}, {"zh", "zh"}, {"ja", "jp"}, {"ko", "kor"}, {"IW", "heb"},
        {"de", "de"}, {"qq", "qq"}, {"zh-CN", "zh"}, {"zh_TW", "cht"}, {"pt-BR", "pt"}, {"fr-CA", "fra"},
        {"ms-Arab", "may"}, {"de-AT", "de"}, {"ro-MD", "ro"}, {"ja-JP", "jp"}, {"yue", "yue"}, {"haw", "haw"},
        {"ceb", "ceb"}}},
  };
  for (const auto& m : maps)
    for (const auto& [in, out] : m.cases) EXPECT_EQ(m.map(in), out) << m.name << ": " << in;
}

TEST(EngineText, BaiduCookiesSkipAttributesAndTheCutExpiresDate) {
  BaiduSession session;
  // The expires date holds a comma, and commas separate cookies too. The line therefore breaks
  // into "expires=Thu", an attribute, and " 31-Dec-37 23:55:55 GMT", which has no "=" and is
  // dropped. The value of BAIDUID is split off at the first "=" only, so "ABC:FG=1" stays whole.
  collect_cookies("BAIDUID=ABC:FG=1; expires=Thu, 31-Dec-37 23:55:55 GMT; max-age=1; path=/; domain=.baidu.com",
                  session);
  EXPECT_EQ(session.cookies, (std::map<std::string, std::string>{{"BAIDUID", "ABC:FG=1"}}));
  // A second call adds to the same session: names and values are trimmed, a later BAIDUID replaces
  // the earlier one, and pieces without a name ("=3") or without "=" ("novalue") are ignored.
  collect_cookies(" a = 1 ; Path=/, Domain=x, b=2, =3, novalue, BAIDUID=NEW", session);
  EXPECT_EQ(session.cookies,
            (std::map<std::string, std::string>{{"BAIDUID", "NEW"}, {"a", "1"}, {"b", "2"}}));
  // The header lists the cookies in the order of the map, which sorts by bytes: upper-case names
  // come before lower-case ones.
  EXPECT_EQ(baidu_cookie_header(session), "BAIDUID=NEW; a=1; b=2");
  EXPECT_EQ(baidu_cookie_header(BaiduSession{}), "");
}

TEST(EngineText, BaiduEventStreamJoinsTranslatingPiecesUntilFinished) {
  const std::string stream =
      "event: message\r\n"
      "data: {\"errno\":0,\"data\":{\"event\":\"Start\"}}\r\n"
      "data:\n"
      "data: not json\n"
      "data: {\"errno\":0,\"data\":{\"event\":\"Translating\",\"list\":[{\"dst\":\" one\"},{\"src\":\"x\"},"
      "{\"dst\":\"two \"}]}}\n"
      "data: {\"errno\":0,\"data\":{\"event\":\"Finished\"}}\n"
      "data: {\"errno\":0,\"data\":{\"event\":\"Translating\",\"list\":[{\"dst\":\"late\"}]}}\n";
  // The two "dst" pieces are joined by a line break with their spaces kept. The Start event, the
  // empty and the unreadable data lines and the item without "dst" add nothing, and "late" is
  // ignored because it follows Finished. Both kinds of line ending are accepted.
  EXPECT_EQ(parse_baidu_event_stream(stream), EngineResult(" one\ntwo "));
  EXPECT_EQ(parse_baidu_event_stream("data: {\"data\":{\"event\":\"Finished\"}}\n"),
            EngineResult(std::unexpected("baidu empty_result")));
  // A non-zero errno puts the whole event into the error. Its keys come out sorted, errmsg before
  // errno, since the JSON library keeps objects ordered by key.
  EXPECT_EQ(parse_baidu_event_stream("data: {\"errno\":1001,\"errmsg\":\"bad\"}\n"),
            EngineResult(std::unexpected("baidu errno: {\"errmsg\":\"bad\",\"errno\":1001}")));
  EXPECT_EQ(parse_baidu_event_stream(""), EngineResult(std::unexpected("baidu empty_result")));
}

TEST(EngineText, BaiduTokenNeedsItsConfiguredValues) {
  config::ServiceConfig none;
  auto missing = baidu_acs_token(none, 1, "");
  ASSERT_FALSE(missing);
  config::ServiceConfig s;
  s.baidu_token_id_prefix = "prefix-0011";
  s.baidu_token_id_suffix = "suffix-000013";
  s.baidu_token_platform = "Linux";
  s.baidu_token_version = "1.2.3.4";
  s.baidu_token_cipher_constant = "abcdefghijklmnopqrst";
  s.baidu_token_iv = "0123456789abcdef";
  s.baidu_token_number = "1234567890123";
  auto token = baidu_acs_token(s, 1700000003001, "ID");
  ASSERT_TRUE(token) << token.error();
  // The token opens with the configured number and the time passed in, joined by underscores.
  EXPECT_TRUE(token->starts_with("1234567890123_1700000003001_")) << *token;
  s.baidu_token_cipher_constant = "ABCDEFGHIJKLMNOPQRST";  // must be lower case
  EXPECT_FALSE(baidu_acs_token(s, 1, ""));
}

TEST(EngineText, QualityEntriesClassifyOutcomes) {
  const std::string long_text(300, 'e');
  // 250 characters of three bytes each, 750 bytes. The expected 600 bytes are 200 whole
  // characters, so the limit counts characters.
  std::string wide;
  for (int i = 0; i < 250; ++i) wide += "\xE6\x97\xA5";
  struct Case {
    EngineResult outcome;
    std::uint64_t ms;
    json entry;
  };
  // A missing key is a skip, whatever the case of its wording. The word "timeout" or "timed out"
  // makes a failure a timeout, and so does a long duration alone: "connection refused" keeps its
  // text at 19999 ms but becomes "timeout" at 21000 ms.
  const Case cases[] = {
      {EngineResult("  hi  "), 5, {{"engine", "e"}, {"status", "ok"}, {"ms", 5}, {"translatedText", "hi"}}},
      {EngineResult(" \n "), 5, {{"engine", "e"}, {"status", "fail"}, {"ms", 5}, {"error", "empty"}}},
      {std::unexpected("NEED_KEY now"), 7, {{"engine", "e"}, {"status", "skip"}, {"skipReason", "need_key"}, {"ms", 7}}},
      {std::unexpected("has Empty Key"), 7, {{"engine", "e"}, {"status", "skip"}, {"skipReason", "need_key"}, {"ms", 7}}},
      {std::unexpected("need_deepl_key"), 0, {{"engine", "e"}, {"status", "skip"}, {"skipReason", "need_key"}, {"ms", 0}}},
      {std::unexpected("connection refused"), 21000, {{"engine", "e"}, {"status", "fail"}, {"ms", 21000}, {"error", "timeout"}}},
      {std::unexpected("connection refused"), 19999, {{"engine", "e"}, {"status", "fail"}, {"ms", 19999}, {"error", "connection refused"}}},
      {std::unexpected("Got Timeout"), 3000, {{"engine", "e"}, {"status", "fail"}, {"ms", 3000}, {"error", "timeout"}}},
      {std::unexpected("bing: read timed out after 1 seconds without data"), 1000,
       {{"engine", "e"}, {"status", "fail"}, {"ms", 1000}, {"error", "timeout"}}},
      {std::unexpected(long_text), 1, {{"engine", "e"}, {"status", "fail"}, {"ms", 1}, {"error", std::string(200, 'e')}}},
      {std::unexpected(wide), 1, {{"engine", "e"}, {"status", "fail"}, {"ms", 1}, {"error", wide.substr(0, 600)}}},
  };
  for (const auto& c : cases) EXPECT_EQ(quality_entry("e", c.outcome, c.ms), c.entry) << c.entry;
}

TEST(EngineText, EveryEngineProbesItsOwnOrigin) {
  config::ServiceConfig s;
  EXPECT_EQ(probe_origin("google_web", s), s.google_web_origin);
  EXPECT_EQ(probe_origin("google", s), s.google_api_origin);
  EXPECT_EQ(probe_origin("google_chrome", s), s.google_chrome_origin);
  // Some engines have no origin of their own name: "backup" probes the Baidu translator and
  // "hunyuan" the SiliconFlow origin. "deepl" probes the free origin, as no key is passed that
  // could choose the other.
  EXPECT_EQ(probe_origin("backup", s), s.baidu_translator_origin);
  EXPECT_EQ(probe_origin("deepl", s), s.deepl_free_origin);
  EXPECT_EQ(probe_origin("hunyuan", s), s.siliconflow_origin);
  EXPECT_EQ(probe_origin("openai_custom", s), s.openai_api_origin);
  // Names are matched with their case, so "Bing" is as unknown as "foo".
  EXPECT_EQ(probe_origin("Bing", s), std::nullopt);
  EXPECT_EQ(probe_origin("foo", s), std::nullopt);
}

}  // namespace
}  // namespace vb::translate
