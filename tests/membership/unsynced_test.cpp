// Sign-out against the loopback cloud API: unpushed quick phrases go up
// first; what the cloud does not take is kept for that cloud account and
// comes back at its next sign-in (and only then); account pages are asked
// to push their to-dos and waited for, within a bound.

#include "membership/unsynced.h"

#include <future>
#include <thread>

#include "cloud_fixture.h"
#include "fakes/command_call.h"
#include "lib/states.h"
#include "settings/settings_file.h"
#include "windows/account_views.h"

namespace vb::membership {
namespace {

using json = nlohmann::json;
using testing::CloudTest;
using testing::FakeCloudApi;
using testing::make_account;

json phrase(const std::string& id, const std::string& text, std::uint64_t at) {
  return {{"id", id}, {"order", 0}, {"text", text}, {"updatedAt", at}};
}

class UnsyncedTest : public CloudTest {
 protected:
  UnsyncedTest() { write_accounts({make_account("a")}); }

  void sign_in_as(const std::string& email) {
    api_.add_account(email, "pw");
    auto r = call("membership_login", {{"email", email}, {"password", "pw"}, {"apiBase", nullptr}}, "login");
    ASSERT_TRUE(r) << r.error().message;
    settle_window_steps();
  }
  void sign_out() {
    auto r = call("membership_logout");
    ASSERT_TRUE(r) << r.error().message;
    settle_window_steps();
  }
  void store_phrases(const json& list, const std::vector<std::string>& dirty) {
    ASSERT_TRUE(settings::update_settings(app(), [&](settings::Settings& s) -> Status {
      s.quick_phrases_json = list.dump();
      s.quick_phrases_sync_meta_json = json{{"dirtyIds", dirty}, {"lastSyncAt", 0}}.dump();
      return {};
    }));
  }
  json stored_phrases() { return json::parse(settings::load_settings(app()).quick_phrases_json); }
  json stored_dirty() { return json::parse(settings::load_settings(app()).quick_phrases_sync_meta_json)["dirtyIds"]; }
  bool kept_file() { return std::filesystem::exists(app_.data_dir() / kUnsyncedPhrasesFile); }
};

TEST_F(UnsyncedTest, SignOutPushesUnsyncedPhrasesOrKeepsThemForTheSameCloudAccountOnly) {
  const std::string ann = "ann@example.test";
  sign_in_as(ann);
  // Pushed at sign-out: the cloud has it and nothing is kept.
  store_phrases(json::array({phrase("p1", "pushed at sign-out", 10), phrase("p0", "synced", 5)}), {"p1"});
  sign_out();
  ASSERT_EQ(api_.items(ann, "common_phrases").size(), 1u);
  EXPECT_EQ(api_.items(ann, "common_phrases")[0]["id"], "p1");
  EXPECT_EQ(stored_phrases(), json::array());
  EXPECT_FALSE(kept_file());

  // The phrase endpoint fails: the phrase is kept, not lost; the sign-out
  // still ends the session.
  sign_in_as(ann);
  store_phrases(json::array({phrase("p2", "made offline", 20)}), {"p2"});
  api_.script("POST", "/api/user/common_phrases", FakeCloudApi::Reply::json(502, {{"message", "down"}}));
  sign_out();
  EXPECT_FALSE(has_cloud_session(app()));
  EXPECT_EQ(api_.items(ann, "common_phrases").size(), 1u);
  EXPECT_EQ(stored_phrases(), json::array());
  EXPECT_TRUE(kept_file());

  // Another cloud account signs in: the phrase stays kept, out of its list.
  sign_in_as("bob@example.test");
  EXPECT_EQ(stored_phrases(), json::array());
  sign_out();
  EXPECT_TRUE(api_.items("bob@example.test", "common_phrases").empty());
  EXPECT_TRUE(kept_file());

  // Its own account signs in: back in the list, still to be pushed; the
  // cloud, up again, takes it at the next push.
  sign_in_as(ann);
  ASSERT_EQ(stored_phrases().size(), 1u);
  EXPECT_EQ(stored_phrases()[0]["text"], "made offline");
  EXPECT_EQ(stored_dirty(), json::array({"p2"}));
  EXPECT_FALSE(kept_file());
  const auto scripts = host().scripts("wa-a");
  EXPECT_TRUE(std::any_of(scripts.begin(), scripts.end(), [](const std::string& s) {
    return s.find("made offline") != std::string::npos;
  })) << "the pages are handed the list back";
  sign_out();
  EXPECT_EQ(api_.items(ann, "common_phrases").size(), 2u);
  EXPECT_FALSE(kept_file());
}

// A loaded account page is asked to push before the session ends, and the
// sign-out waits for its answer; a page that never answers holds it up for
// the bound only.
TEST_F(UnsyncedTest, SignOutWaitsForTheLoadedPagesWithinABound) {
  sign_in_as("ann@example.test");
  app().states().try_get<Guarded<LoadedWindows>>()->set(LoadedWindows{{"wa-a"}});
  const auto flush_scripts = [&] {
    std::vector<std::string> out;
    for (const auto& s : host().scripts("wa-a"))
      if (s.find("__ombrelinBeforeSignOut") != std::string::npos) out.push_back(s);
    return out;
  };

  // The page answers: the session was still live while it pushed.
  bool live_at_answer = false;
  auto first = std::async(std::launch::async, [&] { return call("membership_logout"); });
  ASSERT_TRUE(pump_until([&] { return !flush_scripts().empty(); }));
  const auto round = flush_scripts()[0].substr(flush_scripts()[0].find("var r=") + 6);
  live_at_answer = has_cloud_session(app());
  auto answered = vb::testing::call_command(app(), "sign_out_flushed", {{"round", std::stoull(round)}}, "wa-a");
  ASSERT_TRUE(answered) << answered.error().message;
  ASSERT_TRUE(pump_until([&] { return first.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(live_at_answer);
  EXPECT_FALSE(has_cloud_session(app()));
  settle_window_steps();

  // The page never answers: the sign-out goes on after the bound.
  sign_in_as("ann@example.test");
  const auto started = std::chrono::steady_clock::now();
  auto second = std::async(std::launch::async, [&] { return call("membership_logout"); });
  ASSERT_TRUE(pump_until([&] { return second.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; },
                         kFlushWait + std::chrono::seconds(5)));
  EXPECT_TRUE(second.get());
  EXPECT_GE(std::chrono::steady_clock::now() - started, kFlushWait);
  EXPECT_FALSE(has_cloud_session(app()));
  EXPECT_NE(app_.log_text().find("did not finish their sync before the sign-out"), std::string::npos);
  settle_window_steps();
}

}  // namespace
}  // namespace vb::membership
