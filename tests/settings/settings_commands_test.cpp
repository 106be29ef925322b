#include "settings/settings_commands.h"

#include "settings/refusals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "accounts/accounts_file.h"
#include "commands/dispatcher.h"
#include "core/fs.h"
#include "fakes/fake_clock.h"
#include "fakes/hang_guard.h"
#include "fakes/net_servers.h"
#include "fakes/test_app.h"
#include "lock/lock_state.h"
#include "membership/session.h"
#include "settings/page_saves.h"
#include "settings/quick_phrases.h"
#include "settings/settings_file.h"
#include "translate/key_hosts.h"

namespace vb::settings {
namespace {

using json = nlohmann::json;
using vb::testing::read_file;
using vb::testing::TestApp;

class SettingsCommandsTest : public ::testing::Test {
 protected:
  // What the page sees: the value, or the error text.
  Result<json> call(const std::string& command, json args, const std::string& label = "settings") {
    auto r = call_ordered(command, std::move(args), label);
    if (!r) return fail(r.error());
    return json(*r);
  }
  // The answer as the page receives it, keys in the order they were sent.
  // A page's saves are answered once written, from a worker.
  Result<platform::Reply> call_ordered(const std::string& command, json args, const std::string& label = "settings") {
    auto answer = std::make_shared<std::promise<Result<platform::Reply>>>();
    auto future = answer->get_future();
    platform::Responder resp([answer](Result<platform::Reply> r) { answer->set_value(std::move(r)); });
    platform::InvokeRequest req{command, std::move(args), {label, label, "app://localhost/"}};
    EXPECT_TRUE(commands::invoke_handler(t_.app(), req, resp)) << command;
    const bool came = future.wait_for(vb::testing::kHangGuard) == std::future_status::ready;
    EXPECT_TRUE(came) << command;
    return came ? future.get() : fail(Errc::internal, "no answer");
  }
  static std::string error_of(const Result<json>& r) { return r ? "(ok) " + r->dump() : r.error().message; }
  void lock() {
    auto state = std::make_shared<AppLockState>();
    state->unlocked.set(false);
    t_.app().states().manage<AppLockState>(state);
  }
  Settings stored() { return load_settings(t_.app()); }

  // A responder that adds "<what> <value or error text>" to answered(),
  // from whichever thread answers.
  platform::Responder recorder(std::string what) {
    return platform::Responder([answers = answers_, what](Result<platform::Reply> r) {
      std::lock_guard lock(answers->mu);
      answers->got.push_back(what + " " + (r ? r->dump() : r.error().message));
    });
  }
  // Starts a page call whose answer comes later, from a worker, as recorder(command).
  void send(const std::string& command, json args, const std::string& label) {
    platform::InvokeRequest req{command, std::move(args), {label, label, "https://web.whatsapp.com/"}};
    auto resp = recorder(command);
    EXPECT_TRUE(commands::invoke_handler(t_.app(), req, resp)) << command;
  }
  std::vector<std::string> answered() {
    std::lock_guard lock(answers_->mu);
    return answers_->got;
  }
  // Waits until |n| answers came; false when the hang guard ran out first.
  bool wait_answered(std::size_t n) {
    for (const auto guard = std::chrono::steady_clock::now() + vb::testing::kHangGuard;
         answered().size() < n && std::chrono::steady_clock::now() < guard;)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return answered().size() >= n;
  }

  TestApp t_;

 private:
  struct AnswerLog {
    std::mutex mu;
    std::vector<std::string> got;
  };
  std::shared_ptr<AnswerLog> answers_ = std::make_shared<AnswerLog>();
};

TEST_F(SettingsCommandsTest, CallerRulesAndTheLockComeAfterTheArguments) {
  struct Case {
    const char* command;
    json args;
    const char* label;
    std::string error;
  };
  const Case cases[] = {
      {"get_settings", json::object(), "wa-default", "forbidden"},
      {"set_settings", {{"settings", json::object()}}, "wa-acct-1", "forbidden"},
      {"set_settings", json::object(), "wa-acct-1", "command set_settings missing required key settings"},
      {"get_productivity_status", json::object(), "wa-default", "forbidden"},
      {"set_focus_mode", {{"minutes", 5}}, "wa-default", "forbidden"},
      {"set_focus_mode", {{"minutes", -5}}, "wa-default",
       "invalid args `minutes` for command `set_focus_mode`: invalid value: integer `-5`, expected u32"},
      {"get_theme", json::object(), "wa-default", "forbidden"},
      {"set_chat_history_engine", {{"engine", "bing"}}, "settings", "forbidden"},
      {"set_chat_history_engine", json::object(), "settings", "command set_chat_history_engine missing required key engine"},
      {"save_quick_phrases", {{"phrasesJson", "[]"}}, "wa-content", "forbidden"},
      {"save_quick_phrases", {{"phrasesJson", "[]"}}, "wa-call-1", "forbidden"},
      {"save_quick_phrases", {{"phrasesJson", "[]"}}, "settings", "forbidden"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(call(c.command, c.args, c.label)), c.error) << c.command;

  lock();
  for (const char* command : {"get_settings", "get_productivity_status"})
    EXPECT_EQ(error_of(call(command, json::object())), "locked") << command;
  EXPECT_EQ(error_of(call("set_settings", {{"settings", json::object()}})), "locked");
  EXPECT_EQ(error_of(call("set_focus_mode", {{"minutes", 5}})), "locked");
  EXPECT_EQ(call("get_theme", json::object(), "lock").value(), "light");
  EXPECT_EQ(call("set_chat_history_engine", {{"engine", "bing"}}, "wa-default").value(), "bing");
  EXPECT_FALSE(std::filesystem::exists(t_.data_dir() / "settings.json.rejected"));
}

TEST_F(SettingsCommandsTest, GetSettingsAnswersTheWholeRecordWithItsSecrets) {
  Settings s;
  s.deepl_api_key = "dk";
  s.proxy_mode = ProxyMode::custom;
  s.proxy_custom = accounts::ProxyEndpoint{accounts::ProxyScheme::http, "p", 8080, "u", "pw"};
  ASSERT_TRUE(save_settings(t_.app(), s));
  const json reply = call("get_settings", json::object()).value();
  EXPECT_EQ(reply.size(), 52u);
  // The record keeps the key order of settings.json.
  const auto ordered = call_ordered("get_settings", json::object()).value();
  ASSERT_GE(ordered.size(), 2u);
  EXPECT_EQ(ordered.begin().key(), "theme");
  EXPECT_EQ(std::next(ordered.begin()).key(), "ui_lang");
  EXPECT_EQ(reply["deepl_api_key"], "dk");
  EXPECT_EQ(reply["proxy_custom"], (json{{"scheme", "http"}, {"host", "p"}, {"port", 8080}, {"username", "u"},
                                         {"password", "pw"}}));
  EXPECT_EQ(reply["update_snooze"], json::object());
  // The sign-in page reads the same record without the secrets.
  const json login = call("get_settings", json::object(), "login").value();
  EXPECT_EQ(login["deepl_api_key"], "");
  EXPECT_FALSE(login["proxy_custom"].contains("password"));
  EXPECT_EQ(login["proxy_custom"]["username"], "u");
  // What the page sends back unchanged is stored unchanged.
  EXPECT_EQ(call("set_settings", {{"settings", reply}}).value(), nullptr);
  EXPECT_EQ(stored(), s);
  EXPECT_EQ(read_file(t_.data_dir() / "settings.json").find("\"dk\""), std::string::npos);
  Settings without_proxy;
  ASSERT_TRUE(save_settings(t_.app(), without_proxy));
  EXPECT_FALSE(call("get_settings", json::object()).value().contains("proxy_custom"));
}

// The settings window may read the record as often as it likes: with the
// largest phrase list stored, a read while nothing changed neither reads
// the file again nor writes the answer again, whatever window asks; and a
// change by any way (a page's save, the window's own write, a hand edit of
// the file) is in the very next read.
TEST_F(SettingsCommandsTest, GetSettingsWritesItsAnswerOncePerChangeOfTheRecord) {
  json list = json::array();
  for (std::size_t i = 0; i < kMaxPhrases; ++i)
    list.push_back({{"id", "cp_" + std::to_string(i)}, {"text", std::string(400, 'a')}, {"order", i}, {"updatedAt", 1}});
  Settings s;
  s.quick_phrases_json = normalize_phrases_json(list.dump()).value();
  const auto reads = settings_file_reads(t_.app());
  const auto written = settings_answers_written(t_.app());
  ASSERT_TRUE(save_settings(t_.app(), s));
  const json first = call("get_settings", json::object()).value();
  ASSERT_EQ(first["quick_phrases_json"], s.quick_phrases_json);
  const json login = call("get_settings", json::object(), "login").value();
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(call("get_settings", json::object()).value(), first);
    ASSERT_EQ(call("get_settings", json::object(), "login").value(), login);
  }
  // The program's own write is not read back; once the file has settled,
  // the settle rule may read it once more.
  EXPECT_LE(settings_file_reads(t_.app()), reads + 1) << "the unchanged file was read again and again";
  EXPECT_EQ(settings_answers_written(t_.app()), written + 2) << "the unchanged record's answer was written again";
  const auto file = t_.data_dir() / "settings.json";

  const auto phrase_text = [&](const std::string& label) {
    const json r = call("get_settings", json::object(), label).value();
    return json::parse(r["quick_phrases_json"].get<std::string>()).at(0).at("text").get<std::string>();
  };
  list[0]["text"] = "changed by a page";
  list[0]["updatedAt"] = 2;
  ASSERT_EQ(call("save_quick_phrases", {{"phrasesJson", list.dump()}}, "wa-default").value(), nullptr);
  EXPECT_EQ(phrase_text("settings"), "changed by a page");
  EXPECT_EQ(phrase_text("login"), "changed by a page");

  json record = call("get_settings", json::object()).value();
  record["translate_text_color"] = "#123456";
  ASSERT_EQ(call("set_settings", {{"settings", record}}).value(), nullptr);
  EXPECT_EQ(call("get_settings", json::object()).value()["translate_text_color"], "#123456");

  // Rewritten in place to the same size, as an editor may: seen once the
  // file's times say so.
  std::string text = read_file(file);
  const auto at = text.find("#123456");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 7, "#654321");
  std::ofstream(file, std::ios::trunc) << text;
  std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) - std::chrono::hours(2));
  EXPECT_EQ(call("get_settings", json::object()).value()["translate_text_color"], "#654321");
  EXPECT_EQ(call("get_settings", json::object(), "login").value()["translate_text_color"], "#654321");
}

TEST_F(SettingsCommandsTest, SetSettingsReplacesTheWholeRecordAndNormalisesIt) {
  Settings before;
  before.show_fx = false;
  ASSERT_TRUE(save_settings(t_.app(), before));
  struct Case {
    json settings;
    std::function<void(const Settings&)> check;
  };
  const Case cases[] = {
      {{{"notification_preview_duration_secs", 0}},
       [](const Settings& s) { EXPECT_EQ(s.notification_preview_duration_secs, 2u); }},
      {{{"notification_preview_duration_secs", 31}},
       [](const Settings& s) { EXPECT_EQ(s.notification_preview_duration_secs, 30u); }},
      {{{"notification_preview_duration_secs", 30}},
       [](const Settings& s) { EXPECT_EQ(s.notification_preview_duration_secs, 30u); }},
      {{{"ui_lang", "en-US"}}, [](const Settings& s) { EXPECT_EQ(s.ui_lang, "en"); }},
      {{{"ui_lang", "fr"}}, [](const Settings& s) { EXPECT_EQ(s.ui_lang, "zh"); }},
      {{{"translate_target_lang", "ZH_tw"}}, [](const Settings& s) { EXPECT_EQ(s.translate_target_lang, "zh-TW"); }},
      {{{"ui_lang", "en-US"}, {"translate_target_lang", " "}},
       [](const Settings& s) { EXPECT_EQ(s.translate_target_lang, "en"); }},
      {{{"ui_lang", "zh"}, {"translate_target_lang", ""}},
       [](const Settings& s) { EXPECT_EQ(s.translate_target_lang, "zh-CN"); }},
      {{{"proxy_mode", "custom"}, {"proxy_custom", {{"host", "  "}, {"port", 8080}}}},
       [](const Settings& s) { EXPECT_FALSE(s.proxy_custom); }},
      {{{"proxy_custom", {{"host", " h "}, {"port", 0}}}}, [](const Settings& s) { EXPECT_FALSE(s.proxy_custom); }},
      {{{"proxy_custom", {{"host", " h "}, {"port", 1}, {"username", " u "}, {"password", " p "}}}},
       [](const Settings& s) {
         EXPECT_EQ(s.proxy_custom, (accounts::ProxyEndpoint{accounts::ProxyScheme::http, "h", 1, "u", " p "}));
       }},
      {{{"theme", "midnight"}},
       [](const Settings& s) {
         Settings expected;
         expected.theme = Theme::midnight;
         EXPECT_EQ(s, expected) << "every other field takes its default, show_fx included";
       }},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("set_settings", {{"settings", c.settings}}).value(), nullptr) << c.settings;
    c.check(stored());
  }
  EXPECT_EQ(error_of(call("set_settings", {{"settings", {{"theme", "neon"}}}})).rfind(
                "invalid args `settings` for command `set_settings`: unknown variant `neon`", 0),
            0u);
}

// A custom proxy whose host or port the engine could not take is refused by
// name and nothing is stored; one stored earlier (a hand edit) keeps nobody
// from saving anything else.
TEST_F(SettingsCommandsTest, SetSettingsRefusesAProxyHostItCouldNotUseAndKeepsOneStoredEarlier) {
  for (const auto& [host, refusal] : {std::pair{"my proxy", accounts::kProxyHostSpace},
                                      std::pair{"p.example:8080", accounts::kProxyHostWithPort},
                                      std::pair{"::1", accounts::kProxyHostIpv6Brackets}}) {
    EXPECT_EQ(error_of(call("set_settings", {{"settings", {{"proxy_mode", "custom"},
                                                           {"proxy_custom", {{"host", host}, {"port", 8080}}}}}})),
              refusal)
        << host;
    EXPECT_FALSE(stored().proxy_custom) << host;
    EXPECT_EQ(stored().proxy_mode, ProxyMode::system) << host;
  }
  Settings hand_edited;
  hand_edited.proxy_mode = ProxyMode::custom;
  hand_edited.proxy_custom = accounts::ProxyEndpoint{accounts::ProxyScheme::http, "bad host!!", 8080, "", ""};
  ASSERT_TRUE(save_settings(t_.app(), hand_edited));
  auto record = call("get_settings", json::object()).value();
  record["theme"] = "midnight";
  EXPECT_EQ(call("set_settings", {{"settings", record}}).value(), nullptr);
  EXPECT_EQ(stored().theme, Theme::midnight);
  EXPECT_EQ(stored().proxy_custom->host, "bad host!!");
}

// Every language key takes only values the program reads one way: a value
// that the account pages would read as "auto" and the question of an import
// as a language (or the reverse) is refused whole, and nothing is stored.
TEST_F(SettingsCommandsTest, SetSettingsRefusesALanguageValueThatIsNoLanguage) {
  Settings before;
  before.translate_source_lang = "ja";
  before.show_fx = false;
  ASSERT_TRUE(save_settings(t_.app(), before));
  const std::pair<const char*, std::vector<std::string>> bad[] = {
      {"ui_lang", {"unknown", "auto", "", "english", "e n", "\u200ben"}},
      {"translate_target_lang", {"unknown", "auto", "AUTO", "klingon", "en-AU", "\u200ben"}},
      {"translate_source_lang", {"unknown", "", " ", "UNKNOWN", "AUTO", " en", "zh-cn", "zh", "klingon", "\u200ben"}},
      {"default_customer_lang", {"unknown", "", " ", "UNKNOWN", "AUTO", " en", "zh-cn", "zh", "klingon", "\u200ben"}},
  };
  for (const auto& [key, values] : bad) {
    for (const auto& value : values) {
      SCOPED_TRACE(std::string(key) + "=" + json(value).dump());
      json record = call("get_settings", json::object()).value();
      record[key] = value;
      record["theme"] = "ocean";
      const std::string error = error_of(call("set_settings", {{"settings", record}}));
      EXPECT_EQ(error.rfind(std::string(key) + " cannot be " + json(value).dump() + ": it takes ", 0), 0u) << error;
      // Through a page's patch of the record it read, too.
      json base = call("get_settings", json::object()).value();
      EXPECT_EQ(error_of(call("set_settings", {{"settings", record}, {"base", base}})), error);
      EXPECT_EQ(stored(), before);
    }
  }
  // What the settings window and a backup write.
  const std::pair<json, std::function<void(const Settings&)>> good[] = {
      {{{"translate_source_lang", "auto"}, {"default_customer_lang", "auto"}},
       [](const Settings& s) { EXPECT_EQ(s.translate_source_lang, "auto"); }},
      {{{"translate_source_lang", "ber-Latn"},
        {"default_customer_lang", "zh-TW"},
        {"translate_target_lang", "ber-Latn"}},
       [](const Settings& s) {
         EXPECT_EQ(s.translate_source_lang, "ber-Latn");
         EXPECT_EQ(s.default_customer_lang, "zh-TW");
       }},
      {{{"translate_source_lang", "pt"}, {"translate_target_lang", "pt"}},
       [](const Settings& s) { EXPECT_EQ(s.translate_target_lang, "pt-BR"); }},
      // The normalised target reads back as a language: what get_settings
      // answers is stored again unchanged.
      {{{"translate_target_lang", "pt-BR"}, {"ui_lang", "en-AU"}},
       [](const Settings& s) {
         EXPECT_EQ(s.translate_target_lang, "pt-BR");
         EXPECT_EQ(s.ui_lang, "en");
       }},
  };
  for (const auto& [change, check] : good) {
    SCOPED_TRACE(change.dump());
    json record = call("get_settings", json::object()).value();
    record.update(change);
    EXPECT_EQ(call("set_settings", {{"settings", record}}).value(), nullptr);
    check(stored());
    EXPECT_EQ(call("set_settings", {{"settings", call("get_settings", json::object()).value()}}).value(), nullptr);
  }
}

TEST_F(SettingsCommandsTest, SetSettingsHandsTheApplyWarningBackAndFailsWhenTheKeyringFails) {
  int applied = 0;
  t_.app().hooks().apply_system_settings = [&](App&, const Settings& s) -> std::optional<std::string> {
    ++applied;
    if (s.autostart) return std::string("autostart could not be enabled: no session");
    return std::nullopt;
  };
  EXPECT_EQ(call("set_settings", {{"settings", {{"autostart", true}}}}).value(),
            "autostart could not be enabled: no session");
  EXPECT_EQ(call("set_settings", {{"settings", {{"autostart", false}}}}).value(), nullptr);
  EXPECT_EQ(applied, 2);

  t_.store().set_unavailable(true);
  auto r = call("set_settings", {{"settings", {{"chatgpt_api_key", "sk-1"}}}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("the API keys and proxy passwords could not be saved: "));
  EXPECT_EQ(applied, 2) << "nothing saved, nothing applied";
  EXPECT_EQ(read_file(t_.data_dir() / "settings.json").find("sk-1"), std::string::npos);
}

// A key of a user-set endpoint is bound to the origin it was saved for: when
// the endpoint moves (as a restored backup may move it), the key stays
// stored but no request carries it there until it is typed again for it.
TEST_F(SettingsCommandsTest, AKeyIsSentOnlyToTheHostItWasSavedFor) {
  auto usable = [&](std::string Settings::*key) {
    Settings s = stored();
    translate::withhold_rebound_keys(t_.app().secrets(), s, t_.app().services());
    return s.*key;
  };
  auto hosts = [&] { return call("get_settings", json::object()).value().value("api_key_hosts", json()); };
  auto host_of = [](const char* saved, const char* endpoint, bool sent) {
    return json{{"savedFor", saved}, {"endpoint", endpoint}, {"sent", sent}};
  };
  auto save = [&](json record) { ASSERT_TRUE(call("set_settings", {{"settings", std::move(record)}})); };

  json record = call("get_settings", json::object()).value();
  EXPECT_FALSE(record.contains("api_key_hosts"));
  record["openai_custom_api_url"] = "https://api.one.test:8443/v1";
  record["openai_custom_api_key"] = "sk-one";
  save(record);
  EXPECT_EQ(usable(&Settings::openai_custom_api_key), "sk-one");
  EXPECT_EQ(hosts(), json({{"openai_custom_api_key", host_of("https://api.one.test:8443", "https://api.one.test:8443",
                                                              true)}}));

  // The key goes along while the origin (scheme, host and port) stays.
  struct Move {
    const char* url;
    const char* endpoint;  // as the window shows it
    bool sent;
  };
  const Move moves[] = {
      {"https://API.one.test:8443/v2/chat/completions", "https://api.one.test:8443", true},
      {"https://api.one.test/v1", "https://api.one.test", false},
      {"https://api.one.test:9443/v1", "https://api.one.test:9443", false},
      {"https://evil.test:8443/v1", "https://evil.test:8443", false},
  };
  for (const auto& m : moves) {
    record["openai_custom_api_url"] = m.url;
    save(record);
    EXPECT_EQ(stored().openai_custom_api_key, "sk-one") << m.url;
    EXPECT_EQ(usable(&Settings::openai_custom_api_key), m.sent ? "sk-one" : "") << m.url;
    EXPECT_EQ(hosts()["openai_custom_api_key"], host_of("https://api.one.test:8443", m.endpoint, m.sent)) << m.url;
  }
  // Saving the record as it is (with its hosts) changes nothing.
  save(call("get_settings", json::object()).value());
  EXPECT_EQ(usable(&Settings::openai_custom_api_key), "");

  // Typed again for the new origin: sent there, and no longer to the old one.
  record["api_keys_entered"] = {"openai_custom_api_key"};
  save(record);
  EXPECT_EQ(usable(&Settings::openai_custom_api_key), "sk-one");
  EXPECT_EQ(hosts()["openai_custom_api_key"], host_of("https://evil.test:8443", "https://evil.test:8443", true));
  record.erase("api_keys_entered");
  record["openai_custom_api_url"] = "https://api.one.test:8443/v1";
  save(record);
  EXPECT_EQ(usable(&Settings::openai_custom_api_key), "");

  // A key entered anew is bound where it is entered; the DeepSeek-compatible
  // engine's empty URL means its default origin. The same host and port
  // under another scheme is another origin.
  record["deepseek_custom_api_url"] = "https://127.0.0.1:8080/v1";
  record["deepseek_custom_api_key"] = "ds-1";
  save(record);
  EXPECT_EQ(usable(&Settings::deepseek_custom_api_key), "ds-1");
  record["deepseek_custom_api_url"] = "http://127.0.0.1:8080/v1";
  save(record);
  EXPECT_EQ(usable(&Settings::deepseek_custom_api_key), "");
  EXPECT_EQ(hosts()["deepseek_custom_api_key"], host_of("https://127.0.0.1:8080", "http://127.0.0.1:8080", false));
  record["deepseek_custom_api_url"] = "";
  record["deepseek_custom_api_key"] = "ds-2";
  save(record);
  EXPECT_EQ(usable(&Settings::deepseek_custom_api_key), "ds-2");
  EXPECT_EQ(hosts()["deepseek_custom_api_key"], host_of("https://api.deepseek.com", "https://api.deepseek.com", true));

  // An emptied key loses its binding; a key stored before bindings existed
  // is bound to where it points on first use.
  record["deepseek_custom_api_key"] = "";
  save(record);
  EXPECT_EQ(t_.store().get(secret_key("deepseek_custom_api_key.host")).value(), std::nullopt);
  ASSERT_TRUE(t_.store().set(secret_key("deepseek_custom_api_key"), "ds-old"));
  // As the next start finds it: the file read again, the key from the store.
  const auto file = t_.data_dir() / "settings.json";
  std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) - std::chrono::hours(1));
  EXPECT_EQ(usable(&Settings::deepseek_custom_api_key), "ds-old");
  EXPECT_EQ(hosts()["deepseek_custom_api_key"]["sent"], true);

  // An endpoint stored by an earlier version that the window now refuses:
  // where the key would go is read as libcurl sends, evil.test on the
  // default port, not as a page's URL reads it (api.one.test:8443).
  Settings legacy = stored();
  legacy.openai_custom_api_url = "https://api.one.test:8443\\@evil.test/v1";
  ASSERT_TRUE(save_settings(t_.app(), legacy));
  EXPECT_EQ(usable(&Settings::openai_custom_api_key), "");
  json withheld = host_of("https://evil.test:8443", "https://evil.test", false);
  withheld["problem"] = "backslash";
  EXPECT_EQ(hosts()["openai_custom_api_key"], withheld);
}

// An endpoint the window would refuse is refused here too, whoever sends it;
// nothing of such a save is stored. One stored earlier stays while nothing
// binds a key to it.
// A value the program would hand to the shortcut service, an HTTP header or
// the pages is refused where the user types it, with the field's own
// message, and nothing of the save is kept.
TEST_F(SettingsCommandsTest, SetSettingsRefusesAValueThatCannotBeUsed) {
  json record = call("get_settings", json::object()).value();
  const std::string before = read_file(t_.data_dir() / "settings.json");
  const struct {
    const char* field;
    json value;
    const char* error;
  } cases[] = {
      {"hotkey", "Alt + W", kBadHotkey},
      {"hotkey", "Ctrl+Shfit+K", kBadHotkey},
      {"chatgpt_api_key", "sk-a\r\nX-Evil: 1", kBadChatgptKey},
      {"deepl_api_key", "two words", kBadDeeplKey},
      {"openai_custom_api_key", std::string(513, 'k'), kBadOpenaiCustomKey},
      {"deepseek_custom_model", "model\n", kBadDeepseekCustomModel},
      {"chatgpt_model", std::string(129, 'm'), kBadChatgptModel},
      {"translate_text_color", "red", kBadTextColor},
      {"translate_font_size", 9, kBadFontSize},
      {"ai_system_prompt", std::string(20001, 'p'), kPromptTooLong},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    json bad = record;
    bad[c.field] = c.value;
    bad["show_fx"] = !record["show_fx"].get<bool>();
    EXPECT_EQ(error_of(call("set_settings", {{"settings", bad}})), c.error);
    EXPECT_EQ(read_file(t_.data_dir() / "settings.json"), before) << "nothing is saved";
  }
  // Trimmed, a key with spaces around it is the key.
  record["chatgpt_api_key"] = "  sk-fine  ";
  record["hotkey"] = "Ctrl+Shift+K";
  EXPECT_TRUE(call("set_settings", {{"settings", record}}));
}

TEST_F(SettingsCommandsTest, SetSettingsRefusesAnEndpointThatCouldSendElsewhere) {
  json record = call("get_settings", json::object()).value();
  record["openai_custom_api_key"] = "sk-one";
  ASSERT_TRUE(call("set_settings", {{"settings", record}}));
  const struct {
    const char* field;
    const char* url;
    const char* error;
  } cases[] = {
      {"openai_custom_api_url", "https://api.openai.com\\@evil.test/v1",
       "openai_custom_api_url is refused: it holds a backslash"},
      {"openai_custom_api_url", "https://api.openai.com\t/v1",
       "openai_custom_api_url is refused: it holds white space or control characters"},
      {"deepseek_custom_api_url", "https://me@evil.test/v1",
       "deepseek_custom_api_url is refused: it holds a user name or password before the host"},
      {"deepseek_custom_api_url", "http://api.deepseek.com",
       "deepseek_custom_api_url is refused: only https is allowed (http only to this computer)"},
      {"openai_custom_api_url", "evil.test/v1",
       "openai_custom_api_url is refused: it is not a full web address (https://host/path)"},
  };
  for (const auto& c : cases) {
    json bad = record;
    bad[c.field] = c.url;
    bad["theme"] = "ocean";
    EXPECT_EQ(error_of(call("set_settings", {{"settings", bad}})), c.error) << c.url;
    EXPECT_EQ(stored().theme, Theme::light) << c.url;
  }

  Settings legacy = stored();
  legacy.openai_custom_api_url = "http://192.168.1.2:8080/v1";
  ASSERT_TRUE(save_settings(t_.app(), legacy));
  record = call("get_settings", json::object()).value();
  record["theme"] = "ocean";
  ASSERT_EQ(error_of(call("set_settings", {{"settings", record}})), "(ok) null");
  record["api_keys_entered"] = {"openai_custom_api_key"};
  EXPECT_EQ(error_of(call("set_settings", {{"settings", record}})),
            "openai_custom_api_url is refused: only https is allowed (http only to this computer)");
}

// What the settings window asks before it stores an endpoint: where libcurl
// would send, and why it would be refused. The window alone may ask.
TEST_F(SettingsCommandsTest, CheckEndpointAnswersTheOriginAndTheProblem) {
  auto check = [&](const char* field, const char* url, const std::string& label = "settings") {
    auto r = call_ordered("check_endpoint", {{"field", field}, {"url", url}}, label);
    return r ? r->dump() : r.error().message;
  };
  EXPECT_EQ(check("openai_custom_api_url", "https://API.example.test:443/v1"),
            R"({"origin":"https://api.example.test","problem":null})");
  EXPECT_EQ(check("deepseek_custom_api_url", ""), R"({"origin":"https://api.deepseek.com","problem":null})");
  EXPECT_EQ(check("openai_custom_api_url", "https://api.openai.com\\@evil.test/v1"),
            R"({"origin":"https://evil.test","problem":"backslash"})");
  EXPECT_EQ(check("openai_custom_api_url", "http://api.openai.com/v1"),
            R"({"origin":"http://api.openai.com","problem":"scheme"})");
  EXPECT_EQ(check("openai_custom_api_url", "https://a.test\t/v1"), R"({"origin":null,"problem":"white_space"})");
  // The origin shown is the one the client connects to: a host that only
  // looks like one is none, an address shorthand its address.
  EXPECT_EQ(check("openai_custom_api_url", "https://good.example\xef\xbc\xa0" "evil.example/v1"),
            R"({"origin":null,"problem":"not_url"})");
  EXPECT_EQ(check("openai_custom_api_url", "http://\xef\xbc\x91\xef\xbc\x92\xef\xbc\x97.\xef\xbc\x91:8080/v1"),
            R"({"origin":"http://127.0.0.1:8080","problem":null})");
  EXPECT_EQ(check("openai_custom_api_url", "https://api.example.test\xcd\x8f/v1"),
            R"({"origin":null,"problem":"white_space"})");
  EXPECT_EQ(check("chatgpt_model", "https://a.test"), "not an endpoint setting: chatgpt_model");
  for (const char* label : {"shell", "tabs", "login", "wa-default"})
    EXPECT_EQ(check("openai_custom_api_url", "https://a.test", label), "forbidden") << label;
  EXPECT_EQ(error_of(call("check_endpoint", {{"field", "openai_custom_api_url"}})),
            "command check_endpoint missing required key url");
}

// The settings window reads the record, the user changes a key, and a page's
// save lands before the window writes: the window's write keeps it.
TEST_F(SettingsCommandsTest, AWindowWriteWithItsBaseKeepsAPageSaveThatLandedAfterItsRead) {
  Settings before;
  before.proxy_custom = accounts::ProxyEndpoint{accounts::ProxyScheme::http, "h", 1, "u", "p"};
  ASSERT_TRUE(save_settings(t_.app(), before));
  const json base = call("get_settings", json::object()).value();

  const json phrase = json::array({{{"id", "cp_1"}, {"text", "hello"}, {"order", 0}, {"updatedAt", 5}}});
  ASSERT_EQ(call("save_quick_phrases", {{"phrasesJson", phrase.dump()}, {"showPhrases", false}}, "wa-default").value(),
            nullptr);

  json edited = base;
  edited["theme"] = "ocean";
  edited.erase("proxy_custom");
  ASSERT_EQ(call("set_settings", {{"settings", edited}, {"base", base}}).value(), nullptr);
  const Settings s = stored();
  EXPECT_EQ(s.theme, Theme::ocean);
  EXPECT_FALSE(s.proxy_custom) << "a key the window dropped is dropped";
  EXPECT_FALSE(s.show_quick_phrases) << "the page's switch stays";
  EXPECT_NE(s.quick_phrases_json.find("hello"), std::string::npos) << "the page's phrase stays";
}

// The settings window reads the record as it opens and before each of its
// writes; only its phrase panel needs the phrase list. Read without it, the
// answer carries none of the list however long a page made it, is written
// once per change, and the window's write from it keeps the list a page
// saved meanwhile.
TEST_F(SettingsCommandsTest, TheWindowsReadWithoutThePhrasesCarriesNoneAndItsWriteKeepsThem) {
  json list = json::array();
  for (std::size_t i = 0; i < kMaxPhrases; ++i)
    list.push_back({{"id", "cp_" + std::to_string(i)}, {"text", std::string(400, 'a')}, {"order", i}, {"updatedAt", 1}});
  ASSERT_EQ(call("save_quick_phrases",
                 {{"phrasesJson", list.dump()}, {"syncMetaJson", R"({"dirtyIds":["cp_1"],"lastSyncAt":7})"}},
                 "wa-default")
                .value(),
            nullptr);
  const json without = {{"without_phrases", true}};
  const auto written = settings_answers_written(t_.app());
  const json base = call("get_settings", without).value();
  EXPECT_FALSE(base.contains("quick_phrases_json"));
  EXPECT_FALSE(base.contains("quick_phrases_sync_meta_json"));
  EXPECT_LT(base.dump().size(), 8000u);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(call("get_settings", without).value(), base);
  EXPECT_EQ(settings_answers_written(t_.app()), written + 1);
  const json whole = call("get_settings", json::object()).value();
  EXPECT_EQ(whole.size(), base.size() + 2) << "a read without the argument is the whole record";
  EXPECT_EQ(whole["quick_phrases_json"], stored().quick_phrases_json);

  list[3]["text"] = "saved by a page after the window's read";
  list[3]["updatedAt"] = 2;
  ASSERT_EQ(call("save_quick_phrases", {{"phrasesJson", list.dump()}}, "wa-default").value(), nullptr);
  const Settings page_saved = stored();
  json edited = base;
  edited["theme"] = "ocean";
  ASSERT_EQ(call("set_settings", {{"settings", edited}, {"base", base}}).value(), nullptr);
  const Settings after = stored();
  EXPECT_EQ(after.theme, Theme::ocean);
  EXPECT_EQ(after.quick_phrases_json, page_saved.quick_phrases_json);
  EXPECT_EQ(after.quick_phrases_sync_meta_json, page_saved.quick_phrases_sync_meta_json);
  EXPECT_NE(after.quick_phrases_json.find("after the window's read"), std::string::npos);

  EXPECT_EQ(error_of(call("get_settings", {{"without_phrases", "yes"}})).find("(ok)"), std::string::npos);
}

// The window's phrase manager edits the list it read; meanwhile a page
// pushed the phrase to the cloud (its save clears the phrase's dirty mark)
// and edited another. The window's write is merged with the stored list as
// a page's save is: its edit stays marked for the cloud, the page's edit
// stays.
TEST_F(SettingsCommandsTest, TheWindowsPhraseEditIsMergedWithAPagesSaveSinceItsRead) {
  const auto phrase = [](const std::string& id, const std::string& text, std::uint64_t at) {
    return json{{"id", id}, {"text", text}, {"order", 0}, {"updatedAt", at}};
  };
  const json added = json::array({phrase("cp_1", "one", 10), phrase("cp_2", "two", 10)});
  ASSERT_EQ(call("save_quick_phrases", {{"phrasesJson", added.dump()}, {"syncMetaJson", R"({"dirtyIds":["cp_1"]})"}},
                 "wa-default")
                .value(),
            nullptr);
  const json base = call("get_settings", json::object()).value();
  ASSERT_NE(base["quick_phrases_sync_meta_json"].get<std::string>().find("cp_1"), std::string::npos);

  // The page's push went up: it stores the list with no dirty mark, and a
  // newer second phrase.
  const json pushed = json::array({phrase("cp_1", "one", 10), phrase("cp_2", "two, edited by a page", 20)});
  ASSERT_EQ(call("save_quick_phrases",
                 {{"phrasesJson", pushed.dump()}, {"syncMetaJson", R"({"dirtyIds":[],"lastSyncAt":99})"}}, "wa-default")
                .value(),
            nullptr);

  // The window deletes the first phrase from what it read.
  json edited = base;
  json tomb = phrase("cp_1", "one", 30);
  tomb["deletedAt"] = 30;
  edited["quick_phrases_json"] = json::array({tomb, phrase("cp_2", "two", 10)}).dump();
  edited["quick_phrases_sync_meta_json"] = R"({"lastSyncAt":0,"dirtyIds":["cp_1"]})";
  ASSERT_EQ(call("set_settings", {{"settings", edited}, {"base", base}}).value(), nullptr);

  const Settings after = stored();
  const json list = json::parse(after.quick_phrases_json);
  ASSERT_EQ(list.size(), 2u) << list.dump();
  EXPECT_EQ(list[0]["deletedAt"], 30) << "the window's delete";
  EXPECT_EQ(list[1]["text"], "two, edited by a page") << "the page's newer edit";
  const json meta = json::parse(after.quick_phrases_sync_meta_json);
  EXPECT_EQ(meta["dirtyIds"], json::array({"cp_1"})) << "the delete still goes to the cloud";
  EXPECT_EQ(meta["lastSyncAt"], 99);
}

TEST_F(SettingsCommandsTest, ChatHistoryEngine) {
  EXPECT_EQ(call("set_chat_history_engine", {{"engine", "  bing "}}, "wa-default").value(), "bing");
  EXPECT_EQ(stored().chat_history_engine, "bing");
  EXPECT_EQ(error_of(call("set_chat_history_engine", {{"engine", "qwen"}}, "wa-default")),
            "unsupported chat history engine: qwen");
  EXPECT_EQ(error_of(call("set_chat_history_engine", {{"engine", " Bing "}}, "wa-default")),
            "unsupported chat history engine: Bing");
  EXPECT_EQ(error_of(call("set_chat_history_engine", {{"engine", " \n "}}, "wa-default")), "engine empty");
  EXPECT_EQ(stored().chat_history_engine, "bing");
  for (const char* engine : {"google_web", "google", "google_chrome", "bing", "yandex", "volc", "deeplx", "backup",
                             "deepl", "chatgpt", "openai_custom", "deepseek_custom"})
    EXPECT_TRUE(is_chat_history_engine(engine)) << engine;
  EXPECT_FALSE(is_chat_history_engine("deepseek"));
}

// A page's save that changes nothing in the stored record is answered and
// costs nothing: no write, nothing applied to any window.
TEST_F(SettingsCommandsTest, APageSaveThatChangesNothingWritesNoFileAndAppliesNothing) {
  int applied = 0;
  int applied_everywhere = 0;
  t_.app().hooks().apply_page_settings = [&](App&, const Settings&, const Settings&) { ++applied; };
  t_.app().hooks().apply_system_settings = [&](App&, const Settings&) -> std::optional<std::string> {
    ++applied_everywhere;
    return std::nullopt;
  };
  const json phrases = json::array({{{"id", "cp_1"}, {"text", "hello"}, {"order", 0}, {"updatedAt", 5}}});
  const std::vector<std::pair<std::string, json>> saves = {
      {"save_quick_phrases", {{"phrasesJson", phrases.dump()}, {"showPhrases", false}}},
      {"save_quick_phrases", {{"phrasesJson", "[]"}}},  // merged: the stored list stays
      {"set_chat_history_engine", {{"engine", "bing"}}},
  };
  for (const auto& [command, args] : saves) ASSERT_TRUE(call(command, args, "wa-default")) << command;
  t_.host().run_posted();
  ASSERT_EQ(applied, 2) << "the first phrase save and the engine changed the record";

  const auto file = t_.app().data_dir() / "settings.json";
  const auto written = std::filesystem::last_write_time(file);
  std::filesystem::last_write_time(file, written - std::chrono::hours(1));
  const Settings before = stored();
  for (int round = 0; round < 3; ++round) {
    for (const auto& [command, args] : saves) {
      auto answer = call(command, args, "wa-default");
      ASSERT_TRUE(answer) << command << ": " << answer.error().message;
      EXPECT_EQ(*answer, command == "set_chat_history_engine" ? json("bing") : json(nullptr)) << command;
    }
  }
  t_.host().run_posted();
  EXPECT_EQ(std::filesystem::last_write_time(file), written - std::chrono::hours(1)) << "written again";
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(applied, 2);
  EXPECT_EQ(applied_everywhere, 0) << "a page's save is not the whole program's";
}

// A page's save is read, merged and compared off the thread its call came
// on (the program's main thread, which every page's calls wait for): a list
// of 100 kB takes milliseconds. Its answer, whatever it is, comes from the
// writer's worker, also when no write is under way.
TEST_F(SettingsCommandsTest, APagesSavesAreReadAndCheckedOffTheCallingThread) {
  const json phrases = json::array({{{"id", "cp_1"}, {"text", "hello"}, {"order", 0}, {"updatedAt", 5}}});
  const std::vector<std::pair<std::string, json>> saves = {
      {"a list that changes the record", {{"phrasesJson", phrases.dump()}}},
      {"the same list again: changes nothing", {{"phrasesJson", phrases.dump()}}},
      {"a list that is not one", {{"phrasesJson", "{not a list"}}},
  };
  const auto caller = std::this_thread::get_id();
  for (const auto& [what, args] : saves) {
    auto answer = std::make_shared<std::promise<std::pair<std::thread::id, bool>>>();
    auto future = answer->get_future();
    platform::Responder resp([answer](Result<platform::Reply> r) {
      answer->set_value({std::this_thread::get_id(), r.has_value()});
    });
    platform::InvokeRequest req{"save_quick_phrases", args, {"wa-default", "wa-default", "https://web.whatsapp.com/"}};
    ASSERT_TRUE(commands::invoke_handler(t_.app(), req, resp)) << what;
    ASSERT_EQ(future.wait_for(vb::testing::kHangGuard), std::future_status::ready) << what;
    const auto [thread, ok] = future.get();
    EXPECT_NE(thread, caller) << what;
    EXPECT_EQ(ok, what != "a list that is not one") << what;
  }
  EXPECT_NE(stored().quick_phrases_json.find("hello"), std::string::npos);
}

// While a save is being written, a page's further saves wait and go into one
// write together, in the order they came: each page's last save wins and no
// page's save is lost; each is answered once its write is done.
TEST_F(SettingsCommandsTest, APagesRepeatedSavesAreCoalescedTheLastWinningNothingLost) {
  std::vector<Settings> applied;
  t_.app().hooks().apply_page_settings = [&](App&, const Settings&, const Settings& s) { applied.push_back(s); };
  // The stored engine, which the page's last save puts back.
  ASSERT_EQ(call("set_chat_history_engine", {{"engine", "deepl"}}, "wa-default").value(), "deepl");
  t_.host().run_posted();
  applied.clear();
  const auto phrase = [](int i) {
    return json{{"id", "cp_" + std::to_string(i)}, {"text", "phrase " + std::to_string(i)}, {"order", i},
                {"updatedAt", 10 + i}};
  };
  std::mutex mu;
  std::vector<std::string> answers;
  auto send = [&](const std::string& command, json args, const std::string& label) {
    platform::Responder resp([&, command](Result<platform::Reply> r) {
      std::lock_guard lock(mu);
      answers.push_back(command + " " + (r ? r->dump() : r.error().message));
    });
    platform::InvokeRequest req{command, std::move(args), {label, label, "https://web.whatsapp.com/"}};
    ASSERT_TRUE(commands::invoke_handler(t_.app(), req, resp)) << command;
  };
  {
    // The writer waits for the file while the page saves again and again.
    auto lock = fs::lock_file(t_.app().data_dir() / "settings.json");
    json list = json::array();
    for (int i = 0; i < 5; ++i) {
      list.push_back(phrase(i));
      send("save_quick_phrases", {{"phrasesJson", list.dump()}, {"showPhrases", i % 2 == 0}}, "wa-default");
      send("set_chat_history_engine", {{"engine", i < 4 ? "bing" : "yandex"}}, "wa-default");
    }
    send("save_quick_phrases", {{"phrasesJson", json::array({phrase(7)}).dump()}}, "wa-acct-2");
    // Back to what the file still holds: while a write is under way, that
    // is a change like any other, and the last.
    send("set_chat_history_engine", {{"engine", "deepl"}}, "wa-default");
    std::lock_guard answered(mu);
    EXPECT_TRUE(answers.empty()) << "answered before written";
  }
  const auto answered = [&] {
    std::lock_guard lock(mu);
    return answers.size();
  };
  for (const auto guard = std::chrono::steady_clock::now() + vb::testing::kHangGuard;
       answered() < 12 && std::chrono::steady_clock::now() < guard;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(answered(), 12u);
  for (const auto& a : answers)
    EXPECT_TRUE(a == "save_quick_phrases null" || a.starts_with("set_chat_history_engine \"")) << a;
  const Settings s = stored();
  for (int i : {0, 1, 2, 3, 4, 7})
    EXPECT_NE(s.quick_phrases_json.find("phrase " + std::to_string(i)), std::string::npos) << i;
  EXPECT_TRUE(s.show_quick_phrases) << "the page's last switch";
  EXPECT_EQ(s.chat_history_engine, "deepl") << "the page's last engine, the one stored before";
  t_.host().run_posted();
  ASSERT_FALSE(applied.empty());
  EXPECT_LE(applied.size(), 2u) << "twelve saves, at most the first and then one write for the rest";
  EXPECT_EQ(applied.back(), s);
}

// The writer of the pages' saves serves every page: one page's slow calls,
// however many, hold up no save, neither its own nor another page's. Here
// the cloud's stand-in never answers while the page keeps twelve relayed
// calls on their way.
TEST_F(SettingsCommandsTest, APagesHangingCallsHoldUpNoSave) {
  vb::testing::SilentServer cloud;
  Settings direct;
  direct.proxy_mode = ProxyMode::direct;
  ASSERT_TRUE(save_settings(t_.app(), direct));
  t_.app().states().manage<membership::MembershipState>(std::make_shared<membership::MembershipState>(
      membership::MembershipAuth{"http://127.0.0.1:" + std::to_string(cloud.port()) + "/", "u@x.io", "", "token", "",
                                 false}));
  struct Answers {
    std::mutex mu;
    std::vector<std::string> got;
  };
  auto answers = std::make_shared<Answers>();
  auto send = [&](const std::string& command, json args, const std::string& label) {
    platform::Responder resp([answers, command, label](Result<platform::Reply> r) {
      std::lock_guard lock(answers->mu);
      answers->got.push_back(label + " " + command + " " + (r ? r->dump() : r.error().message));
    });
    platform::InvokeRequest req{command, std::move(args), {label, label, "https://web.whatsapp.com/"}};
    ASSERT_TRUE(commands::invoke_handler(t_.app(), req, resp)) << command;
  };
  const auto got = [&] {
    std::lock_guard lock(answers->mu);
    return answers->got;
  };
  const auto wait = [&](const std::function<bool()>& done) {
    for (const auto guard = std::chrono::steady_clock::now() + vb::testing::kHangGuard;
         !done() && std::chrono::steady_clock::now() < guard;)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
  };
  for (int i = 0; i < 12; ++i)
    send("ai_proxy", {{"path", "api/proxy/x"}, {"body", {{"n", i}}}}, "wa-busy");
  ASSERT_TRUE(wait([&] { return cloud.accepted() >= static_cast<int>(t_.app().runtime().blocking_per_caller()); }))
      << "the page's calls did not reach the cloud";
  const json phrase = json::array({{{"id", "cp_1"}, {"text", "mine"}, {"order", 0}, {"updatedAt", 5}}});
  send("save_quick_phrases", {{"phrasesJson", phrase.dump()}}, "wa-busy");
  send("set_chat_history_engine", {{"engine", "bing"}}, "wa-calm");
  ASSERT_TRUE(wait([&] { return got().size() >= 2; })) << "the saves were not answered";
  EXPECT_EQ(got(), (std::vector<std::string>{"wa-busy save_quick_phrases null", "wa-calm set_chat_history_engine \"bing\""}))
      << "answered while every relayed call still hangs";
  const Settings s = stored();
  EXPECT_NE(s.quick_phrases_json.find("mine"), std::string::npos);
  EXPECT_EQ(s.chat_history_engine, "bing");
}

// A page's changing saves cost at most one write per kPageSaveWriteSpacing
// however fast it sends them: forty saves of two values in turn, four on
// their way at a time, against a clock that moves only when the writer
// waits for it. Each is answered, and the last one wins.
TEST_F(SettingsCommandsTest, APagesChangingSavesAreWrittenAtMostOncePerSpacing) {
  const auto clock = vb::testing::FakeWindowClock::install(t_.app());
  std::atomic<int> writes = 0;
  t_.app().hooks().apply_page_settings = [&](App&, const Settings&, const Settings&) { ++writes; };
  struct Answers {
    std::mutex mu;
    std::vector<std::string> got;
  };
  auto answers = std::make_shared<Answers>();
  const auto answered = [&] {
    std::lock_guard lock(answers->mu);
    return answers->got.size();
  };
  constexpr std::size_t kSaves = 40;
  std::size_t sent = 0;
  std::chrono::milliseconds moved{0};
  for (const auto guard = std::chrono::steady_clock::now() + vb::testing::kHangGuard;
       answered() < kSaves && std::chrono::steady_clock::now() < guard;) {
    while (sent < kSaves && sent - answered() < 4) {
      const std::string engine = sent % 2 == 0 ? "bing" : "yandex";
      platform::Responder resp([answers](Result<platform::Reply> r) {
        std::lock_guard lock(answers->mu);
        answers->got.push_back(r ? r->dump() : r.error().message);
      });
      platform::InvokeRequest req{"set_chat_history_engine", {{"engine", engine}}, {"wa-default", "wa-default", "https://web.whatsapp.com/"}};
      ASSERT_TRUE(commands::invoke_handler(t_.app(), req, resp));
      ++sent;
    }
    if (clock->sleepers() > 0) {
      clock->advance(kPageSaveWriteSpacing);
      moved += kPageSaveWriteSpacing;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ASSERT_EQ(answered(), kSaves);
  // A writer may still be waiting for its turn; it finds nothing to write.
  for (int i = 0; i < 10 && clock->sleepers() > 0; ++i) clock->advance(kPageSaveWriteSpacing);
  for (const auto& a : answers->got) EXPECT_TRUE(a == "\"bing\"" || a == "\"yandex\"") << a;
  EXPECT_EQ(stored().chat_history_engine, "yandex") << "the last save";
  t_.host().run_posted();
  EXPECT_GE(writes.load(), 1);
  EXPECT_LE(writes.load(), 1 + moved / kPageSaveWriteSpacing)
      << "writes against " << moved.count() << " ms of the writer's clock";
}

// A write of the pages' saves that fails answers the save with the
// failure and hands the pages nothing; the writer goes on with the next
// save. The fault: as the writer makes the change, a folder with an entry
// takes the place of settings.json, so that the write's last step (the
// rename over the file) fails, whoever runs the tests.
TEST_F(SettingsCommandsTest, APagesSaveWhoseWriteFailsIsAnsweredWithTheFailure) {
  int applied = 0;
  t_.app().hooks().apply_page_settings = [&](App&, const Settings&, const Settings&) { ++applied; };
  const auto file = t_.data_dir() / kSettingsFileName;
  ASSERT_TRUE(save_settings(t_.app(), Settings{}));
  const auto caller = std::this_thread::get_id();
  const auto save = [&](const std::string& engine, bool fault) {
    PageSave s;
    s.change = [=](Settings& record) -> Status {
      // On the writer's thread: the caller's look whether anything changes
      // comes first, on its own.
      if (fault && std::this_thread::get_id() != caller) {
        std::filesystem::remove(file);
        std::filesystem::create_directories(file / "entry");
      }
      record.chat_history_engine = engine;
      return {};
    };
    s.answer = engine;
    return s;
  };
  save_for_page(t_.app(), [&] { return save("bing", true); }, recorder("faulted"));
  ASSERT_TRUE(wait_answered(1)) << "the save was not answered";
  EXPECT_EQ(answered().back(), "faulted " + std::string(fs::kCannotWrite) + file.string() + ": Is a directory");
  t_.host().run_posted();
  EXPECT_EQ(applied, 0);

  std::filesystem::remove_all(file);
  save_for_page(t_.app(), [&] { return save("deepl", false); }, recorder("mended"));
  ASSERT_TRUE(wait_answered(2));
  EXPECT_EQ(answered().back(), "mended \"deepl\"");
  EXPECT_EQ(stored().chat_history_engine, "deepl");
}

// The writer of the pages' saves has a worker of the program's own: the
// program's other work holding all its share of the blocking workers
// (here on a gate) holds up no save.
TEST_F(SettingsCommandsTest, APagesSaveIsWrittenWhileTheProgramsShareOfTheWorkersIsHeld) {
  auto& runtime = t_.app().runtime();
  std::promise<void> release;
  const auto gate = release.get_future().share();
  std::atomic<std::size_t> holding = 0;
  for (std::size_t i = 0; i <= runtime.blocking_per_caller(); ++i)
    runtime.spawn_blocking_task([gate, &holding] {
      ++holding;
      gate.wait();
    });
  for (const auto guard = std::chrono::steady_clock::now() + vb::testing::kHangGuard;
       holding < runtime.blocking_per_caller() && std::chrono::steady_clock::now() < guard;)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(holding.load(), runtime.blocking_per_caller());
  send("set_chat_history_engine", {{"engine", "bing"}}, "wa-default");
  ASSERT_TRUE(wait_answered(1)) << "the save waited for the program's other work";
  EXPECT_EQ(answered(), std::vector<std::string>{"set_chat_history_engine \"bing\""});
  EXPECT_EQ(stored().chat_history_engine, "bing");
  EXPECT_EQ(holding.load(), runtime.blocking_per_caller()) << "the gate still holds";
  release.set_value();
}

// The spacing of the pages' writes: the next write begins a quarter of a
// second of the writer's clock after the last began, not a moment sooner
// and not later.
TEST_F(SettingsCommandsTest, APagesNextWriteBeginsAQuarterSecondAfterTheLast) {
  const auto clock = vb::testing::FakeWindowClock::install(t_.app());
  ASSERT_EQ(call("set_chat_history_engine", {{"engine", "bing"}}, "wa-default").value(), "bing");
  send("set_chat_history_engine", {{"engine", "yandex"}}, "wa-default");
  for (const auto guard = std::chrono::steady_clock::now() + vb::testing::kHangGuard;
       clock->sleepers() == 0 && answered().empty() && std::chrono::steady_clock::now() < guard;)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(clock->sleepers(), 1u) << "the writer did not wait for its turn";
  clock->advance(std::chrono::milliseconds(249));
  EXPECT_EQ(clock->sleepers(), 1u) << "the writer's turn came before a quarter second";
  clock->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(clock->sleepers(), 0u) << "the writer's turn came after a quarter second";
  // A writer that would wait longer is let go: the end waits for it.
  clock->advance(std::chrono::minutes(1));
  ASSERT_TRUE(wait_answered(1));
  EXPECT_EQ(answered(), std::vector<std::string>{"set_chat_history_engine \"yandex\""});
  EXPECT_EQ(stored().chat_history_engine, "yandex");
}

TEST_F(SettingsCommandsTest, FocusMode) {
  int rebuilt = 0;
  t_.app().hooks().rebuild_tray_menu = [&](App&) { ++rebuilt; };
  const json on = call("set_focus_mode", {{"minutes", 1440}}).value();
  EXPECT_EQ(on["focus_active"], true);
  EXPECT_NEAR(on["focus_remaining_secs"].get<double>(), 86400, 2);
  EXPECT_EQ(on["focus_until_epoch_secs"], stored().focus_until_epoch_secs);
  EXPECT_EQ(rebuilt, 1);

  const auto until = stored().focus_until_epoch_secs;
  EXPECT_EQ(error_of(call("set_focus_mode", {{"minutes", 1441}})), "Focus mode can be enabled for at most 24 hours.");
  EXPECT_EQ(stored().focus_until_epoch_secs, until);
  EXPECT_EQ(rebuilt, 1);

  EXPECT_EQ(call("set_focus_mode", {{"minutes", 0}}).value(),
            (json{{"focus_active", false}, {"focus_until_epoch_secs", 0}, {"focus_remaining_secs", 0}}));

  Settings past;
  past.focus_until_epoch_secs = 1000;
  ASSERT_TRUE(save_settings(t_.app(), past));
  EXPECT_EQ(call_ordered("get_productivity_status", json::object()).value().dump(),
            R"({"focus_active":false,"focus_until_epoch_secs":1000,"focus_remaining_secs":0})");
}

TEST_F(SettingsCommandsTest, SaveQuickPhrasesStoresTheNormalisedList) {
  int applied = 0;
  t_.app().hooks().apply_page_settings = [&](App&, const Settings&, const Settings&) { ++applied; };
  const json list = json::array({"  hello ", "", {{"text", "bye"}}});
  EXPECT_EQ(call("save_quick_phrases", {{"phrasesJson", list.dump()}}, "wa-default").value(), nullptr);
  Settings s = stored();
  EXPECT_EQ(s.quick_phrases_json, R"([{"id":"cp_0","order":0,"text":"hello","updatedAt":0},)"
                                  R"({"id":"cp_2","order":2,"text":"bye","updatedAt":0}])");
  EXPECT_TRUE(s.show_quick_phrases);
  EXPECT_EQ(s.quick_phrases_sync_meta_json, default_sync_meta_json());
  t_.host().run_posted();
  EXPECT_EQ(applied, 1);

  // Another page's save from an older copy is merged into the stored list;
  // dirty ids without a phrase are dropped.
  EXPECT_EQ(call("save_quick_phrases",
                 {{"phrasesJson", "[]"}, {"showPhrases", false}, {"syncMetaJson", R"({"lastSyncAt":17,"dirtyIds":["a","",5,"cp_2"]})"}},
                 "wa-acct-2")
                .value(),
            nullptr);
  s = stored();
  EXPECT_EQ(s.quick_phrases_json, R"([{"id":"cp_0","order":0,"text":"hello","updatedAt":0},)"
                                  R"({"id":"cp_2","order":2,"text":"bye","updatedAt":0}])");
  EXPECT_FALSE(s.show_quick_phrases);
  EXPECT_EQ(s.quick_phrases_sync_meta_json, R"({"dirtyIds":["cp_2"],"lastSyncAt":17})");

  // A page that empties its cloud state replaces the list and the meta.
  EXPECT_EQ(call("save_quick_phrases",
                 {{"phrasesJson", "[]"}, {"replace", true}, {"syncMetaJson", R"({"lastSyncAt":0,"dirtyIds":["a","b"]})"}},
                 "wa-acct-2")
                .value(),
            nullptr);
  s = stored();
  EXPECT_EQ(s.quick_phrases_json, "[]");
  EXPECT_EQ(s.quick_phrases_sync_meta_json, R"({"dirtyIds":["a","b"],"lastSyncAt":0})");

  // A meta text that is not JSON stores nothing, not even the list.
  EXPECT_EQ(error_of(call("save_quick_phrases", {{"phrasesJson", list.dump()}, {"syncMetaJson", "{oops"}}, "wa-default")),
            "invalid sync meta json");
  EXPECT_EQ(stored().quick_phrases_json, "[]");
  EXPECT_EQ(error_of(call("save_quick_phrases", {{"phrasesJson", "[1"}}, "wa-default")), "invalid phrases json");
  EXPECT_EQ(error_of(call("save_quick_phrases", {{"phrasesJson", 5}}, "wa-default")),
            "invalid args `phrasesJson` for command `save_quick_phrases`: invalid type: integer `5`, expected a string");
}

}  // namespace
}  // namespace vb::settings
