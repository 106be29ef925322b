#include "contacts/backup_channel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <set>

#include "windows/account_views.h"
#include "windows/account_fixture.h"

namespace vb::contacts {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using windows::testing::AccountCommandTest;
using windows::testing::make_account;

class BackupChannelTest : public AccountCommandTest {
 protected:
  BackupChannelTest() {
    app().states().manage_new<PendingBackupState>();
    host().webviews["wa-a"] = {};
    host().webviews["wa-b"] = {};
    app().hooks().emit_event = [this](const std::string& event, const json& payload) {
      broadcast_.emplace_back(event, payload);
    };
    app().hooks().emit_event_to = [this](const std::string& event, const json& payload, const std::string& to) {
      targeted_.push_back({event, payload, to});
    };
  }

  // The request id of the |n|th request evaluated in |label|.
  std::string request_id(const std::string& label, std::size_t n = 0) {
    const auto scripts = host().scripts(label);
    if (scripts.size() <= n) return {};
    std::smatch m;
    static const std::regex id(R"re(reqId="(cb_[0-9]+_[0-9]+)")re");
    return std::regex_search(scripts[n], m, id) ? m[1].str() : std::string();
  }

  // Waits (pumping the main thread) until |label| has |count| requests.
  bool requests_sent(const std::string& label, std::size_t count) {
    return pump_until([&] { return host().scripts(label).size() >= count; });
  }

  Result<platform::Reply> answer(const std::string& label, const std::string& req_id, json data) {
    return call("contacts_backup_reply", {{"reqId", req_id}, {"ok", true}, {"data", std::move(data)}}, label);
  }

  Result<platform::Reply> wait(std::future<Result<platform::Reply>>& f) {
    if (!pump_until([&] { return f.wait_for(0s) == std::future_status::ready; })) return fail(Errc::timeout, "no answer");
    return f.get();
  }

  bool nothing_pending() {
    return app().states().try_get<PendingBackupState>()->with([](PendingBackupRequests& p) {
      return p.waiting.empty();
    }).value_or(false);
  }

  struct Targeted {
    std::string event;
    json payload;
    std::string to;
  };
  std::vector<std::pair<std::string, json>> broadcast_;
  std::vector<Targeted> targeted_;
};

TEST(BackupChannelTimeouts, DependOnTheActionWithCase) {
  const std::vector<std::pair<std::string, std::chrono::milliseconds>> cases = {
      {"PING", 15s},          {"STOP_COLLECT", 15s},   {"PAGE_DATA_GET", 15s}, {"PAGE_DATA_SET", 15s},
      {"GET_META", 180s},     {"EXPORT_GROUP", 600s},  {"EXPORT_CHAT", 600s},  {"ping", 600s},
      // A part is answered from what the page holds: no page keeps an
      // export going by answering each part late.
      {"EXPORT_PART", 15s},
      {"GET_META ", 600s},    {"", 600s},
  };
  for (const auto& [action, expected] : cases) EXPECT_EQ(reply_timeout(action), expected) << action;
}

TEST(BackupChannelIds, NeverRepeatWithinOneMillisecond) {
  std::set<std::string> ids;
  for (int i = 0; i < 1000; ++i) ids.insert(next_request_id());
  EXPECT_EQ(ids.size(), 1000u);
  EXPECT_TRUE(std::regex_match(*ids.begin(), std::regex("cb_[0-9]+_[0-9]+")));
}

// Two calls for the same account and action at once each get their own
// answer; neither ends "cancelled".
TEST_F(BackupChannelTest, SimultaneousCallsKeepTheirOwnReplies) {
  auto first = start("contacts_backup_call", {{"accountId", "a"}, {"action", "PING"}}, "settings");
  auto second = start("contacts_backup_call", {{"accountId", " a "}, {"action", " PING "}}, "settings");
  ASSERT_TRUE(requests_sent("wa-a", 2));
  const auto id0 = request_id("wa-a", 0), id1 = request_id("wa-a", 1);
  ASSERT_FALSE(id0.empty());
  ASSERT_NE(id0, id1);
  // A missing payload reaches the page as an empty object; the action trimmed.
  EXPECT_THAT(host().scripts("wa-a")[1], ::testing::HasSubstr(R"(action="PING",payload={})"));

  // The two calls run as separate tasks: either may reach the page first.
  ASSERT_TRUE(answer("wa-a", id1, {{"id", id1}}));
  ASSERT_TRUE(answer("wa-a", id0, {{"id", id0}}));
  const auto r0 = wait(first), r1 = wait(second);
  ASSERT_TRUE(r0 && r1);
  for (const auto* r : {&*r0, &*r1}) {
    const std::string id = (*r)["reqId"].get<std::string>();
    EXPECT_TRUE(id == id0 || id == id1);
    EXPECT_EQ(r->dump(), R"({"reqId":")" + id + R"(","ok":true,"data":{"id":")" + id + R"("},"error":null})");
  }
  EXPECT_NE((*r0)["reqId"], (*r1)["reqId"]);
}

TEST_F(BackupChannelTest, RefusalsFailTheCallAndExchangeFailuresAnswerARecord) {
  EXPECT_EQ(error_of(call("contacts_backup_call", {{"accountId", "a"}, {"action", "PING"}}, "wa-a")), "forbidden");
  EXPECT_EQ(error_of(call("contacts_backup_call", {{"accountId", "a"}, {"action", "PING"}}, "shell")), "forbidden");
  EXPECT_EQ(error_of(call("contacts_backup_call", {{"accountId", " \u3000"}, {"action", "PING"}})), "bad_args");
  EXPECT_EQ(error_of(call("contacts_backup_call", {{"accountId", "a"}, {"action", "  "}})), "bad_args");
  EXPECT_THAT(error_of(call("contacts_backup_call", {{"accountId", "a"}})), ::testing::HasSubstr("action"));

  auto none = call("contacts_backup_call", {{"accountId", "zz"}, {"action", "PING"}});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->dump(), R"({"reqId":"","ok":false,"data":null,"error":"no_whatsapp_tab"})");

  host().eval_failures.insert("wa-b");
  auto gone = call("contacts_backup_call", {{"accountId", "b"}, {"action", "PING"}});
  ASSERT_TRUE(gone);
  EXPECT_THAT((*gone)["error"].get<std::string>(), ::testing::StartsWith("eval_failed:"));
  EXPECT_TRUE(nothing_pending());

  set_locked(true);
  EXPECT_EQ(error_of(call("contacts_backup_call", {{"accountId", "a"}, {"action", "PING"}})), "locked");
  EXPECT_EQ(error_of(call("list_open_account_tabs")), "locked");
}

// A page that does not answer in time: the call answers "timeout", the entry
// goes, and the late reply is dropped without an error.
TEST_F(BackupChannelTest, TimeoutThenLateReplyIsIgnored) {
  auto step = std::make_shared<commands::TaskStep>();
  std::thread worker([&] { *step = begin_backup_call(app(), {"a", "EXPORT_CHAT", std::nullopt}, 60ms); });
  ASSERT_TRUE(pump_until([&] { return host().scripts("wa-a").size() == 1; }));
  worker.join();
  ASSERT_FALSE(step->answer);
  const auto r = step->job();
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["error"], "timeout");
  EXPECT_TRUE(nothing_pending());
  auto late = answer("wa-a", request_id("wa-a"), json::object());
  ASSERT_TRUE(late);
  EXPECT_TRUE(late->is_null());
}

// Replies from another account's page, for unknown ids and a second reply
// are dropped; the right page's first reply is delivered.
TEST_F(BackupChannelTest, OnlyTheAskedPageAnswers) {
  auto pending = start("contacts_backup_call", {{"accountId", "a"}, {"action", "GET_META"}, {"payload", {{"x", 1}}}},
                       "settings");
  ASSERT_TRUE(requests_sent("wa-a", 1));
  const auto id = request_id("wa-a");
  EXPECT_THAT(host().scripts("wa-a")[0], ::testing::HasSubstr(R"(payload={"x":1})"));
  ASSERT_TRUE(answer("wa-b", id, "from b"));
  ASSERT_TRUE(answer("wa-a", "cb_1_999999", "unknown"));
  EXPECT_EQ(error_of(answer("settings", id, "from settings")), "forbidden");
  EXPECT_EQ(pending.wait_for(20ms), std::future_status::timeout);
  ASSERT_TRUE(answer("wa-a", id, "from a"));
  ASSERT_TRUE(answer("wa-a", id, "again"));
  const auto r = wait(pending);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["data"], "from a");
  EXPECT_EQ(error_of(call("contacts_backup_reply", {{"reqId", id}, {"ok", "yes"}}, "wa-a")).empty(), false);
}

// Progress of a waiting request, from the page it went to, goes to the
// settings window only, never to every page. Any other page's, an unknown
// or a finished request's progress is dropped, and logged once per id.
TEST_F(BackupChannelTest, ProgressComesOnlyFromTheAskedPageAndReachesOnlyTheSettingsWindow) {
  auto pending = start("contacts_backup_call", {{"accountId", "a"}, {"action", "EXPORT_CHAT"}}, "settings");
  ASSERT_TRUE(requests_sent("wa-a", 1));
  const auto id = request_id("wa-a");
  auto progress = [&](const std::string& req_id, const std::string& label, int current) {
    return call("contacts_backup_progress", {{"reqId", req_id}, {"current", current}, {"total", 9}}, label);
  };
  ASSERT_TRUE(progress(id, "wa-a", 3));
  ASSERT_TRUE(call("contacts_backup_progress",
                   {{"reqId", id}, {"current", 9}, {"total", 9}, {"message", "groups"}}, "wa-a"));
  for (int i = 0; i < 3; ++i) {
    const auto other = progress(id, "wa-b", 5);
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->is_null());
    ASSERT_TRUE(progress("cb_1_999999", "wa-a", 5));
    // Another page's reply does not end the request either.
    ASSERT_TRUE(answer("wa-b", id, "from b"));
  }
  EXPECT_TRUE(broadcast_.empty());
  ASSERT_EQ(targeted_.size(), 2u);
  EXPECT_EQ(targeted_[0].event, "contacts-backup-progress");
  EXPECT_EQ(targeted_[0].to, "settings");
  EXPECT_EQ(targeted_[0].payload, json({{"reqId", id}, {"current", 3}, {"total", 9}, {"message", ""}}));
  EXPECT_EQ(targeted_[1].payload["message"], "groups");

  ASSERT_TRUE(answer("wa-a", id, "rows"));
  ASSERT_TRUE(wait(pending));
  ASSERT_TRUE(progress(id, "wa-a", 9));
  EXPECT_EQ(targeted_.size(), 2u);

  const auto log = app_.log_text();
  auto count = [&](const std::string& needle) {
    std::size_t n = 0;
    for (auto at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("contacts_backup: dropped progress req=" + id + " from wa-b"), 1u) << log;
  EXPECT_EQ(count("contacts_backup: dropped progress req=cb_1_999999 from wa-a"), 1u) << log;

  EXPECT_EQ(error_of(call("contacts_backup_progress", {{"reqId", "x"}, {"current", 1}, {"total", 1}}, "settings")),
            "forbidden");
  EXPECT_THAT(error_of(call("contacts_backup_progress", {{"reqId", "x"}, {"current", -1}, {"total", 1}}, "wa-a")),
              ::testing::HasSubstr("current"));
  EXPECT_THAT(error_of(call("contacts_backup_progress", {{"reqId", "x"}, {"current", 1.5}, {"total", 1}}, "wa-a")),
              ::testing::HasSubstr("current"));
}

// The user's Cancel: every call waiting for the account's page ends at once
// with "cancelled" and its entry goes; the page's late answer is dropped;
// another account's call goes on.
TEST_F(BackupChannelTest, CancelEndsTheCallsWaitingForThatAccountAtOnce) {
  auto export_a = start("contacts_backup_call", {{"accountId", "a"}, {"action", "EXPORT_CHAT"}}, "settings");
  auto part_a = start("contacts_backup_call", {{"accountId", "a"}, {"action", "EXPORT_PART"}}, "settings");
  auto export_b = start("contacts_backup_call", {{"accountId", "b"}, {"action", "EXPORT_CHAT"}}, "settings");
  ASSERT_TRUE(requests_sent("wa-a", 2));
  ASSERT_TRUE(requests_sent("wa-b", 1));
  // Whatever fails below, the page's answers end every call before the
  // fixture goes (after a Cancel that worked, they are dropped).
  struct AtEnd {
    std::function<void()> run;
    ~AtEnd() { run(); }
  } answer_all{[this] {
    for (const std::string label : {"wa-a", "wa-b"})
      for (std::size_t n = 0; n < host().scripts(label).size(); ++n)
        static_cast<void>(answer(label, request_id(label, n), json::object()));
  }};

  EXPECT_EQ(error_of(call("contacts_backup_cancel", {{"accountId", "a"}}, "wa-a")), "forbidden");
  EXPECT_EQ(error_of(call("contacts_backup_cancel", {{"accountId", " "}})), "bad_args");
  auto cancelled = call("contacts_backup_cancel", {{"accountId", " a "}});
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, 2);
  for (auto* f : {&export_a, &part_a}) {
    const auto r = wait(*f);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["ok"], false);
    EXPECT_EQ((*r)["error"], "cancelled");
  }
  auto late = answer("wa-a", request_id("wa-a"), json::object());
  ASSERT_TRUE(late);
  EXPECT_TRUE(late->is_null());
  EXPECT_EQ(export_b.wait_for(20ms), std::future_status::timeout);
  EXPECT_EQ(call("contacts_backup_cancel", {{"accountId", "a"}}).value_or(json()), 0);
  ASSERT_TRUE(answer("wa-b", request_id("wa-b"), "rows"));
  const auto b = wait(export_b);
  ASSERT_TRUE(b);
  EXPECT_EQ((*b)["data"], "rows");
  EXPECT_TRUE(nothing_pending());
  // Cancel only lets go: it is not refused while locked.
  set_locked(true);
  EXPECT_EQ(call("contacts_backup_cancel", {{"accountId", "a"}}).value_or(json()), 0);
}

// A request id longer than any the program makes names no request: the
// page's message is dropped, and its id is not kept, however many come.
TEST_F(BackupChannelTest, OverLongRequestIdsAreDroppedWithoutBeingKept) {
  const std::string long_id = "cb_" + std::string(kMaxRequestIdBytes, '7');
  for (int i = 0; i < 3; ++i) {
    const std::string id = long_id + std::to_string(i);
    ASSERT_TRUE(answer("wa-a", id, "x"));
    ASSERT_TRUE(call("contacts_backup_progress", {{"reqId", id}, {"current", 1}, {"total", 1}}, "wa-a"));
  }
  const auto kept = app().states().try_get<PendingBackupState>()->with([](PendingBackupRequests& p) {
    std::size_t longest = 0;
    for (const auto& id : p.dropped_logged) longest = std::max(longest, id.size());
    return std::make_pair(p.dropped_logged.size(), longest);
  });
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->first, 1u);
  EXPECT_LE(kept->second, kMaxRequestIdBytes);
  // The longest id the program makes is still matched.
  EXPECT_LE(std::string("cb_18446744073709551615_18446744073709551615").size(), kMaxRequestIdBytes);
}

// Sorted by name, then id; the account the main window shows is marked, so
// that the panel offers it first.
TEST_F(BackupChannelTest, OpenAccountTabsSortByNameThenIdAndMarkTheActiveOne) {
  auto b = make_account("b", 0), a = make_account("a", 1), c = make_account("c", 2), d = make_account("d", 3);
  b.name = "Same";
  a.name = "Same";
  c.name = "Alpha";  // no web view
  d.name = "Sam";
  host().webviews["wa-d"] = {};
  write_accounts({b, a, c, d});
  set_active("wa-b");
  auto rows = call("list_open_account_tabs");
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->dump(),
            R"([{"active":false,"id":"d","name":"Sam"},{"active":false,"id":"a","name":"Same"},)"
            R"({"active":true,"id":"b","name":"Same"}])");
  set_active("wa-c");  // active, but not open: no row is marked
  EXPECT_EQ(call("list_open_account_tabs")->dump().find(R"("active":true)"), std::string::npos);
  EXPECT_EQ(error_of(call("list_open_account_tabs", json::object(), "wa-a")), "forbidden");
  host().webviews.clear();
  EXPECT_EQ(call("list_open_account_tabs")->dump(), "[]");
}

}  // namespace
}  // namespace vb::contacts
