/*
 * Checks how the settings record travels between settings.json, the credential store and memory:
 * what a load accepts, leaves out or sets aside, what a save writes, and what the user is told
 * through the log and file notices. Most tests put a text into the data directory of a TestApp,
 * load it, and then look at the record together with the traces the load left behind. Loading is
 * not a pure read here, because it can move the file away, rewrite it or add entries to the store,
 * so the order of steps within a test matters. The later tests cover concurrent updates, the proxy
 * derived from the settings, the languages of a new record and the reuse of an already parsed
 * record.
 */
#include "settings/settings_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <thread>

#include "accounts/accounts_file.h"
#include "accounts/proxy.h"
#include "core/fs.h"
#include "fakes/test_app.h"
#include "lib/load_problems.h"

namespace vb::settings {
namespace {

using json = nlohmann::json;
using vb::testing::read_file;
using vb::testing::TestApp;

// Gives the expected text of a golden file, compared byte for byte with what a save wrote. Inside
// vb the name testing means vb::testing, which is why the fixture below has to write
// ::testing::Test for the gtest class.
std::string settings_golden(const std::string& name) { return testing::source_file("tests/settings/golden/" + name); }

class SettingsFileTest : public ::testing::Test {
 protected:
  // The path behind both load_text and the app's own loads; tests use it to see whether a load
  // left, moved or rewrote the file.
  std::filesystem::path file() const { return t_.data_dir() / "settings.json"; }
  // Replaces settings.json and runs the full load on it, with its side effects: a rejected text is
  // gone from file() afterwards, and an unusable value leaves a copy, a log line and a notice.
  Settings load_text(const std::string& text) {
    t_.write_data_file("settings.json", text);
    return load_settings(t_.app());
  }
  std::vector<std::string> rejected_copies() const { return t_.rejected_copies("settings.json"); }
  // Dismisses whatever notices exist by collecting their ids first and passing them in one call.
  // The ASSERT needs a void function and returns from this helper alone, so a failure is recorded
  // but the calling test goes on.
  void clear_notices() {
    std::vector<std::string> ids;
    for (const auto& n : file_notices(t_.app())) ids.push_back(n.id);
    ASSERT_TRUE(dismiss_file_notices(t_.app(), ids));
  }
  // gtest builds a new fixture for each TEST_F, so tests share nothing. Rows of a table inside one
  // test do share this app, with its log, notices, set-aside copies and store entries piling up
  // from row to row.
  TestApp t_;
};

TEST_F(SettingsFileTest, NoFileGivesTheDefaultsAndCreatesNoFile) {
  const Settings s = load_settings(t_.app());
  EXPECT_EQ(s, default_settings());
  EXPECT_EQ(s.ui_lang, "zh");
  EXPECT_EQ(s.theme, Theme::light);
  EXPECT_EQ(s.hotkey, "Alt+W");
  EXPECT_EQ(s.quick_phrases_sync_meta_json, "{\"lastSyncAt\":0,\"dirtyIds\":[]}");
  // The 30 bytes are those of the JSON text itself; the backslashes in the literal above belong to
  // the C++ source and do not count.
  EXPECT_EQ(default_sync_meta_json().size(), 30u);
  EXPECT_FALSE(std::filesystem::exists(file()));
}

// A text that is no record sets the whole file aside; a single value of the
// wrong type costs only its key (see LeavesOutOnlyTheValuesItCannotUse).
TEST_F(SettingsFileTest, ReadsWhatItMayAndRejectsTheWholeFileOtherwise) {
  // A row with valid set must bring a check, since calling an empty std::function throws. Rejected
  // rows pass nullptr because the loop compares them with the defaults itself.
  struct Case {
    const char* text;
    bool valid;
    std::function<void(const Settings&)> check;
  };
  // Some rows turn on small differences. The text "dark" reads as Theme::system while "Dark" is
  // unknown and falls back to the default; " EN_gb " is accepted as "en" but "english" is not;
  // "CmdOrCtrl+Shift+W" becomes "Alt+W" while its lower-case spelling is kept as typed. 4294967296
  // is 2^32, one more than 32 bits hold. A bad value inside proxy_custom, a bad proxy_mode or a
  // repeated known key costs the whole file, whereas an unknown key is ignored.
  const Case cases[] = {
      {"{}", true, [](const Settings& s) { EXPECT_EQ(s, default_settings()); }},
      {"", false, nullptr},
      {R"({"theme":"midnight")", false, nullptr},
      {"\xEF\xBB\xBF{}", false, nullptr},
      {R"({"theme":"dark"})", true, [](const Settings& s) { EXPECT_EQ(s.theme, Theme::system); }},
      {R"({"theme":{"aurora":null}})", true, [](const Settings& s) { EXPECT_EQ(s.theme, Theme::aurora); }},
      {R"({"theme":"Dark"})", 
       true, [](const Settings& s) { EXPECT_EQ(s, default_settings()); }},
      {R"({"theme":"sepia"})", 
       true, [](const Settings& s) { EXPECT_EQ(s, default_settings()); }},
      {R"({"ui_lang":" EN_gb "})", true, [](const Settings& s) { EXPECT_EQ(s.ui_lang, "en"); }},
      {R"({"ui_lang":"en-US"})", true, [](const Settings& s) { EXPECT_EQ(s.ui_lang, "en"); }},
      {R"({"ui_lang":"english"})", true, [](const Settings& s) { EXPECT_EQ(s.ui_lang, "zh"); }},
      {R"({"ui_lang":""})", true, [](const Settings& s) { EXPECT_EQ(s.ui_lang, "zh"); }},
      {R"({"hotkey":"CmdOrCtrl+Shift+W"})", true, [](const Settings& s) { EXPECT_EQ(s.hotkey, "Alt+W"); }},
      {R"({"hotkey":"cmdorctrl+shift+w"})", true,
       [](const Settings& s) { EXPECT_EQ(s.hotkey, "cmdorctrl+shift+w"); }},
      {R"({"notification_preview_duration_secs":-1})", 
       true, [](const Settings& s) { EXPECT_EQ(s, default_settings()); }},
      {R"({"notification_preview_duration_secs":2.5})", 
       true, [](const Settings& s) { EXPECT_EQ(s, default_settings()); }},
      {R"({"notification_preview_duration_secs":4294967296})", 
       true, [](const Settings& s) { EXPECT_EQ(s, default_settings()); }},
      {R"({"focus_until_epoch_secs":"5"})", 
       true, [](const Settings& s) { EXPECT_EQ(s, default_settings()); }},
      {R"({"close_to_tray":null})", 
       true, [](const Settings& s) { EXPECT_EQ(s, default_settings()); }},
      {R"({"update_snooze":{"2.7.0":1700000000000}})", true,
       [](const Settings& s) { EXPECT_EQ(s.update_snooze.at("2.7.0"), 1700000000000u); }},
      {R"({"update_snooze":{"2.7.0":-1}})", 
       true, [](const Settings& s) { EXPECT_EQ(s, default_settings()); }},
      {R"({"update_snooze":{"2.7.0":"soon"}})", 
       true, [](const Settings& s) { EXPECT_EQ(s, default_settings()); }},
      {R"({"proxy_custom":null})", true, [](const Settings& s) { EXPECT_FALSE(s.proxy_custom); }},
      {R"({"proxy_custom":{"host":"h"}})", true,
       [](const Settings& s) {
         // Guards the two dereferences below: a failed ASSERT leaves this lambda at once. The
         // endpoint names a host alone, so scheme and port have to come from their defaults.
         ASSERT_TRUE(s.proxy_custom);
         EXPECT_EQ(s.proxy_custom->scheme, accounts::ProxyScheme::http);
         EXPECT_EQ(s.proxy_custom->port, 0);
       }},
      {R"({"proxy_custom":{"scheme":"SOCKS5"}})", false, nullptr},
      {R"({"proxy_mode":"Direct"})", false, nullptr},
      {R"({"theme":"light","theme":"midnight"})", false, nullptr},
      {R"({"future_key":[1,2,3],"show_fx":false})", true, [](const Settings& s) { EXPECT_FALSE(s.show_fx); }},
      {R"(["midnight","en",false])", true,
       [](const Settings& s) {
         EXPECT_EQ(s.theme, Theme::midnight);
         EXPECT_EQ(s.ui_lang, "en");
         EXPECT_FALSE(s.close_to_tray);
         // An array fills the fields by position, here the first three. Putting those back to
         // their defaults and comparing the remainder shows that a short array leaves the other
         // fields untouched.
         Settings rest = s;
         rest.theme = Theme::light, rest.ui_lang = "zh", rest.close_to_tray = true;
         EXPECT_EQ(rest, default_settings());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Each row overwrites or recreates the file the row before it left, so the existence checks
    // below speak about this row's text.
    const Settings s = load_text(c.text);
    if (c.valid) {
      c.check(s);
      EXPECT_TRUE(std::filesystem::exists(file()));
    } else {
      // A rejected text still yields a full record, and the load does not write those defaults
      // back: the path stays empty until something saves.
      EXPECT_EQ(s, default_settings());
      EXPECT_FALSE(std::filesystem::exists(file())) << "a rejected file stays in place";
    }
  }
  // 53 values are one too many.
  json big = json::array();
  for (int i = 0; i < 53; ++i) big.push_back(nullptr);
  EXPECT_EQ(load_text(big.dump()), default_settings());
  EXPECT_FALSE(std::filesystem::exists(file()));
}

// The order protects the user's data: the save goes to the same path, so if the load had left the
// broken file there, the defaults would have replaced the last copy of it.
TEST_F(SettingsFileTest, ARejectedFileIsSetAsideBeforeTheDefaultsAreSavedAndTheLogSaysSo) {
  const std::string broken = R"({"theme":"midnight","show_fx":false,"proxy_mode":"Direct"})";
  EXPECT_EQ(load_text(broken), default_settings());
  ASSERT_TRUE(save_settings(t_.app(), default_settings()));
  EXPECT_EQ(read_file(file()), settings_golden("settings_default.json"));
  // Compares the whole list, so it demands one copy with the original bytes and also shows that
  // the save did not set anything aside itself.
  EXPECT_EQ(rejected_copies(), std::vector<std::string>{broken});
  EXPECT_NE(t_.log_text().find("settings: settings.json could not be read (a value of the wrong type or out of "
                               "range); set aside as settings.json.rejected-"),
            std::string::npos)
      << t_.log_text();
}

// A language value the program no longer takes (an older version's, a hand
// edit) neither stops the start nor costs the rest of the record: the key
// reads as unset, the log says so, and the file as it was is kept aside.
TEST_F(SettingsFileTest, ALanguageValueThatIsNoLanguageReadsAsUnsetAndIsLogged) {
  // The three strings are the values expected after the load. An empty logged list means more than
  // silence: the file must also be left exactly as it was.
  struct Case {
    const char* text;
    std::string source, customer, target;
    std::vector<std::string> logged;
  };
  // The replacement for a bad translate_target_lang follows the interface language, "en" for "en"
  // and "zh-CN" for "zh", while the other two fall back to "auto". The word "auto" is itself
  // refused as a target, as the first row shows, since a translation needs a definite language to
  // go into.
  const Case cases[] = {
      {R"({"ui_lang":"en","translate_source_lang":"unknown","default_customer_lang":"",)"
       R"("translate_target_lang":"auto","theme":"ocean","show_fx":false})",
       "auto", "auto", "en",
       {R"(settings: settings.json: translate_source_lang "unknown" is not a language the program reads; read as "auto")",
        R"(settings: settings.json: default_customer_lang "" is not a language the program reads; read as "auto")",
        R"(settings: settings.json: translate_target_lang "auto" is not a language the program reads; read as "en")"}},
      {R"({"ui_lang":"zh","translate_source_lang":"ja","default_customer_lang":"klingon",)"
       R"("translate_target_lang":"x-evil","theme":"ocean","show_fx":false})",
       "ja", "auto", "zh-CN",
       {R"(settings: settings.json: default_customer_lang "klingon" is not a language the program reads; read as "auto")",
        R"(settings: settings.json: translate_target_lang "x-evil" is not a language the program reads; read as "zh-CN")"}},
      // Values the program wrote itself read back unchanged, unlogged.
      {R"({"ui_lang":"zh","translate_source_lang":"pt","default_customer_lang":"ber-Latn",)"
       R"("translate_target_lang":"pt-BR","theme":"ocean","show_fx":false})",
       "pt", "ber-Latn", "pt-BR", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The log grows over all rows, so its length before the load marks where this row's lines
    // begin; otherwise a line from an earlier row could satisfy or spoil the checks below.
    const std::string log_before = t_.log_text();
    const Settings s = load_text(c.text);
    EXPECT_EQ(std::tuple(s.translate_source_lang, s.default_customer_lang, s.translate_target_lang),
              std::tuple(c.source, c.customer, c.target));
    EXPECT_EQ(s.theme, Theme::ocean);
    EXPECT_FALSE(s.show_fx);
    // What the load returns must itself pass the language check. The dereference after << is
    // evaluated only when the expectation fails, which is when the optional holds a message.
    EXPECT_FALSE(language_problem(s).has_value()) << *language_problem(s);
    if (c.logged.empty()) {
      EXPECT_EQ(read_file(file()), c.text) << "a usable record is left as it is";
    } else {
      // Copies of earlier rows are still there, so this counts the ones with this row's text
      // instead of comparing the list.
      EXPECT_EQ(std::ranges::count(rejected_copies(), std::string(c.text)), 1);
    }
    const std::string logged = t_.log_text().substr(log_before.size());
    for (const auto& line : c.logged) EXPECT_NE(logged.find(line), std::string::npos) << logged;
    if (c.logged.empty()) {
      EXPECT_EQ(logged.find("is not a language the program reads"), std::string::npos) << logged;
    }
  }
}

// Each value the program cannot use (a hand edit, an older version: the
// wrong type, out of range, spaces, control characters, a very long text)
// costs only its key: the program goes on with the rest of the record, the
// notice names the value once, the file as it was is kept aside, and the
// next start reads the record without it and says nothing more.
TEST_F(SettingsFileTest, LeavesOutOnlyTheValuesItCannotUse) {
  const std::string long_text(30000, 'x');
  // Several values have the right JSON type and fail for their content: 600 seconds is out of
  // range, "Ctrl+Shfit+K" has a misspelt modifier, and the model name with a line break carries a
  // control character. A key may appear in more than one row.
  const struct Case {
    std::string key;
    json value;
  } cases[] = {
      {"close_to_tray", "yes"},
      {"theme", 3},
      {"ui_lang", json::array()},
      {"notification_preview_duration_secs", 600},
      {"focus_until_epoch_secs", 99999999999ull},
      {"hotkey", "Alt + W"},
      {"hotkey", "Ctrl+Shfit+K"},
      {"hotkey", "Alt+\nW"},
      {"translate_text_color", "red; display:none"},
      {"translate_font_size", 400},
      {"chatgpt_model", "gpt\r\nX-Injected: 1"},
      {"chatgpt_model", long_text},
      {"ai_system_prompt", long_text},
      {"translate_engine", 17},
      {"quick_phrases_json", nullptr},
  };
  for (const auto& c : cases) {
    // The value is cut to 60 characters so that the 30000-character texts do not flood the failure
    // output.
    SCOPED_TRACE(c.key + " = " + c.value.dump().substr(0, 60));
    // Notices stay until dismissed, so without this the count of exactly one below would include
    // those of the previous row.
    clear_notices();
    json doc = {{"show_fx", false}, {"theme", "ocean"}, {"ui_lang", "en"}};
    // Assignment replaces the value when the key is theme or ui_lang. Adding a second member
    // instead would make a duplicate key, and the whole file would be rejected rather than one
    // value.
    doc[c.key] = c.value;
    const std::string text = doc.dump();
    const Settings s = load_text(text);
    EXPECT_FALSE(s.show_fx) << "the rest of the record is read";
    Settings expected = default_settings();
    expected.show_fx = false;
    // When the case's own key is one of the three set above, its good value was overwritten, so
    // that field is expected at its default and not at "ocean" or "en".
    expected.theme = c.key == "theme" ? Theme::light : Theme::ocean;
    expected.ui_lang = c.key == "ui_lang" ? "zh" : "en";
    // The document holds no translate_target_lang. A missing key takes the table default even
    // beside ui_lang "en", unlike an unusable value, whose replacement follows the interface
    // language.
    expected.translate_target_lang = c.key == "ui_lang" ? "zh-CN" : expected.translate_target_lang;
    EXPECT_EQ(settings_to_json(s, true), settings_to_json(expected, true));
    const auto notices = file_notices(t_.app());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].reason, "values_left_out");
    EXPECT_EQ(notices[0].detail, c.key);
    EXPECT_EQ(notices[0].kept, "values");
    EXPECT_EQ(read_file(notices[0].copy), text) << "the file as it was is kept";
    EXPECT_NE(t_.log_text().find("settings: settings.json: " + c.key), std::string::npos) << t_.log_text();
    // The next start: the record as the program went on with it, no notice.
    clear_notices();
    // Loading again must give the same record as the first load; a difference would mean the
    // user's settings change between two starts without anyone editing them.
    EXPECT_EQ(settings_to_json(load_settings(t_.app()), true), settings_to_json(s, true));
    EXPECT_TRUE(file_notices(t_.app()).empty());
  }
}

TEST_F(SettingsFileTest, WritesTheExactFileBytes) {
  ASSERT_TRUE(save_settings(t_.app(), default_settings()));
  EXPECT_EQ(read_file(file()), settings_golden("settings_default.json"));

  Settings s;
  s.theme = Theme::midnight;
  s.ui_lang = "en";
  s.hotkey = "Ctrl+Alt+V";
  // The largest 64-bit unsigned value: it survives the write only if it is never passed through a
  // signed integer or a double.
  s.focus_until_epoch_secs = 18446744073709551615ull;
  // The quotes and the backslash here, and the line break, tab, control character and Chinese text
  // in the next value, pin the writer's escaping to the bytes of the golden file.
  s.openai_custom_api_url = "https://x.example/v1?q=\"a\"\\b";
  s.ai_system_prompt = "第一行\n\tsecond \x01 line";
  s.update_snooze = {{"2.7.0", 1700000000000ull}, {"2.6.9", 18446744073709551615ull}};
  s.proxy_mode = ProxyMode::custom;
  s.proxy_custom = accounts::ProxyEndpoint{accounts::ProxyScheme::socks5, "127.0.0.1", 1080, "user", "pw"};
  s.chatgpt_api_key = "sk-secret";
  ASSERT_TRUE(save_settings(t_.app(), s));
  EXPECT_EQ(read_file(file()), settings_golden("settings_custom.json"));
  // Read back once the file has settled (the program's own write is kept,
  // not read back), the focus end beyond a day is left out; the secrets
  // come back from the credential store.
  std::filesystem::last_write_time(file(), std::filesystem::last_write_time(file()) - std::chrono::hours(2));
  Settings usable = s;
  usable.focus_until_epoch_secs = 0;
  EXPECT_EQ(load_settings(t_.app()), usable);
}

TEST_F(SettingsFileTest, SecretsOfAnOlderFileMoveToTheStoreAndLeaveTheFileAtOnce) {
  // Holds two real secrets and one empty one; the empty deepl_api_key must not lead to a store
  // entry, which the last check of this test would reveal.
  const std::string old = R"({"theme":"ocean","chatgpt_api_key":"sk-old","deepl_api_key":"",)"
                          R"("proxy_custom":{"scheme":"http","host":"p","port":8080,"username":"u","password":"pw!"}})";
  const Settings s = load_text(old);
  EXPECT_EQ(s.chatgpt_api_key, "sk-old");
  ASSERT_TRUE(s.proxy_custom);
  EXPECT_EQ(s.proxy_custom->password, "pw!");
  EXPECT_EQ(t_.store().entries().at(secret_key("chatgpt_api_key")), "sk-old");
  EXPECT_EQ(t_.store().entries().at(secret_key("proxy_custom.password")), "pw!");
  // No save was called, so any change in the file comes from the load itself.
  const std::string rewritten = read_file(file());
  EXPECT_EQ(rewritten.find("sk-old"), std::string::npos);
  EXPECT_EQ(rewritten.find("pw!"), std::string::npos);
  // Searching for the key name shows that the member is gone from the file, not merely blanked.
  EXPECT_EQ(rewritten.find("password"), std::string::npos);
  // The old text had no space after the colon, so a match with one shows that the file was written
  // anew with its other settings kept.
  EXPECT_NE(rewritten.find("\"theme\": \"ocean\""), std::string::npos);
  EXPECT_EQ(t_.log_text().find("sk-old"), std::string::npos);

  // The file no longer holds the secrets, so equality with the first record means they were merged
  // back in from the store.
  const Settings again = load_settings(t_.app());
  EXPECT_EQ(again, s);
  // Clearing a key removes its entry.
  Settings cleared = again;
  cleared.chatgpt_api_key.clear();
  // Dropping the endpoint has to remove its password entry too, although no password field is left
  // in the record to be cleared.
  cleared.proxy_custom.reset();
  ASSERT_TRUE(save_settings(t_.app(), cleared));
  EXPECT_TRUE(t_.store().entries().empty());
}

TEST_F(SettingsFileTest, AnUnreachableStoreFailsTheSaveOfASecretButNeverLosesOne) {
  t_.store().set_unavailable(true);
  // Without secrets to keep, settings still save.
  ASSERT_TRUE(save_settings(t_.app(), default_settings()));
  Settings s;
  s.deepl_api_key = "dk-1";
  auto st = save_settings(t_.app(), s);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, Errc::unavailable);
  EXPECT_TRUE(st.error().message.starts_with("the API keys and proxy passwords could not be saved: "))
      << st.error().message;
  // The failed save must leave the earlier file untouched. Writing the record without its key
  // would look like success while the secret was lost.
  EXPECT_EQ(read_file(file()), settings_golden("settings_default.json"));

  // A secret in an older file stays there while the store cannot take it.
  const std::string old = R"({"deepl_api_key":"dk-old"})";
  EXPECT_EQ(load_text(old).deepl_api_key, "dk-old");
  // Unchanged bytes matter here because the file is still the one place that holds this key;
  // rewriting it without the key would destroy it.
  EXPECT_EQ(read_file(file()), old);
  t_.store().set_unavailable(false);
  // The next load with a working store finishes the move by itself, with no save or user action in
  // between.
  EXPECT_EQ(load_settings(t_.app()).deepl_api_key, "dk-old");
  EXPECT_EQ(read_file(file()).find("dk-old"), std::string::npos);
}

TEST_F(SettingsFileTest, SettingsFromValueTakesTheTableDefaultsNotTheFile) {
  Settings stored;
  // Written to disk so that a conversion which mixed in the stored record would show up as a
  // difference from expected.
  stored.show_fx = false;
  ASSERT_TRUE(save_settings(t_.app(), stored));
  auto s = settings_from_value(json{{"theme", "midnight"}});
  ASSERT_TRUE(s);
  Settings expected;
  expected.theme = Theme::midnight;
  EXPECT_EQ(*s, expected);
  // Unlike a load from the file, which drops an unknown theme such as "sepia" and goes on, this
  // conversion refuses the whole value and says why.
  EXPECT_EQ(settings_from_value(json{{"theme", "neon"}}).error(),
            "unknown variant `neon`, expected one of `system`, `light`, `dark`, `midnight`, `forest`, `graphite`, "
            "`ocean`, `blush`, `lavender`, `candy` or `aurora`");
  EXPECT_EQ(settings_from_value(json{{"translate_font_size", -3}}).error(),
            "invalid value: integer `-3`, expected u32");
  // The array has 53 elements, one more than the record has positions, as in the oversized file
  // tested earlier.
  EXPECT_FALSE(settings_from_value(json::array({nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, nullptr, nullptr})));
}

// Both changes are read-modify-write: if two cycles overlapped, the later save would erase the
// earlier one. The counter then ends below 6 * 15 = 90, and the map misses an entry.
TEST_F(SettingsFileTest, ConcurrentLoadChangeSaveCyclesLoseNoChange) {
  constexpr int kThreads = 6, kRounds = 15;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop variable changes, and then ends,
    // while the threads are still running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        auto r = update_settings(t_.app(), [&](Settings& s) -> Status {
          ++s.focus_until_epoch_secs;
          // The key joins thread and round, such as "3.7", so no two cycles write the same entry
          // and a missing one cannot be hidden by another.
          s.update_snooze[std::to_string(t) + "." + std::to_string(i)] = 1;
          return {};
        });
        EXPECT_TRUE(r);
      }
    });
  }
  for (auto& t : threads) t.join();
  const Settings s = load_settings(t_.app());
  EXPECT_EQ(s.focus_until_epoch_secs, static_cast<std::uint64_t>(kThreads * kRounds));
  EXPECT_EQ(s.update_snooze.size(), static_cast<std::size_t>(kThreads * kRounds));
}

TEST_F(SettingsFileTest, LoadAndSaveRefreshTheProgramWideProxy) {
  EXPECT_EQ(accounts::current_proxy_config(t_.app()), accounts::EffectiveProxy::system(std::nullopt));
  Settings s;
  s.proxy_mode = ProxyMode::custom;
  s.proxy_custom = accounts::ProxyEndpoint{accounts::ProxyScheme::http, "p", 3128, "", ""};
  ASSERT_TRUE(save_settings(t_.app(), s));
  // No load happens between the save and this check, so the save alone must have refreshed the
  // shared proxy.
  EXPECT_EQ(accounts::current_proxy_config(t_.app()), accounts::EffectiveProxy::custom(*s.proxy_custom));
  s.proxy_mode = ProxyMode::direct;
  ASSERT_TRUE(save_settings(t_.app(), s));
  // The record still carries the custom endpoint; proxy_mode decides whether it is used.
  EXPECT_EQ(accounts::current_proxy_config(t_.app()).kind, accounts::EffectiveProxy::Kind::direct);
}

// The interface language and the translation language go together: a new
// record takes both from the new-record language; a stored record keeps
// both as stored, even a pair that does not match.
TEST_F(SettingsFileTest, OnlyARecordNotYetStoredTakesTheNewRecordLanguages) {
  // Calls the reader directly so that the language for a new record can be fixed to "en". That
  // differs from the table defaults "zh" and "zh-CN", so the result tells which source was used.
  const auto languages = [&] {
    const Settings s = read_settings_file(t_.data_dir(), t_.store(), nullptr, nullptr, "en");
    return std::pair{s.ui_lang, s.translate_target_lang};
  };
  using Pair = std::pair<std::string, std::string>;
  EXPECT_EQ(languages(), (Pair{"en", "en"}));
  t_.write_data_file("settings.json", "{\"theme\":");  // unreadable: set aside, a new record
  EXPECT_EQ(languages(), (Pair{"en", "en"}));
  t_.write_data_file("settings.json", R"({"ui_lang":"zh","translate_target_lang":"zh-CN"})");
  EXPECT_EQ(languages(), (Pair{"zh", "zh-CN"}));
  t_.write_data_file("settings.json", R"({"ui_lang":"en","translate_target_lang":"zh-CN"})");
  EXPECT_EQ(languages(), (Pair{"en", "zh-CN"}));
  t_.write_data_file("settings.json", R"({"theme":"light"})");  // stored without the fields: the table defaults
  EXPECT_EQ(languages(), (Pair{"zh", "zh-CN"}));
}

// A new install's interface and translation languages, by the desktop's
// locale: the first variable set decides, and only a Chinese locale gives
// Chinese (an empty variable, "C" and "POSIX" give English).
TEST_F(SettingsFileTest, ANewRecordTakesBothLanguagesFromTheLocale) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* ui;
    const char* translate;
  };
  // LANGUAGE is asked first, then LC_ALL, LC_MESSAGES and LANG. A variable that is set but empty
  // is passed over, so four variables with only LANG filled still give its value. LANGUAGE is a
  // list whose first non-empty entry counts: "fr:zh_CN" gives English even with a Chinese LANG,
  // ":zh_CN" gives Chinese, and ":" alone moves on to the next variable.
  const std::vector<Case> cases = {
      {{}, "en", "en"},
      {{{"LANG", "zh_CN.UTF-8"}}, "zh", "zh-CN"},
      {{{"LANG", "zh_TW.Big5"}}, "zh", "zh-CN"},
      {{{"LANG", "ZH-hant"}}, "zh", "zh-CN"},
      {{{"LANG", "de_DE.UTF-8"}}, "en", "en"},
      {{{"LANG", "es_ES.UTF-8"}}, "en", "en"},
      {{{"LANG", "en_GB.UTF-8"}}, "en", "en"},
      {{{"LANG", "C"}}, "en", "en"},
      {{{"LANG", "POSIX"}}, "en", "en"},
      {{{"LANG", "C.UTF-8"}}, "en", "en"},
      {{{"LANG", ""}}, "en", "en"},
      {{{"LC_MESSAGES", "zh_CN.UTF-8"}, {"LANG", "en_US.UTF-8"}}, "zh", "zh-CN"},
      {{{"LC_ALL", "C"}, {"LC_MESSAGES", "zh_CN.UTF-8"}}, "en", "en"},
      {{{"LC_ALL", "POSIX"}, {"LANG", "zh_CN.UTF-8"}}, "en", "en"},
      {{{"LC_ALL", "zh_SG.UTF-8"}, {"LANG", "C"}}, "zh", "zh-CN"},
      {{{"LANGUAGE", "zh_CN:en_US"}, {"LC_ALL", "en_US.UTF-8"}}, "zh", "zh-CN"},
      {{{"LANGUAGE", "en_US:en"}, {"LANG", "C.UTF-8"}}, "en", "en"},
      {{{"LANGUAGE", "fr:zh_CN"}, {"LANG", "zh_CN.UTF-8"}}, "en", "en"},
      {{{"LANGUAGE", ":zh_CN"}}, "zh", "zh-CN"},
      {{{"LANGUAGE", ""}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "zh_HK.UTF-8"}}, "zh", "zh-CN"},
      {{{"LANGUAGE", ":"}, {"LANG", "zh_HK.UTF-8"}}, "zh", "zh-CN"},
  };
  for (const auto& c : cases) {
    // Stands in for getenv: null means unset, while a variable set to nothing gives an empty
    // string. The pointers stay valid because the map in cases outlives the call.
    const auto lookup = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    std::string described;
    for (const auto& [k, v] : c.env) described += k + "=" + v + " ";
    // This test writes no settings.json, so each row reads as a new record and takes its languages
    // from the locale.
    const Settings s =
        read_settings_file(t_.data_dir(), t_.store(), nullptr, nullptr, ui_lang_from_locale(lookup));
    EXPECT_EQ(s.ui_lang, c.ui) << described;
    EXPECT_EQ(s.translate_target_lang, c.translate) << described;
  }
}

// Needs no app, since both the end and the current time are passed in.
TEST(ProductivityStatus, FollowsTheStoredEnd) {
  struct Case {
    std::uint64_t until, now;
    bool active;
    std::uint64_t remaining;
  };
  // The end itself no longer counts as active: 100 at time 100 is over, while 160 at time 100
  // leaves 60. An end already past, 50 at time 100, must give 0 and not the huge number an
  // unsigned 50 - 100 would wrap to.
  for (const auto& c : {Case{0, 100, false, 0}, Case{100, 100, false, 0}, Case{160, 100, true, 60},
                        Case{50, 100, false, 0}}) {
    const auto p = productivity_status(c.until, c.now);
    EXPECT_EQ(p.focus_active, c.active);
    EXPECT_EQ(p.focus_until_epoch_secs, c.until);
    EXPECT_EQ(p.focus_remaining_secs, c.remaining);
  }
  EXPECT_EQ(json_write::compact(write_productivity_status(productivity_status(160, 100))),
            R"({"focus_active":true,"focus_until_epoch_secs":160,"focus_remaining_secs":60})");
}

// Both files a command reads on every call are parsed once per change: the
// record is kept while the file is unchanged, and a file changed on disk by
// anyone (here rewritten in place to the same size) is read at the next
// call. A store that did not answer keeps nothing.
TEST_F(SettingsFileTest, SettingsAndAccountsAreReadOncePerChangeOfTheirFiles) {
  // Replaces a text with one of equal length, so the file size cannot reveal the change. The
  // temporary stream is closed at the end of its statement, which puts the new bytes in the file
  // before the next load.
  auto rewrite = [](const std::filesystem::path& file, const std::string& from, const std::string& to) {
    std::string text = read_file(file);
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, from.size(), to);
    std::ofstream(file, std::ios::trunc) << text;
  };
  Settings s;
  s.translate_text_color = "#111111";
  ASSERT_TRUE(save_settings(t_.app(), s));
  accounts::AccountsFile accounts = accounts::load_accounts(t_.app());
  // No accounts were saved before this, so the load has to supply a first account by itself; at(0)
  // would throw on an empty list.
  accounts.accounts.at(0).name = "Alpha";
  ASSERT_TRUE(accounts::save_accounts(t_.app(), accounts));
  // Only a file that has not changed for a moment is kept.
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  // These loads come after the wait, so the records they parse are the ones kept in memory that
  // the following checks depend on.
  ASSERT_EQ(load_settings(t_.app()).translate_text_color, "#111111");
  ASSERT_EQ(accounts::load_accounts(t_.app()).accounts.at(0).name, "Alpha");

  // Kept: a key only the store gained is not looked up again.
  ASSERT_TRUE(t_.store().set(secret_key("deepl_api_key"), "dk-store"));
  EXPECT_EQ(load_settings(t_.app()).deepl_api_key, "");

  rewrite(file(), "#111111", "#222222");
  rewrite(t_.data_dir() / "accounts.json", "Alpha", "Omega");
  const Settings changed = load_settings(t_.app());
  EXPECT_EQ(changed.translate_text_color, "#222222");
  // Reading the changed file also looks up the secrets again, which is how the key added to the
  // store earlier comes into view.
  EXPECT_EQ(changed.deepl_api_key, "dk-store");
  EXPECT_EQ(accounts::load_accounts(t_.app()).accounts.at(0).name, "Omega");

  // A store that cannot answer leaves the value unkept: its keys come back
  // with it.
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  t_.store().set_unavailable(true);
  // The load still succeeds and leaves the key empty. Had that record been kept, the unchanged
  // file would go on giving an empty key after the store came back.
  EXPECT_EQ(load_settings(t_.app()).deepl_api_key, "");
  t_.store().set_unavailable(false);
  EXPECT_EQ(load_settings(t_.app()).deepl_api_key, "dk-store");
}

}  // namespace
}  // namespace vb::settings
