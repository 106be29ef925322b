#include "lib/load_problems.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "accounts/accounts_file.h"
#include "fakes/command_call.h"
#include "fakes/test_app.h"
#include "settings/settings_file.h"

namespace vb {
namespace {

using json = nlohmann::json;
using vb::testing::TestApp;

class FileNoticesTest : public ::testing::Test {
 protected:
  Result<json> call(const std::string& command, json args, const std::string& label) {
    auto r = vb::testing::call_command(t_.app(), command, std::move(args), label);
    if (!r) return fail(r.error());
    return json(*r);
  }
  json notices(const std::string& label = "settings") {
    auto r = call("file_notices", json::object(), label);
    EXPECT_TRUE(r) << label << ": " << (r ? "" : r.error().message);
    return r ? *r : json();
  }
  // The start-up's reads and its rewrite of the records, the defaults
  // included, that would replace a damaged file not set aside.
  void start() {
    ASSERT_TRUE(settings::save_settings(t_.app(), settings::load_settings(t_.app())));
    ASSERT_TRUE(accounts::save_accounts(t_.app(), accounts::load_accounts(t_.app())));
  }

  TestApp t_;
};

// Files set aside at a load are told to every window that shows the notice,
// with the full path of their unchanged copy, why and what was kept; the
// notice outlives the start-up rewrite and any number of looks, and only a
// dismissal ends it. A file set aside later is a notice of its own.
TEST_F(FileNoticesTest, ASetAsideFileIsToldUntilDismissedAndALaterOneAgain) {
  EXPECT_EQ(notices(), json::array());
  t_.write_data_file("settings.json", "{\"theme\": \"dark\", \"ui_lang\": ");  // cut short
  t_.write_data_file("accounts.json", R"({"accounts": 7})");
  start();

  const json got = notices();
  ASSERT_EQ(got.size(), 2u) << got.dump(2);
  const auto copy_of = [&](const std::string& name) {
    for (const auto& e : std::filesystem::directory_iterator(t_.data_dir()))
      if (e.path().filename().string().starts_with(name + ".rejected-")) return e.path().string();
    return std::string();
  };
  const json settings = {{"id", copy_of("settings.json")},
                         {"file", "settings.json"},
                         {"copy", copy_of("settings.json")},
                         {"copy_error", ""},
                         {"reason", "cut_short"},
                         {"detail", "the text ends before its JSON value is complete"},
                         {"kept", "settings"}};
  const json accounts = {{"id", copy_of("accounts.json")},
                         {"file", "accounts.json"},
                         {"copy", copy_of("accounts.json")},
                         {"copy_error", ""},
                         {"reason", "bad_value"},
                         {"detail", "a value of the wrong type or out of range"},
                         {"kept", "accounts"}};
  EXPECT_EQ(got, json::array({settings, accounts}));
  EXPECT_TRUE(std::filesystem::path(settings["copy"].get<std::string>()).is_absolute());
  EXPECT_EQ(t_.rejected_copies("settings.json"), std::vector<std::string>{"{\"theme\": \"dark\", \"ui_lang\": "});
  for (const char* label : {"tabs", "login", "lock", "settings"}) EXPECT_EQ(notices(label), got) << label;

  // Refused to every page but those windows, whatever the arguments.
  for (const char* label : {"wa-default", "wa-content", "wa-call-1", "update", "shell"}) {
    for (const auto& [command, args] : {std::pair{"file_notices", json::object()},
                                       std::pair{"dismiss_file_notices", json{{"ids", {settings["id"]}}}}}) {
      const auto refused = call(command, args, label);
      ASSERT_FALSE(refused) << label << " " << command;
      EXPECT_EQ(refused.error().message, "forbidden") << label << " " << command;
    }
  }
  EXPECT_FALSE(call("dismiss_file_notices", {{"ids", "all"}}, "settings"));

  // Dismissed in one window: the other open ones are told to look again.
  for (const char* label : {"tabs", "lock", "settings"}) t_.host().webviews[label] = {};
  t_.host().clear_scripts();
  ASSERT_TRUE(call("dismiss_file_notices", {{"ids", {settings["id"], "/no/such/copy"}}}, "tabs"));
  EXPECT_EQ(notices(), json::array({accounts}));
  EXPECT_TRUE(t_.host().scripts("tabs").empty()) << "the window that dismissed knows";
  for (const char* label : {"lock", "settings"})
    EXPECT_NE(t_.host().scripts(label).at(0).find("__ombrelinRefreshFileNotices"), std::string::npos) << label;

  // Damaged again: a new copy, a new notice; the dismissed one stays gone.
  t_.write_data_file("settings.json", "{");
  start();
  const json after = notices();
  ASSERT_EQ(after.size(), 2u) << after.dump(2);
  EXPECT_EQ(after[0], accounts);
  EXPECT_EQ(after[1]["file"], "settings.json");
  EXPECT_NE(after[1]["id"], settings["id"]);
  EXPECT_TRUE(std::filesystem::exists(after[1]["copy"].get<std::string>()));
  // What a restart reads: the file on disk.
  EXPECT_TRUE(std::filesystem::exists(t_.data_dir() / kFileNoticesFile));
  ASSERT_TRUE(call("dismiss_file_notices", {{"ids", {accounts["id"], after[1]["id"]}}}, "login"));
  EXPECT_EQ(notices(), json::array());
  EXPECT_FALSE(std::filesystem::exists(t_.data_dir() / kFileNoticesFile));
}

// The notice says only what is known of the file: a file of random bytes
// is not JSON, not "cut short"; an empty one is empty; a refused but
// possibly valid text is told in the reader's words.
TEST_F(FileNoticesTest, TheReasonIsWhatTheReaderFound) {
  std::string random(4096, '\0');
  std::uint32_t x = 2463534242u;  // a fixed xorshift sequence: the same bytes every run
  for (auto& c : random) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xff);
  }
  struct Case {
    const char* what;
    std::string text;
    std::string reason;
    std::string detail;
  };
  const Case cases[] = {
      {"random bytes", random, "not_json", "the text is not one valid JSON value"},
      {"two values", "{}\n{}", "not_json", "the text is not one valid JSON value"},
      {"byte-order mark", "\xEF\xBB\xBF{}", "not_json", "the text starts with a byte-order mark"},
      {"cut inside a string", "{\"theme\": \"da", "cut_short", "the text ends before its JSON value is complete"},
      {"cut after a comma", "{\"theme\": \"dark\",\n  ", "cut_short",
       "the text ends before its JSON value is complete"},
      {"empty", "", "empty", "the text is empty"},
      {"blank", " \n", "empty", "the text is empty"},
      {"nested too deep", std::string(300, '['), "unreadable", "the JSON is nested deeper than 256 levels"},
      {"wrong type of a value read whole", R"({"proxy_mode": 7})", "bad_value",
       "a value of the wrong type or out of range"},
      {"wrong type of a single value", R"({"ui_lang": 7})", "values_left_out", "ui_lang"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    t_.write_data_file("settings.json", c.text);
    (void)settings::load_settings(t_.app());
    const json got = notices();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().value("reason", ""), c.reason);
    EXPECT_EQ(got.back().value("detail", ""), c.detail);
    ASSERT_TRUE(call("dismiss_file_notices", {{"ids", {got.back()["id"]}}}, "settings"));
  }
}

// What the notice tells is kept as given: a path with markup, control
// characters or bytes that are not UTF-8 (the data folder comes from the
// environment), a file that could not be moved aside, a damaged notices file.
TEST_F(FileNoticesTest, OddPathsAndAFailedSetAsideAreKeptAsTheyCame) {
  json_file::Rejection moved;
  moved.why = Error{Errc::invalid, "duplicate field `enabled`"};
  moved.copy = std::filesystem::path("/home/<b>x</b>\n\x1b[2J\xff/app-lock.json.rejected-1");
  remember_set_aside(t_.app(), DataFile::app_lock, moved, true);
  json_file::Rejection stuck;
  stuck.why = Error{Errc::io, "cannot read the file: Permission denied"};
  stuck.copy_error = "cannot rename /d/settings.json: Read-only file system";
  remember_set_aside(t_.app(), DataFile::settings, stuck);
  remember_set_aside(t_.app(), DataFile::app_lock, moved, true);  // the same copy once

  const json got = notices("lock");
  ASSERT_EQ(got.size(), 2u) << got.dump(2);
  EXPECT_EQ(got[0]["copy"], "/home/<b>x</b>\n\x1b[2J\xEF\xBF\xBD/app-lock.json.rejected-1");
  EXPECT_EQ(got[0]["kept"], "password");
  EXPECT_EQ(got[0]["reason"], "bad_value");
  EXPECT_EQ(got[1]["copy"], "");
  EXPECT_EQ(got[1]["copy_error"], "cannot rename /d/settings.json: Read-only file system");
  EXPECT_EQ(got[1]["reason"], "unreadable");
  EXPECT_TRUE(got[1]["id"].get<std::string>().starts_with("settings.json ")) << got[1];

  t_.write_data_file(kFileNoticesFile, "{\"notices\": [");
  EXPECT_EQ(notices(), json::array());
  EXPECT_EQ(t_.rejected_copies(kFileNoticesFile), std::vector<std::string>{"{\"notices\": ["});
}

}  // namespace
}  // namespace vb
