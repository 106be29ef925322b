// The dispatcher's routing and limits, and the translation commands through
// the command dispatcher, against the loopback services.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "accounts/accounts_file.h"
#include "commands/dispatcher.h"
#include "fakes/net_servers.h"
#include "fakes/fake_translators.h"
#include "fakes/test_app.h"
#include "lib/app.h"
#include "settings/settings_file.h"
#include "translate/dispatcher.h"
#include "translate/latency_probe.h"
#include "translate/quality_test.h"

namespace vb::translate {
namespace {

using json = nlohmann::json;
using testing::FakeTranslators;
using Service = FakeTranslators::Service;
using Reply = FakeTranslators::Reply;

// Appends s n times; an n of zero or less gives an empty string.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Runs translate_with_engine directly, without an app or commands, so a test controls the whole
// job. The fake must stay declared before env, whose initialiser reads its services and
// certificate.
class EngineDispatcherTest : public ::testing::Test {
 protected:
  FakeTranslators fake;
  EngineEnv env = [this] {
    EngineEnv e;
    e.services = fake.services();
    // The loopback services present their own certificate, which the client accepts only with this
    // extra CA.
    e.agent_options.extra_ca_pem = fake.ca_pem();
    return e;
  }();

  EngineResult translate(std::string engine, std::string text = "hi", std::string target = "de",
                         std::string source = "en") {
    TranslateJob job;
    job.text = std::move(text);
    job.target = std::move(target);
    job.source = std::move(source);
    job.engine = std::move(engine);
    settings::Settings s;
    // With a key present the deepl engine reaches its service; without one the job would end in
    // need_deepl_key before a request.
    s.deepl_api_key = "key";
    job.settings = std::make_shared<const settings::Settings>(std::move(s));
    job.proxy = accounts::EffectiveProxy::direct();
    return translate_with_engine(job, env);
  }

  // The services that received requests, in order, without Baidu's page loads.
  std::vector<Service> services_called() {
    std::vector<Service> out;
    for (const auto& c : fake.calls())
      if (c.service != Service::baidu_portal && !(c.service == Service::baidu_translator && c.method == "GET"))
        out.push_back(c.service);
    // Clearing here makes the next call report only what arrived since this one. A test that runs
    // two translations in between sees both in one list.
    fake.clear_calls();
    return out;
  }
};

TEST_F(EngineDispatcherTest, RoutesEachIdExactlyAfterTrimming) {
  // Ids are trimmed but compared with case, so " bing " finds Bing while "Bing" is an unknown id.
  // Unknown and blank ids both go to google_web, and "backup" reaches Baidu's translator.
  const std::pair<std::string, Service> cases[] = {
      {"", Service::google_web},         {"  ", Service::google_web},    {"google_web", Service::google_web},
      {"google", Service::google},       {"google_chrome", Service::google_chrome},
      {" bing ", Service::bing},         {"yandex", Service::yandex},    {"volc", Service::volc},
      {"deeplx", Service::deeplx},       {"deepl", Service::deepl},      {"backup", Service::baidu_translator},
      {"Bing", Service::google_web},     {"foo", Service::google_web},   {"GOOGLE", Service::google_web},
  };
  for (const auto& [id, service] : cases) {
    EXPECT_TRUE(translate(id)) << "'" << id << "'";
    // Comparing with a list of exactly one service also shows that no second engine was tried.
    EXPECT_EQ(services_called(), std::vector<Service>{service}) << "'" << id << "'";
  }
}

TEST_F(EngineDispatcherTest, OnlyTheDefaultEngineFallsBackToGoogle) {
  // A 200 answer with an empty object parses as JSON but has no translation in it, so the engine
  // fails on its shape and the fallback starts.
  fake.script(Service::google_web, "/v1/translateHtml", Reply::json(200, json::object()));
  EXPECT_EQ(translate("google_web"), EngineResult("de:hi"));
  EXPECT_EQ(services_called(), (std::vector<Service>{Service::google_web, Service::google}));

  fake.script(Service::google_web, "/v1/translateHtml", Reply::json(200, json::object()));
  // Here the fallback fails as well: a null translation counts as empty. The error then joins both
  // causes with "; ", the first engine's before Google's.
  fake.script(Service::google, "/translate_a/t", Reply::json(200, json::array({nullptr})));
  EXPECT_EQ(translate(""), EngineResult(std::unexpected("response shape unexpected; empty translation")));

  fake.script(Service::google_web, "/v1/translateHtml", Reply::json(200, json::object()));
  // An unknown id is routed to google_web but gets no fallback, so only the first error comes
  // back.
  EXPECT_EQ(translate("unknown"), EngineResult(std::unexpected("response shape unexpected")));
  // The last two translations are listed together, as the calls were not cleared between them: two
  // services for the blank id, one for the unknown id.
  EXPECT_EQ(services_called(), (std::vector<Service>{Service::google_web, Service::google, Service::google_web}));
}

TEST_F(EngineDispatcherTest, CountsCharactersOfTheTrimmedTextAndNormalisesTheTarget) {
  // One character of three bytes, so the text is 15000 bytes long. It passes only if the limit
  // counts characters, and only if the blanks around it are removed before counting.
  const auto cjk5000 = repeat("\xE6\x97\xA5", 5000);
  EXPECT_EQ(translate("bing", " \n" + cjk5000 + "\t ", "ZH_tw", ""), EngineResult("zh-Hant:" + cjk5000));
  const auto sent = fake.calls_to(Service::bing);
  ASSERT_EQ(sent.size(), 1u);
  // The target ZH_tw is sent under Bing's own code zh-Hant, and an empty source stays an empty
  // "from", which leaves detection to the service.
  EXPECT_EQ(sent[0].target, "/translate/translatetext?from=&to=zh-Hant&isEnterpriseClient=false");
  fake.clear_calls();

  // 5001 characters are refused before anything is sent, as the empty call list below confirms.
  EXPECT_EQ(translate("bing", cjk5000 + "\xE6\x97\xA5"), EngineResult(std::unexpected("text exceeds 5000 characters")));
  EXPECT_EQ(translate("google", " \n\t "), EngineResult(""));
  // U+3000 is trimmed like other blanks. A blank text succeeds with an empty answer before the
  // engine is asked, so chatgpt does not complain about settings it lacks.
  EXPECT_EQ(translate("chatgpt", "\xE3\x80\x80\n"), EngineResult(""));
  EXPECT_TRUE(fake.calls().empty());

  // A blank source becomes "auto" and a blank target zh-CN, the result for an interface language
  // left at its default.
  EXPECT_TRUE(translate("google", "x", "", "  "));
  EXPECT_EQ(fake.calls_to(Service::google).at(0).target, "/translate_a/t?client=gtx&dt=t&sl=auto&tl=zh-CN");
}

// A target the page leaves open (blank, "auto" or "unknown") is the user's
// own language, which is the interface language's; a given one is kept.
TEST_F(EngineDispatcherTest, AnOpenTargetIsTheInterfaceLanguage) {
  struct Case {
    const char* ui_lang;
    const char* target;
    const char* sent;
  };
  // Open targets are recognised after trimming and without regard to case. Given ones are still
  // normalised for Google: "EN_us" is sent as "en" and "zh" as "zh-CN".
  const Case cases[] = {
      {"en", "", "en"},      {"en", " auto ", "en"},   {"en", "Unknown", "en"},  {"en", "de", "de"},
      {"zh", "", "zh-CN"},   {"zh", "auto", "zh-CN"},  {"zh", "EN_us", "en"},    {"en", "zh", "zh-CN"},
  };
  for (const auto& c : cases) {
    // Built by hand because the fixture's translate() has no way to set ui_lang. The source is
    // left at its default, which Google receives as sl=auto.
    TranslateJob job;
    job.text = "x";
    job.target = c.target;
    job.engine = "google";
    settings::Settings s;
    s.ui_lang = c.ui_lang;
    job.settings = std::make_shared<const settings::Settings>(std::move(s));
    job.proxy = accounts::EffectiveProxy::direct();
    EXPECT_TRUE(translate_with_engine(job, env)) << c.ui_lang << " '" << c.target << "'";
    const auto calls = fake.calls_to(Service::google);
    ASSERT_FALSE(calls.empty());
    // Calls pile up over the loop, so the last one belongs to the current case.
    EXPECT_EQ(calls.back().target, std::string("/translate_a/t?client=gtx&dt=t&sl=auto&tl=") + c.sent)
        << c.ui_lang << " '" << c.target << "'";
  }
}

// ---- the commands ------------------------------------------------------------

class TranslateCommandsTest : public ::testing::Test {
 protected:
  FakeTranslators fake;
  // Takes the fake's services when it is built, so it must be declared after the fake.
  testing::TestApp t{fake.services()};
  std::mutex events_mu;
  std::vector<std::pair<std::string, json>> events;

  TranslateCommandsTest() {
    // Events can be emitted from worker threads while the test thread reads the list, hence the
    // lock here and in recorded(). The payload is copied, as the reference is good only during the
    // call.
    t.app().hooks().emit_event = [this](const std::string& event, const json& payload) {
      std::lock_guard lock(events_mu);
      events.emplace_back(event, payload);
    };
  }

  // What the page sees for |command| called from web view |label|.
  Result<json> call(const std::string& command, json args, const std::string& label) {
    // The promise is shared because the responder's callback must own it: an answer that comes
    // after the wait below has given up still finds a live promise.
    auto promise = std::make_shared<std::promise<Result<json>>>();
    auto answer = promise->get_future();
    platform::Responder resp([promise](Result<platform::Reply> r) {
      if (r) promise->set_value(json(*r));
      else promise->set_value(std::unexpected(r.error()));
    });
    // The label tells the command which page is asking, and permission depends on it. Only
    // "settings" gets a window of its own name; other labels are placed in the shell window.
    platform::InvokeRequest req{command, std::move(args), {label == "settings" ? "settings" : "shell", label, "https://x/"}};
    EXPECT_TRUE(commands::invoke_handler(t.app(), req, resp));
    // A command that never answers becomes an error after a minute instead of hanging the test
    // run.
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return fail(Errc::timeout, "no answer");
    return answer.get();
  }

  std::vector<std::pair<std::string, json>> recorded() {
    // Returns a copy made under the lock, so a test can walk through it while further events
    // arrive.
    std::lock_guard lock(events_mu);
    return events;
  }
};

TEST_F(TranslateCommandsTest, TranslateTextServesAccountPagesOnly) {
  // The "wa-" prefix alone does not make an account page: "wa-content" and "wa-call-1" are
  // refused, while "wa-a" and "wa-acct-1" are served in these tests.
  for (const char* label : {"wa-content", "wa-call-1", "settings", "shell"}) {
    auto r = call("translate_text", {{"text", "hi"}, {"targetLang", "de"}}, label);
    ASSERT_FALSE(r) << label;
    EXPECT_EQ(r.error().message, "forbidden") << label;
  }
  // The refusal must come before the request is logged and before any engine is contacted.
  EXPECT_EQ(t.log_text().find("translate:"), std::string::npos) << t.log_text();
  EXPECT_TRUE(fake.calls().empty());

  auto missing = call("translate_text", {{"text", "hi"}}, "wa-a");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "command translate_text missing required key targetLang");
  // contextMessages may be left out, but when given it must have the right type; a plain string is
  // an argument error that names the key.
  auto context = call("translate_text", {{"text", "hi"}, {"targetLang", "de"}, {"contextMessages", "x"}}, "wa-a");
  ASSERT_FALSE(context);
  EXPECT_TRUE(context.error().message.starts_with("invalid args `contextMessages`")) << context.error().message;
}

TEST_F(TranslateCommandsTest, TranslateTextTakesItsDefaultsLogsAndAnswers) {
  auto s = settings::load_settings(t.app());
  // Saved as the default engine, so that the blank engine id in the first call has something other
  // than google_web to fall back to.
  s.translate_engine = "yandex";
  ASSERT_TRUE(settings::save_settings(t.app(), s));

  EXPECT_EQ(call("translate_text", {{"text", " h\xC3\xA9 "}, {"targetLang", "ZH_tw"}, {"engine", "  "}}, "wa-acct-1"),
            Result<json>("zh:h\xC3\xA9"));
  EXPECT_EQ(fake.calls_to(Service::yandex).at(0).param("lang"), "zh");  // source "auto" detects
  // The source is empty here rather than absent, and reaches Bing as an empty "from". A
  // well-formed list of context messages is accepted.
  EXPECT_EQ(call("translate_text",
                 {{"text", "hi"}, {"targetLang", "de"}, {"engine", " bing "}, {"sourceLang", ""},
                  {"contextMessages", json::array({{{"role", "me"}, {"text", "x"}}})}},
                 "wa-acct-1"),
            Result<json>("de:hi"));
  EXPECT_EQ(fake.calls_to(Service::bing).at(0).param("from"), "");
  auto refused = call("translate_text", {{"text", "hi"}, {"targetLang", "de"}, {"engine", "deepl"}}, "wa-b");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "need_deepl_key");

  const auto log = t.log_text();
  // The log shows the request as the page sent it. The text is counted before trimming and in
  // characters: blank, h, é, blank make 4, though they take 5 bytes. The target is not normalised,
  // but the blank engine id is already replaced by yandex.
  EXPECT_NE(log.find("] translate: request chars=4 lang=ZH_tw eng=yandex\n"), std::string::npos) << log;
  // The engine id keeps its blanks here, which explains the double space after "eng=" and its
  // value's trailing one.
  EXPECT_NE(log.find("] translate: request chars=2 lang=de eng= bing \n"), std::string::npos) << log;
}

// A key saved for another host than the endpoint now names (a restored
// backup moved it) is not sent there: the engine reads no key.
TEST_F(TranslateCommandsTest, AKeyIsNotSentToAHostItWasNotSavedFor) {
  auto s = settings::load_settings(t.app());
  s.deepseek_custom_api_key = "ds-mine";
  s.deepseek_custom_api_url = "https://127.0.0.1:1/v1";
  ASSERT_TRUE(settings::save_settings(t.app(), s));
  // Written straight to the store after the save, so that the recorded host differs from the one
  // in the URL above.
  ASSERT_TRUE(t.store().set(settings::secret_key("deepseek_custom_api_key.host"), "https://api.deepseek.com:443"));
  auto r = call("translate_text", {{"text", "hi"}, {"targetLang", "de"}, {"engine", "deepseek_custom"}}, "wa-a");
  ASSERT_FALSE(r);
  // The result is the same as with no key configured, so no connection to the endpoint is needed
  // to get it.
  EXPECT_EQ(r.error().message, "need_deepseek_custom");
}

// The settings are read once per change of the file and shared between
// calls: a call still sees them as they are now, and a key withheld from one
// call stays in the record.
TEST_F(TranslateCommandsTest, EachCallSeesTheSettingsAsTheyAreNow) {
  auto s = settings::load_settings(t.app());
  s.translate_engine = "bing";
  s.deepseek_custom_api_key = "ds-mine";
  s.deepseek_custom_api_url = "https://127.0.0.1:1/v1";
  ASSERT_TRUE(settings::save_settings(t.app(), s));
  ASSERT_TRUE(t.store().set(settings::secret_key("deepseek_custom_api_key.host"), "https://api.deepseek.com:443"));
  // A file is kept once it has not changed for two seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));

  const json args = {{"text", "hi"}, {"targetLang", "de"}};
  // Two calls, so that the second can be answered from the kept settings.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(call("translate_text", args, "wa-a"), Result<json>("de:hi"));
  EXPECT_EQ(fake.calls_to(Service::bing).size(), 2u);
  auto withheld = call("translate_text", {{"text", "hi"}, {"targetLang", "de"}, {"engine", "deepseek_custom"}}, "wa-a");
  ASSERT_FALSE(withheld);
  EXPECT_EQ(withheld.error().message, "need_deepseek_custom");
  // Withholding must work on a copy. Blanking the key in the shared record would lose it for later
  // calls, and for the file if that record were saved.
  EXPECT_EQ(settings::load_settings(t.app()).deepseek_custom_api_key, "ds-mine");

  s.translate_engine = "yandex";
  // The save must take effect on the very next call, without another wait: yandex gets one request
  // and Bing's count stays at 2.
  ASSERT_TRUE(settings::save_settings(t.app(), s));
  ASSERT_EQ(call("translate_text", args, "wa-a"), Result<json>("de:hi"));
  EXPECT_EQ(fake.calls_to(Service::yandex).size(), 1u);
  EXPECT_EQ(fake.calls_to(Service::bing).size(), 2u);
}

// A translation leaves through the proxy of the account whose page asked,
// not through the program-wide one (here: direct).
TEST_F(TranslateCommandsTest, TranslateTextUsesTheCallingAccountsProxy) {
  // This proxy expects a user name and password, so the account's credentials have to be passed on
  // as well as its address.
  testing::Socks5Server socks("u", "pw");
  ASSERT_TRUE(socks.running());
  auto s = settings::load_settings(t.app());
  s.proxy_mode = settings::ProxyMode::direct;
  ASSERT_TRUE(settings::save_settings(t.app(), s));
  accounts::AccountsFile file;
  accounts::Account a;
  // The account "a" belongs to the page labelled "wa-a"; "wa-b" has no entry in the file.
  a.id = "a";
  a.name = "A";
  a.proxy = accounts::ProxyEndpoint{accounts::ProxyScheme::socks5, "127.0.0.1",
                                    static_cast<std::uint16_t>(socks.port()), "u", "pw"};
  file.accounts.push_back(a);
  ASSERT_TRUE(accounts::save_accounts(t.app(), file));

  const json args = {{"text", "hi"}, {"targetLang", "de"}, {"engine", "bing"}};
  ASSERT_EQ(call("translate_text", args, "wa-a"), Result<json>("de:hi"));
  // The number of proxy requests is not fixed, only that there are some. It is kept to show that
  // the second call adds none.
  const auto through_proxy = socks.requests().size();
  EXPECT_GT(through_proxy, 0u);
  ASSERT_EQ(call("translate_text", args, "wa-b"), Result<json>("de:hi"));  // no own proxy: direct
  EXPECT_EQ(socks.requests().size(), through_proxy);
  EXPECT_EQ(fake.calls_to(Service::bing).size(), 2u);
}

TEST_F(TranslateCommandsTest, QualityTestSendsOrderedProgressWithThreeWorkersAtMost) {
  // Slow answers make the workers overlap, without which the highest concurrency could not be
  // observed reliably.
  fake.set_answer_delay(std::chrono::milliseconds(150));
  // Nine ids, of which the empty one is dropped and the repeated "bing" is kept, leaving 8 to
  // test.
  const json engines = {"bing", " google ", "", "volc", "deeplx", "deepl", "google_chrome", "bing", "foo"};
  auto answer = call("quality_translate_test", {{"text", " hi "}, {"targetLang", "de"}, {"engines", engines}},
                     "settings");
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_LE(fake.max_concurrent(), 3);
  // At least two at once shows that the engines do not simply run one after another.
  EXPECT_GE(fake.max_concurrent(), 2);

  const auto sent = recorded();
  ASSERT_EQ(sent.size(), 10u);  // 8 engines + the first and the last state
  std::uint64_t completed = 0;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].first, kQualityProgressEvent);
    const auto& state = sent[i].second;
    // True in every state but the last, so a page can tell the final state from one that merely
    // has all results in.
    EXPECT_EQ(state["probing"], i + 1 < sent.size());
    EXPECT_EQ(state["total"], 8);
    // States must arrive in order: workers finish at different times, but the count may never step
    // back.
    EXPECT_GE(state["completed"].get<std::uint64_t>(), completed);
    completed = state["completed"].get<std::uint64_t>();
    // Each state carries the full list, with entries still pending, so a page can replace what it
    // shows without merging.
    EXPECT_EQ(state["results"].size(), 8u);
  }
  EXPECT_EQ(sent.front().second["completed"], 0);
  EXPECT_EQ(sent.front().second["results"][0], json({{"engine", "bing"}, {"status", "pending"}}));
  // All 8 are done here while probing is still true; the closing state follows as an event of its
  // own and equals the command's answer.
  EXPECT_EQ(sent[sent.size() - 2].second["completed"], 8);
  EXPECT_EQ(sent.back().second, *answer);

  const auto& results = (*answer)["results"];
  EXPECT_EQ((*answer)["text"], "hi");
  EXPECT_EQ((*answer)["sl"], "auto");
  EXPECT_EQ((*answer)["tl"], "de");
  EXPECT_FALSE(answer->contains("error"));
  // Results stay in the order of the request, whichever engine finishes first. Without a key deepl
  // is skipped rather than failed, and "foo" succeeds because unknown ids are served by
  // google_web.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"bing", "ok"},   {"google", "ok"},        {"volc", "ok"}, {"deeplx", "ok"},
      {"deepl", "skip"}, {"google_chrome", "ok"}, {"bing", "ok"}, {"foo", "ok"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(results[i]["engine"], expected[i].first) << i;
    EXPECT_EQ(results[i]["status"], expected[i].second) << results[i];
    EXPECT_TRUE(results[i]["ms"].is_number_unsigned()) << results[i];
  }
  EXPECT_EQ(results[0]["translatedText"], "de:hi");
  EXPECT_EQ(results[4]["skipReason"], "need_key");
}

TEST_F(TranslateCommandsTest, QualityTestRefusesAccountPagesAndAnswersAnEmptySample) {
  auto refused = call("quality_translate_test", {{"text", "hi"}, {"targetLang", "de"}, {"engines", {"bing"}}}, "wa-a");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "forbidden");
  // A refused call must not emit progress either, as the settings page would show it.
  EXPECT_TRUE(recorded().empty());

  auto empty = call("quality_translate_test",
                    {{"text", " \n "}, {"targetLang", "EN"}, {"sourceLang", "ja"}, {"engines", {"bing"}}}, "settings");
  // A blank sample ends the test before the engines are counted: total is 0 although bing was
  // asked for. The languages come back as given, "EN" included.
  const json expected = {{"probing", false}, {"total", 0},   {"completed", 0}, {"results", json::array()},
                         {"error", "empty_text"}, {"sl", "ja"}, {"tl", "EN"},    {"text", ""}};
  EXPECT_EQ(empty, Result<json>(expected));
  // Only the closing state is sent, with no opening one.
  ASSERT_EQ(recorded().size(), 1u);

  auto blank_ids = call("quality_translate_test", {{"text", "hi"}, {"targetLang", "de"}, {"engines", {"", " "}}},
                        "settings");
  ASSERT_TRUE(blank_ids);
  // With a real text but no usable ids the run is empty yet not an error.
  EXPECT_EQ((*blank_ids)["total"], 0);
  const auto sent = recorded();
  // One event from the blank sample, then an opening and a closing state from this run.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].second["probing"], true);
  EXPECT_TRUE(fake.calls().empty());
}

TEST_F(TranslateCommandsTest, AStalledEngineIsATimeoutInTheQualityTestAndTheProbe) {
  Reply stall;
  stall.stall = true;
  fake.script(Service::bing, "/translate/translatetext", stall);

  // The job is called directly rather than through the command so that its read limit can be cut
  // to one second.
  QualityTest test;
  test.text = "hi";
  test.target = "de";
  test.source = "auto";
  test.engines = {"bing", "volc"};
  test.base.proxy = accounts::EffectiveProxy::direct();
  test.env.services = fake.services();
  test.env.agent_options.extra_ca_pem = fake.ca_pem();
  test.env.read_secs = 1;
  test.emit = [](const json&) {};
  const auto state = quality_test_job(test);
  EXPECT_EQ(state["results"][0]["status"], "fail");
  EXPECT_EQ(state["results"][0]["error"], "timeout") << state;
  // A stalled engine costs only its own result; the other still completes.
  EXPECT_EQ(state["results"][1]["status"], "ok");

  // The probe asks for the origin's root and not the translation path, so the stall has to be
  // scripted again for "/".
  fake.script(Service::bing, "/", stall);
  LatencyProbe probe;
  probe.engines = {"bing"};
  probe.proxy = accounts::EffectiveProxy::direct();
  probe.services = fake.services();
  probe.agent_options.extra_ca_pem = fake.ca_pem();
  probe.timeout_secs = 1;
  const auto report = probe_engines_job(probe);
  EXPECT_EQ(report["statuses"]["bing"]["kind"], "timeout") << report;
  // The time spent waiting is reported for a timeout too, so a limit of 1 second gives at least
  // 1000 ms.
  EXPECT_GE(report["statuses"]["bing"]["ms"].get<std::uint64_t>(), 1000u);
}

TEST_F(TranslateCommandsTest, LatencyProbeGetsEachEnginesOwnOrigin) {
  // The probe measures whether a host answers, not whether it is well: this 503 still counts as
  // "ok" below.
  fake.script(Service::google, "/", Reply::json(503, {}));
  auto report = call("probe_engine_latency",
                     {{"engines", {" google_web ", "google", "foo", "", "volc", "volc"}}}, "settings");
  ASSERT_TRUE(report) << report.error().message;
  const auto& statuses = (*report)["statuses"];
  // Six ids give four entries: the blank one is dropped, " google_web " is trimmed and both "volc"
  // share one key.
  EXPECT_EQ(statuses.size(), 4u);
  // Unlike a translation, the probe does not send an unknown id to google_web; it fails at once
  // with 0 ms.
  EXPECT_EQ(statuses["foo"], json({{"kind", "fail"}, {"ms", 0}}));
  for (const char* id : {"google_web", "google", "volc"}) EXPECT_EQ(statuses[id]["kind"], "ok") << id;
  EXPECT_EQ((*report)["probing"], false);
  EXPECT_GT((*report)["at"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(fake.calls_to(Service::google_web).size(), 1u);
  EXPECT_EQ(fake.calls_to(Service::google).size(), 1u);
  // A repeated id is probed each time it is listed, even though the report has room for one
  // result.
  EXPECT_EQ(fake.calls_to(Service::volc).size(), 2u);
  for (const auto& c : fake.calls()) {
    EXPECT_EQ(c.method, "GET");
    EXPECT_EQ(c.target, "/");
    EXPECT_EQ(c.header("User-Agent"), http::kUserAgent);
  }

  fake.clear_calls();
  auto defaults = call("probe_engine_latency", {{"engines", nullptr}}, "settings");
  ASSERT_TRUE(defaults);
  // A null list means the default set of eight engines, whereas an empty list, checked next, means
  // none at all.
  EXPECT_EQ((*defaults)["statuses"].size(), 8u);
  EXPECT_EQ(call("probe_engine_latency", {{"engines", json::array()}}, "settings")->at("statuses"), json::object());
  auto refused = call("probe_engine_latency", json::object(), "wa-a");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "forbidden");
}

}  // namespace
}  // namespace vb::translate
