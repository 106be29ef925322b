// Each engine against its loopback service: the request it sends and how it
// reads the answers, refusals and broken answers.

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include <fmt/format.h>

#include "core/text.h"
#include "fakes/fake_translators.h"
#include "http/http_client.h"
#include "translate/baidu_engine.h"
#include "translate/engine_http.h"
#include "translate/google_engines.h"
#include "translate/web_engines.h"

namespace vb::translate {
namespace {

using json = nlohmann::json;
using testing::FakeTranslators;
using Service = FakeTranslators::Service;
using Reply = FakeTranslators::Reply;

// Builds the failed result to compare with, so that EXPECT_EQ checks both that the engine failed
// and its exact error text.
EngineResult error(std::string text) { return std::unexpected(std::move(text)); }

// GoogleTest builds a new fixture for each test, so scripted replies and recorded calls do not
// pass from one test to the next. The order of the members matters: services and agent are
// initialised from fake, which must therefore be declared before them and is destroyed after them.
class EnginesTest : public ::testing::Test {
 protected:
  FakeTranslators fake;
  config::ServiceConfig services = fake.services();
  // The agent gets the fake's CA certificate, which lets it verify the certificate of a server on
  // the loopback address.
  http::Agent agent = http::build_http_agent(accounts::EffectiveProxy::direct(), 5, 5, {fake.ca_pem()});

  // Returns the one call a service has received since the start or the last clear_calls(), so a
  // test that uses it twice for a service must clear in between. A wrong count is reported without
  // stopping the test, because ASSERT macros need a void function. With no calls an empty Call
  // comes back, and the checks that follow fail instead of reading past the end.
  FakeTranslators::Call only_call(Service service) {
    auto calls = fake.calls_to(service);
    EXPECT_EQ(calls.size(), 1u) << testing::service_name(service);
    return calls.empty() ? FakeTranslators::Call{} : calls.front();
  }
};

TEST_F(EnginesTest, GoogleWebSendsEscapedHtmlAndRestoresTheAnswer) {
  // With no scripted reply the fake answers with the target code, a colon and the text it was
  // sent. One comparison therefore shows which code reached the service and that the text survived
  // the escaping both ways.
  EXPECT_EQ(translate_google_web(agent, services, "a&b<c>\"d'\ne", "auto", "zh-CN"),
            EngineResult("zh-CN:a&b<c>\"d'\ne"));
  const auto call = only_call(Service::google_web);
  EXPECT_EQ(call.method, "POST");
  EXPECT_EQ(call.target, "/v1/translateHtml");
  // The text travels as escaped HTML inside nested arrays: the texts with source and target first,
  // then the client's name.
  EXPECT_EQ(call.body, R"([[["a&amp;b&lt;c&gt;&quot;d&#39;<br>e"],"auto","zh-CN"],"wt_lib"])");
  EXPECT_EQ(call.header("Accept"), "*/*");
  EXPECT_EQ(call.header("X-Goog-API-Key"), "test-google-web-key");
  EXPECT_EQ(call.header("Content-Type"), "application/json+protobuf");
  EXPECT_EQ(call.header("User-Agent"), http::kUserAgent);

  // A scripted reply serves one request, and after that the fake echoes again, so each failing
  // call needs its own script line. An object and an empty array both count as a wrong shape,
  // while an array that holds only a blank string counts as an empty translation.
  fake.script(Service::google_web, "/v1/translateHtml", Reply::json(200, {{"a", "b"}}));
  EXPECT_EQ(translate_google_web(agent, services, "x", "auto", "en"), error("response shape unexpected"));
  fake.script(Service::google_web, "/v1/translateHtml", Reply::json(200, json::array()));
  EXPECT_EQ(translate_google_web(agent, services, "x", "auto", "en"), error("response shape unexpected"));
  fake.script(Service::google_web, "/v1/translateHtml", Reply::json(200, json::array({json::array({"  "})})));
  EXPECT_EQ(translate_google_web(agent, services, "x", "auto", "en"), error("empty translation"));
  // The search passes over the empty array and the empty string and finds "x" deeper in the
  // answer.
  fake.script(Service::google_web, "/v1/translateHtml",
              Reply::json(200, json::array({json::array({json::array(), json::array({"", "x"})})})));
  EXPECT_EQ(translate_google_web(agent, services, "x", "auto", "en"), EngineResult("x"));
}

TEST_F(EnginesTest, GoogleAndGoogleChromeSendTheirQueries) {
  EXPECT_EQ(translate_google(agent, services, "a b&", "auto", "zh-CN"), EngineResult("zh-CN:a b&"));
  const auto g = only_call(Service::google);
  EXPECT_EQ(g.method, "POST");
  // Here the languages stand in the query and only the text is in the body. The Chrome variant
  // below sends a GET and so has to put the text into the query as well.
  EXPECT_EQ(g.target, "/translate_a/t?client=gtx&dt=t&sl=auto&tl=zh-CN");
  EXPECT_EQ(g.body, "q=a+b%26");
  EXPECT_EQ(g.header("Content-Type"), "application/x-www-form-urlencoded");

  EXPECT_EQ(translate_google_chrome(agent, services, "hello world", "auto", "zh-CN"),
            EngineResult("zh-CN:hello world"));
  const auto c = only_call(Service::google_chrome);
  EXPECT_EQ(c.method, "GET");
  EXPECT_EQ(c.target, "/translate_a/t?client=dict-chrome-ex&q=hello+world&sl=auto&tl=zh-CN&tbb=1&ie=UTF-8&oe=UTF-8&hl=en");
  EXPECT_EQ(c.header("Accept"), "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");

  // This engine puts its name before the errors of the shared answer reader, unlike
  // translate_google_web, whose "empty translation" has no prefix.
  fake.script(Service::google_chrome, "/translate_a/t", Reply::json(200, json::array({nullptr, 1})));
  EXPECT_EQ(translate_google_chrome(agent, services, "x", "en", "de"), error("google_chrome: empty translation"));
  fake.script(Service::google_chrome, "/translate_a/t", Reply{200, "<html>", "text/html", {}, {}, false});
  auto parse = translate_google_chrome(agent, services, "x", "en", "de");
  ASSERT_FALSE(parse);
  EXPECT_TRUE(parse.error().starts_with("google_chrome: parse failed: ")) << parse.error();
}

TEST_F(EnginesTest, BingMapsCodesAndReadsTheFirstTranslation) {
  EXPECT_EQ(translate_bing(agent, services, "hi", "auto", "zh-CN"), EngineResult("zh-Hans:hi"));
  const auto call = only_call(Service::bing);
  EXPECT_EQ(call.method, "POST");
  // An "auto" source becomes an empty "from", which is still sent.
  EXPECT_EQ(call.target, "/translate/translatetext?from=&to=zh-Hans&isEnterpriseClient=false");
  EXPECT_EQ(call.body, R"(["hi"])");
  EXPECT_EQ(call.header("Accept"), "*/*");
  EXPECT_EQ(call.header("Content-Type"), "application/json");
  fake.clear_calls();
  // An "auto" target maps to an empty code too, but a target cannot be left open, so the engine
  // falls back to zh-Hans.
  EXPECT_EQ(translate_bing(agent, services, "hi", "en", "auto"), EngineResult("zh-Hans:hi"));
  EXPECT_EQ(only_call(Service::bing).target, "/translate/translatetext?from=en&to=zh-Hans&isEnterpriseClient=false");
  fake.script(Service::bing, "/translate/translatetext", Reply::json(200, json::array({{{"translations", json::array()}}})));
  EXPECT_EQ(translate_bing(agent, services, "hi", "en", "de"), error("bing empty"));
}

TEST_F(EnginesTest, YandexSendsItsClientIdentifiersAndRetriesThreeTimes) {
  EXPECT_EQ(translate_yandex(agent, services, "hi", "en", "zh-CN"), EngineResult("zh:hi"));
  const auto call = only_call(Service::yandex);
  EXPECT_EQ(call.method, "POST");
  // The id parameter is the sid with "-0-0" behind it, and lang joins source and target with a
  // hyphen.
  EXPECT_EQ(call.target,
            "/api/v1/tr.json/translate?srv=ios&ucid=00000000-1111-2222-3333-444444444444"
            "&sid=0123456789ABCDEF0123456789ABCDEF&id=0123456789ABCDEF0123456789ABCDEF-0-0&lang=en-zh");
  EXPECT_EQ(call.body, "text=hi");
  EXPECT_EQ(call.header("User-Agent"), "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:79.0) Gecko/20100101 Firefox/79.0");
  EXPECT_EQ(call.header("Accept"), "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
  EXPECT_EQ(call.header("Content-Type"), "application/x-www-form-urlencoded;charset=UTF-8");

  fake.clear_calls();
  // zh-CN and zh-TW both map to "zh". Source and target are then the same and the text comes back
  // as it is, without a request.
  EXPECT_EQ(translate_yandex(agent, services, "same", "zh-CN", "zh-TW"), EngineResult("same"));
  // An "auto" target maps to an empty code, and this engine has no default for it: it fails before
  // it sends anything.
  EXPECT_EQ(translate_yandex(agent, services, "x", "en", "auto"), error("Yandex 翻译缺少目标语言"));
  EXPECT_TRUE(fake.calls().empty());

  const auto path = "/api/v1/tr.json/translate";
  // Two refusals use up the first two attempts, and the third meets the fake's normal answer.
  fake.script(Service::yandex, path, Reply::json(500, {}));
  fake.script(Service::yandex, path, Reply::json(500, {}));
  EXPECT_EQ(translate_yandex(agent, services, "hi", "auto", "de"), EngineResult("de:hi"));
  EXPECT_EQ(fake.calls_to(Service::yandex).size(), 3u);
  // With an "auto" source, lang holds the target alone, without a hyphen.
  EXPECT_EQ(fake.calls_to(Service::yandex).back().param("lang"), "de");

  fake.clear_calls();
  // Three different failures in a row: a refused status, an empty text list and a body that is not
  // JSON. Each uses up one attempt, and the error returned is that of the last.
  fake.script(Service::yandex, path, Reply::json(500, {}));
  fake.script(Service::yandex, path, Reply::json(200, {{"text", json::array()}}));
  fake.script(Service::yandex, path, Reply{200, "oops", "text/plain", {}, {}, false});
  auto last = translate_yandex(agent, services, "hi", "auto", "de");
  ASSERT_FALSE(last);
  EXPECT_TRUE(last.error().starts_with("yandex parse: ")) << last.error();
  EXPECT_EQ(fake.calls_to(Service::yandex).size(), 3u);
}

TEST_F(EnginesTest, VolcTrimsItsAnswerAndFallsBackToTheDataObject) {
  EXPECT_EQ(translate_volc(agent, services, "hi", "zh-TW"), EngineResult("zh-Hant:hi"));
  const auto call = only_call(Service::volc);
  EXPECT_EQ(call.target, "/crx/translate/v1/");
  // The JSON library writes keys in sorted order, so the body can be compared as text.
  EXPECT_EQ(call.body, R"({"target_language":"zh-Hant","text":"hi"})");
  EXPECT_EQ(call.header("Content-Type"), "application/json");
  const auto path = "/crx/translate/v1/";
  // There is no top-level "translation" here, so the one inside "data" is taken, and its outer
  // spaces are removed.
  fake.script(Service::volc, path, Reply::json(200, {{"data", {{"translation", "  inner  "}}}}));
  EXPECT_EQ(translate_volc(agent, services, "hi", "zh-CN"), EngineResult("inner"));
  fake.script(Service::volc, path, Reply::json(200, {{"translation", " \n"}}));
  EXPECT_EQ(translate_volc(agent, services, "hi", "zh-CN"), error("volc empty_result"));
}

TEST_F(EnginesTest, DeeplxSendsDeeplCodesAndReadsItsCodes) {
  // The same code maps differently by role: "pt" is PT as the source but PT-BR as the target.
  EXPECT_EQ(translate_deeplx(agent, services, "hi", "pt", "pt"), EngineResult("PT-BR:hi"));
  const auto call = only_call(Service::deeplx);
  EXPECT_EQ(call.target, "/translate");
  EXPECT_EQ(call.body, R"({"source_lang":"PT","target_lang":"PT-BR","text":"hi"})");
  const auto path = "/translate";
  // The HTTP status is 200, and the refusal is only in the body's "code". The error text takes
  // "message" or the string in "data", and "translate_failed" when neither is there.
  fake.script(Service::deeplx, path, Reply::json(200, {{"code", 500}, {"message", "busy"}}));
  EXPECT_EQ(translate_deeplx(agent, services, "hi", "auto", "de"), error("deeplx code 500: busy"));
  fake.script(Service::deeplx, path, Reply::json(200, {{"code", 500}}));
  EXPECT_EQ(translate_deeplx(agent, services, "hi", "auto", "de"), error("deeplx code 500: translate_failed"));
  fake.script(Service::deeplx, path, Reply::json(200, {{"code", 429}, {"data", "slow down"}}));
  EXPECT_EQ(translate_deeplx(agent, services, "hi", "auto", "de"), error("deeplx code 429: slow down"));
  // A "code" that is not a number is no refusal. Without "data" the text comes from
  // "translations", and it is not trimmed.
  fake.script(Service::deeplx, path,
              Reply::json(200, {{"code", "x"}, {"translations", json::array({{{"text", " t "}}})}}));
  EXPECT_EQ(translate_deeplx(agent, services, "hi", "auto", "de"), EngineResult(" t "));
  fake.script(Service::deeplx, path, Reply::json(200, {{"code", 200}, {"data", "  "}}));
  EXPECT_EQ(translate_deeplx(agent, services, "hi", "auto", "de"), error("deeplx empty_result"));
}

TEST_F(EnginesTest, DeeplChoosesItsOriginByTheKey) {
  // The key is trimmed before it is used, as the Authorization header below shows. One that does
  // not end in ":fx" goes to the main origin.
  EXPECT_EQ(translate_deepl(agent, services, "hi", "zh-TW", "  pro-key  "), EngineResult("ZH-HANT:hi"));
  const auto pro = only_call(Service::deepl);
  EXPECT_EQ(pro.target, "/v2/translate");
  EXPECT_EQ(pro.body, "text=hi&target_lang=ZH-HANT");
  EXPECT_EQ(pro.header("Authorization"), "DeepL-Auth-Key pro-key");
  EXPECT_EQ(pro.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_TRUE(translate_deepl(agent, services, "hi", "en", "abc:fx"));
  // The suffix alone is enough to choose the free origin, even with nothing before it.
  EXPECT_TRUE(translate_deepl(agent, services, "hi", "en", ":fx"));
  EXPECT_EQ(fake.calls_to(Service::deepl_free).size(), 2u);
  fake.clear_calls();
  // A key of blanks is empty after trimming, so the engine stops before any request. The calls
  // were cleared above to make that visible.
  EXPECT_EQ(translate_deepl(agent, services, "hi", "en", " \t"), error("need_deepl_key"));
  EXPECT_TRUE(fake.calls().empty());
}

// The record inside an Acs-Token, decrypted with the fake's key.
json token_record(const std::string& token) {
  // The Base64 alphabet has no underscore, so the last one in the token marks where the encrypted
  // part begins.
  const auto b64 = token.substr(token.rfind('_') + 1);
  // Decoding turns four characters into three bytes, so a buffer as long as the Base64 text is
  // large enough.
  std::string cipher(b64.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(cipher.data()),
                          reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  // A null JSON value stands for any failure here; the caller notices it because it is not an
  // object.
  if (n < 0) return nullptr;
  // EVP_DecodeBlock counts the padding as zero bytes.
  for (auto it = b64.rbegin(); it != b64.rend() && *it == '=' && n > 0; ++it) --n;
  // The length must be exact: CBC decryption with padding fails unless the input is a whole number
  // of 16-byte blocks.
  cipher.resize(static_cast<std::size_t>(n));
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // AES-128 takes a key of 16 bytes, so only the first 16 of the longer constant are used.
  const auto key = FakeTranslators::kBaiduKey.substr(0, 16);
  EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                     reinterpret_cast<const unsigned char*>(FakeTranslators::kBaiduIv.data()));
  // EVP_DecryptUpdate may write up to one block more than its input, hence the 16 extra bytes.
  std::string plain(cipher.size() + 16, '\0');
  int a = 0, b = 0;
  EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &a,
                    reinterpret_cast<const unsigned char*>(cipher.data()), static_cast<int>(cipher.size()));
  // The final step writes behind the a bytes already there and checks the padding, which a wrong
  // key or damaged data will nearly always break. The full length is a + b.
  const bool ok = EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + a, &b) == 1;
  // Freed before the result is looked at, so that the early return does not leak the context.
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return nullptr;
  plain.resize(static_cast<std::size_t>(a + b));
  // With exceptions switched off, text that is not JSON gives a discarded value, which is not an
  // object either.
  return json::parse(plain, nullptr, false);
}

TEST_F(EnginesTest, BaiduOpensASessionDetectsTheSourceAndSendsTheToken) {
  EXPECT_EQ(translate_baidu_web(agent, services, "hi", "auto", "pt-BR"), EngineResult("pt:hi"));
  const auto calls = fake.calls();
  // An ASSERT, because the lines below index four calls: the portal page, the translator page, the
  // language detection and the translation.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].service, Service::baidu_portal);
  EXPECT_EQ(calls[0].target, "/");
  EXPECT_EQ(calls[1].service, Service::baidu_translator);
  // The cookie set by the portal is already sent to the translator page, which adds BDUSS_T. The
  // translation request further down carries both.
  EXPECT_EQ(calls[1].header("Cookie"), "BAIDUID=FAKEBAIDUID:FG=1");
  const auto& detect = calls[2];
  EXPECT_EQ(detect.target, "/langdetect");
  EXPECT_EQ(detect.body, "query=hi");
  EXPECT_EQ(detect.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(detect.header("Origin"), services.baidu_translator_origin);
  EXPECT_EQ(detect.header("Referer"), services.baidu_translator_origin + "/");
  const auto& tr = calls[3];
  EXPECT_EQ(tr.target, "/ait/text/translate");
  EXPECT_EQ(tr.header("Accept"), "text/event-stream");
  EXPECT_EQ(tr.header("Content-Type"), "application/json");
  EXPECT_EQ(tr.header("User-Agent"), http::kUserAgent);
  EXPECT_EQ(tr.header("Cookie"), "BAIDUID=FAKEBAIDUID:FG=1; BDUSS_T=translator");
  const auto body = tr.json();
  // The detection's answer replaces "auto" as the source.
  EXPECT_EQ(body["from"], "en");
  EXPECT_EQ(body["to"], "pt");
  EXPECT_EQ(body["query"], "hi");
  // The two times are taken from one clock reading, one millisecond apart, and the token's time is
  // that start plus 3001. If the body and the token read the clock separately, these exact
  // differences would not hold.
  EXPECT_EQ(body["milliTimestamp"].get<std::uint64_t>(), body["sseStartTime"].get<std::uint64_t>() + 1);
  EXPECT_TRUE(tr.body.starts_with(R"({"corpusIds":[],"detectLang":"","disableCache":false,"domain":"common",)"
                                  R"("from":"en","isAi":false,"isIncognitoAI":false,"milliTimestamp":)"))
      << tr.body;
  const auto token = tr.header("Acs-Token");
  EXPECT_TRUE(token.starts_with(fmt::format("1234567890123_{}_", body["sseStartTime"].get<std::uint64_t>() + 3001)))
      << token;
  const auto record = token_record(token);
  ASSERT_TRUE(record.is_object()) << token;
  EXPECT_EQ(record.size(), 17u);
  // The record repeats the BAIDUID cookie's value, so the token is tied to the session it is sent
  // in.
  EXPECT_EQ(record["bid"], "FAKEBAIDUID:FG=1");
  EXPECT_EQ(record["ct"], body["sseStartTime"].get<std::uint64_t>() + 3001);
  EXPECT_EQ(record["ua"], http::kUserAgent);

  fake.clear_calls();
  // An empty source is detected just like "auto". The detected "kor" is already one of Baidu's own
  // codes and must reach "from" unchanged.
  fake.script(Service::baidu_translator, "/langdetect", Reply::json(200, {{"error", 0}, {"lan", "kor"}}));
  EXPECT_TRUE(translate_baidu_web(agent, services, "hi", "", "zh-TW"));
  EXPECT_EQ(fake.calls_to(Service::baidu_translator).back().json()["from"], "kor");
  EXPECT_EQ(fake.calls_to(Service::baidu_translator).back().json()["to"], "cht");

  fake.clear_calls();
  EXPECT_TRUE(translate_baidu_web(agent, services, "hi", "ja", "auto"));
  // A named source leaves only the translator page and the translation itself, and an "auto"
  // target becomes "zh".
  ASSERT_EQ(fake.calls_to(Service::baidu_translator).size(), 2u);  // no detection
  EXPECT_EQ(fake.calls_to(Service::baidu_translator).back().json()["from"], "jp");
  EXPECT_EQ(fake.calls_to(Service::baidu_translator).back().json()["to"], "zh");
}

TEST_F(EnginesTest, BaiduRetriesOnceInAFreshSession) {
  const std::string finished_only = "data: {\"errno\":0,\"data\":{\"event\":\"Finished\"}}\n\n";
  fake.script(Service::baidu_translator, "/ait/text/translate", Reply{200, finished_only, "text/event-stream", {}, {}, false});
  // Scripted twice because the engine tries twice. With one empty stream the second attempt would
  // get the normal answer, as the errno case below does.
  fake.script(Service::baidu_translator, "/ait/text/translate", Reply{200, finished_only, "text/event-stream", {}, {}, false});
  EXPECT_EQ(translate_baidu_web(agent, services, "hi", "en", "de"), error("baidu empty_result"));
  EXPECT_EQ(fake.calls_to(Service::baidu_portal).size(), 2u);
  // Each attempt opens its own session: portal, translator page and translation, three calls and
  // so six in all. The source is given, so no detection is counted.
  EXPECT_EQ(fake.calls().size(), 6u);

  fake.clear_calls();
  fake.script(Service::baidu_translator, "/ait/text/translate",
              Reply{200, "data: {\"errno\":1001}\n", "text/event-stream", {}, {}, false});
  EXPECT_EQ(translate_baidu_web(agent, services, "hi", "en", "de"), EngineResult("de:hi"));

  // Without its configured values the token cannot be made.
  auto bare = services;
  // Only the copy is changed; the fixture's services keep their values.
  bare.baidu_token_cipher_constant.clear();
  auto unconfigured = translate_baidu_web(agent, bare, "hi", "en", "de");
  ASSERT_FALSE(unconfigured);
  EXPECT_TRUE(unconfigured.error().starts_with("baidu pad: ")) << unconfigured.error();
}

// Every engine with the request that reaches its service (path, and how
// many requests it makes for one failure) and its error texts: a status of
// 400 or above is the client's failure behind the engine's prefix; another
// status outside 200-299 is the engine's "HTTP" error.
struct EngineCase {
  const char* name;
  Service service;
  std::string path;
  // A test must script exactly this many replies. With fewer, the last attempt would get the
  // fake's normal answer and succeed; with more, a reply would be left over for the next run of
  // that engine.
  int attempts;
  // The text, languages and key are fixed inside each function, so the tests can run engines with
  // different parameters in the same way.
  std::function<EngineResult(const http::Agent&, const config::ServiceConfig&)> run;
  std::string prefix;
  std::string http_error;  // for status 300 with the body "moved"
};

// The deepl row expects the JSON library's own message, since the body "moved" is read as JSON
// there. The backup row names only the translation path, so the session's earlier requests still
// succeed and the failure falls on the last step of each attempt.
std::vector<EngineCase> engine_cases() {
  return {
      {"google_web", Service::google_web, "/v1/translateHtml", 1,
       [](auto& a, auto& s) { return translate_google_web(a, s, "x", "auto", "en"); }, "google_web: ",
       "google_web HTTP 300"},
      {"google", Service::google, "/translate_a/t", 1,
       [](auto& a, auto& s) { return translate_google(a, s, "x", "auto", "en"); }, "google: ", "google HTTP 300"},
      {"google_chrome", Service::google_chrome, "/translate_a/t", 1,
       [](auto& a, auto& s) { return translate_google_chrome(a, s, "x", "auto", "en"); }, "google_chrome: ",
       "google_chrome HTTP 300"},
      {"bing", Service::bing, "/translate/translatetext", 1,
       [](auto& a, auto& s) { return translate_bing(a, s, "x", "auto", "en"); }, "bing: ", "bing HTTP 300: moved"},
      {"yandex", Service::yandex, "/api/v1/tr.json/translate", 3,
       [](auto& a, auto& s) { return translate_yandex(a, s, "x", "auto", "en"); }, "yandex: ", "yandex HTTP 300"},
      {"volc", Service::volc, "/crx/translate/v1/", 1,
       [](auto& a, auto& s) { return translate_volc(a, s, "x", "en"); }, "volc: ", "volc HTTP 300"},
      {"deeplx", Service::deeplx, "/translate", 1,
       [](auto& a, auto& s) { return translate_deeplx(a, s, "x", "auto", "en"); }, "deeplx: ",
       "deeplx HTTP 300: moved"},
      {"deepl", Service::deepl, "/v2/translate", 1,
       [](auto& a, auto& s) { return translate_deepl(a, s, "x", "en", "key"); }, "deepl: ",
       "[json.exception.parse_error.101]"},
      {"backup", Service::baidu_translator, "/ait/text/translate", 2,
       [](auto& a, auto& s) { return translate_baidu_web(a, s, "x", "en", "de"); }, "baidu: ",
       "baidu HTTP 300: moved"},
  };
}

TEST_F(EnginesTest, RefusalsAndOtherStatuses) {
  const std::string tail_300 = "moved";
  for (const auto& c : engine_cases()) {
    for (int i = 0; i < c.attempts; ++i) fake.script(c.service, c.path, Reply::json(404, {{"error", "nope"}}));
    auto refused = c.run(agent, services);
    ASSERT_FALSE(refused) << c.name;
    // The start and the end are checked apart because some engines have a query between the path
    // and the status.
    EXPECT_TRUE(refused.error().starts_with(c.prefix + fake.origin(c.service) + c.path)) << refused.error();
    EXPECT_TRUE(refused.error().ends_with(": status code 404")) << refused.error();

    for (int i = 0; i < c.attempts; ++i) fake.script(c.service, c.path, Reply{300, tail_300, "text/plain", {}, {}, false});
    auto other = c.run(agent, services);
    ASSERT_FALSE(other) << c.name;
    EXPECT_TRUE(other.error().starts_with(c.http_error)) << c.name << ": " << other.error();
  }
  // The "HTTP" excerpt stops after 200 characters, never inside one.
  std::string wide;
  // 250 characters of three bytes each; the 600 bytes kept below are the first 200 characters.
  for (int i = 0; i < 250; ++i) wide += "\xE6\x97\xA5";
  fake.script(Service::bing, "/translate/translatetext", Reply{302, wide, "text/plain", {}, {}, false});
  EXPECT_EQ(translate_bing(agent, services, "x", "auto", "en"), error("bing HTTP 302: " + wide.substr(0, 600)));
}

// A service that sends the engine to another origin gets none of the
// engine's credentials or other headers there: only those the client lets
// travel anywhere (and the Host of the new origin) arrive.
TEST_F(EnginesTest, ARedirectToAnotherOriginCarriesNoneOfTheEnginesHeaders) {
  // The deepl case uses a key without ":fx" and so goes to the main origin. Whatever arrives at
  // the free one can only have come through the redirect.
  const auto landing = Service::deepl_free;  // used by none of the cases
  const auto harmless = [](std::string_view name) {
    // The last four are the test server's notes on the connection.
    for (const auto h : {"host", "accept", "accept-language", "user-agent", "remote_addr", "remote_port", "local_addr",
                         "local_port"})
      if (text::ascii_lower(name) == h) return true;
    return false;
  };
  // Collects the names of the headers that had to stay behind. Without the check at the end, the
  // test would also pass if the engines sent no credentials at all.
  std::set<std::string> held_back;
  for (const auto& c : engine_cases()) {
    fake.clear_calls();
    // A 302 whose Location points to another origin of the fake.
    const Reply away{302, "", "text/plain", {{"Location", fake.origin(landing) + "/landed"}}, {}, false};
    for (int i = 0; i < c.attempts; ++i) fake.script(c.service, c.path, away);
    // What the landing page answers must not be taken for a translation.
    EXPECT_FALSE(c.run(agent, services)) << c.name;
    const auto landed = fake.calls_to(landing);
    // Each attempt follows the redirect once, so the landing sees as many requests as there were
    // attempts.
    ASSERT_EQ(landed.size(), static_cast<std::size_t>(c.attempts)) << c.name;
    for (const auto& sent : fake.calls_to(c.service)) {
      // The Baidu engine also loads the translator page from this service; only the redirected
      // request is compared with what landed.
      if (sent.path != c.path) continue;
      for (const auto& [name, value] : sent.headers) {
        if (harmless(name)) continue;
        held_back.insert(text::ascii_lower(name));
        for (const auto& there : landed) EXPECT_FALSE(there.has_header(name)) << c.name << " carried " << name;
      }
    }
  }
  // The credentials the engines send were among them.
  for (const auto name : {"authorization", "cookie", "x-goog-api-key", "acs-token", "origin", "referer"})
    EXPECT_TRUE(held_back.contains(name)) << name;
}

TEST_F(EnginesTest, AStalledServiceEndsInATimedOutFailure) {
  // The last number is 1 where the fixture has 5, which keeps the wait for the stalled reply
  // short.
  const auto quick = http::build_http_agent(accounts::EffectiveProxy::direct(), 5, 1, {fake.ca_pem()});
  Reply stall;
  stall.stall = true;
  fake.script(Service::bing, "/translate/translatetext", stall);
  auto r = translate_bing(quick, services, "x", "auto", "en");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("bing: ")) << r.error();
  // The words matter beyond this test: quality_entry reports an error that contains "timed out" as
  // a timeout.
  EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace vb::translate
