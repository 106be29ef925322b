#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <map>
#include <stdexcept>
#include <thread>

#include "commands/command.h"
#include "core/log.h"
#include "fakes/fake_clock.h"
#include "fakes/temp_env.h"
#include "fakes/test_app.h"
#include "lib/app.h"

namespace vb::commands {
namespace {

using json = nlohmann::json;
using vb::testing::read_file;

struct CountArgs {
  std::uint32_t count = 0;
  static constexpr auto json_fields = std::make_tuple(json_read::field("count", &CountArgs::count));
};

struct PhraseArgs {
  std::string phrases_json;
  std::optional<std::string> sync_meta_json;
  static constexpr auto json_fields =
      std::make_tuple(json_read::field("phrasesJson", &PhraseArgs::phrases_json),
                      json_read::field("syncMetaJson", &PhraseArgs::sync_meta_json));
};

struct Endpoint {
  std::string host;
  std::uint16_t port = 0;
  static constexpr auto json_fields = std::make_tuple(json_read::field("host", &Endpoint::host),
                                                      json_read::field("port", &Endpoint::port));
};
struct ProxyArgs {
  std::optional<Endpoint> proxy;
  static constexpr auto json_fields = std::make_tuple(json_read::field("proxy", &ProxyArgs::proxy));
};

TEST(ReadArgs, MissingAndIllTypedArgumentsGiveTheirTexts) {
  struct Case {
    json args;
    std::string error;
  };
  const Case cases[] = {
      {{{"Count", 3}}, "command set_unread_count missing required key count"},
      {json::object(), "command set_unread_count missing required key count"},
      {{{"count", -1}},
       "invalid args `count` for command `set_unread_count`: invalid value: integer `-1`, expected u32"},
      {{{"count", 2.5}},
       "invalid args `count` for command `set_unread_count`: invalid type: floating point `2.5`, expected u32"},
      {{{"count", nullptr}},
       "invalid args `count` for command `set_unread_count`: invalid type: null, expected u32"},
      {{{"count", "3"}},
       "invalid args `count` for command `set_unread_count`: invalid type: string \"3\", expected u32"},
      {{{"count", 4294967296}},
       "invalid args `count` for command `set_unread_count`: invalid value: integer `4294967296`, expected u32"},
  };
  for (const auto& c : cases) {
    auto r = read_args<CountArgs>("set_unread_count", c.args);
    ASSERT_FALSE(r) << c.args;
    EXPECT_EQ(r.error(), c.error) << c.args;
  }
  auto ok = read_args<CountArgs>("set_unread_count", {{"count", 4294967295u}, {"extra", true}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->count, 4294967295u);
}

TEST(ReadArgs, OptionalArgumentsTreatNullAsAbsentAndRecordsNameTheirMissingField) {
  auto absent = read_args<PhraseArgs>("save_quick_phrases", {{"phrasesJson", "[]"}});
  auto null = read_args<PhraseArgs>("save_quick_phrases", {{"phrasesJson", "[]"}, {"syncMetaJson", nullptr}});
  ASSERT_TRUE(absent && null);
  EXPECT_EQ(absent->sync_meta_json, std::nullopt);
  EXPECT_EQ(null->sync_meta_json, std::nullopt);

  auto bad = read_args<ProxyArgs>("set_account_proxy", {{"proxy", {{"host", "h"}}}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid args `proxy` for command `set_account_proxy`: missing field `port`");
}

class DispatcherTest : public ::testing::Test {
 protected:

  // Dispatches |command| from |caller| and answers what the page would see,
  // or nullopt when the dispatcher declined the name.
  std::optional<Result<json>> call(const std::string& command, json args,
                                   platform::Caller caller = {"shell", "wa-a", "https://x/"}) {
    std::optional<Result<json>> answer;
    platform::Responder resp([&](Result<json> r) { answer = std::move(r); });
    platform::InvokeRequest req{command, std::move(args), std::move(caller)};
    if (!invoke_handler(t_.app(), req, resp)) {
      EXPECT_FALSE(resp.answered());
      return std::nullopt;
    }
    return answer;
  }

  // Dispatches |command| from |caller| and waits for its answer, which a
  // task command gives on a worker; fails the test when none comes within
  // a minute.
  Result<json> answer_of(const std::string& command, json args, const std::string& caller) {
    auto answer = std::make_shared<std::promise<Result<json>>>();
    auto answered = answer->get_future();
    platform::Responder resp([answer](Result<json> r) { answer->set_value(std::move(r)); });
    platform::InvokeRequest req{command, std::move(args), {"shell", caller, "https://x/"}};
    if (!invoke_handler(t_.app(), req, resp)) return fail(Errc::not_found, "no command " + command);
    if (answered.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
      ADD_FAILURE() << command << " from " << caller << " was not answered within a minute";
      return fail(Errc::internal, "no answer");
    }
    return answered.get();
  }

  // The messages of the log's lines, without their times.
  static std::vector<std::string> logged() {
    std::istringstream in(read_file(*log::log_file_path()));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find("] ") + 2));
    return out;
  }

  vb::testing::TestApp t_;
};

TEST_F(DispatcherTest, NamesMatchExactly) {
  for (const char* name : {"DLOG", "dlog ", " dlog", "Dlog", "d-log", "dlo", "dlogx", ""})
    EXPECT_FALSE(call(name, {{"msg", "x"}}).has_value()) << name;
  EXPECT_TRUE(call("dlog", {{"msg", "x"}}).has_value());
}

// A page must not be able to write a log line of its own: every control
// character and backslash of the message is escaped, so each message stays
// one line and none reads like another (a literal backslash-n is not a line
// feed).
TEST_F(DispatcherTest, DlogMessagesCannotForgeLogLines) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\n[1700000000] forged", "js: a\\n[1700000000] forged"},
      {"cr\rlf\r\n", "js: cr\\rlf\\r\\n"},
      {"tab\there", "js: tab\\there"},
      {std::string("nul\0bel\x07" "esc\x1b[2Jdel\x7f", 19), "js: nul\\x00bel\\x07esc\\x1b[2Jdel\\x7f"},
      {"nel\xc2\x85" "c1\xc2\x9b", "js: nel\\u0085c1\\u009b"},
      {"ls\xe2\x80\xa8ps\xe2\x80\xa9", "js: ls\\u2028ps\\u2029"},
      {"a\\n[1765800000] forged line", "js: a\\\\n[1765800000] forged line"},
      {"kept: \xc3\xa9 \xe2\x80\xa6", "js: kept: \xc3\xa9 \xe2\x80\xa6"},
  };
  for (const auto& c : cases) ASSERT_EQ(call("dlog", {{"msg", c.first}}), Result<json>(nullptr)) << c.first;

  std::istringstream in(read_file(*log::log_file_path()));
  std::string line;
  std::vector<std::string> messages;
  while (std::getline(in, line)) {
    ASSERT_EQ(line.front(), '[') << line;
    messages.push_back(line.substr(line.find("] ") + 2));
  }
  ASSERT_EQ(messages.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(messages[i], cases[i].second);
}

TEST_F(DispatcherTest, DlogKeepsThe300FirstCharactersAndSaysTheLength) {
  const std::string ascii(500, 'a');
  std::string wide;
  for (int i = 0; i < 300; ++i) wide += "\xe6\x97\xa5";  // 日, three bytes each
  ASSERT_EQ(call("dlog", {{"msg", ascii}}), Result<json>(nullptr));
  ASSERT_EQ(call("dlog", {{"msg", wide + "tail"}}), Result<json>(nullptr));
  ASSERT_EQ(call("dlog", {{"msg", ""}}), Result<json>(nullptr));
  auto missing = call("dlog", json::object());
  ASSERT_TRUE(missing && !*missing);
  EXPECT_EQ(missing->error().message, "command dlog missing required key msg");

  std::istringstream in(read_file(*log::log_file_path()));
  std::string line;
  std::vector<std::string> messages;
  while (std::getline(in, line)) messages.push_back(line.substr(line.find("] ") + 2));
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], "js: " + std::string(300, 'a') + "\u2026 (500 characters)");
  EXPECT_EQ(messages[1], "js: " + wide + "\u2026 (304 characters)");
  EXPECT_EQ(messages[2], "js: ");
}

// Each view may log 50 lines a second; the rest are dropped, and once the
// second is over one line says how many, so a page cannot flood the log.
TEST_F(DispatcherTest, DlogWritesFiftyLinesASecondPerViewAndCountsTheRest) {
  auto clock = testing::FakeWindowClock::install(t_.app());
  const platform::Caller a{"shell", "wa-a", "https://x/"};
  const platform::Caller b{"shell", "wa-b", "https://x/"};
  auto messages = [] {
    std::istringstream in(read_file(*log::log_file_path()));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find("] ") + 2));
    return out;
  };
  for (int i = 0; i < 60; ++i) ASSERT_EQ(call("dlog", {{"msg", "a" + std::to_string(i)}}, a), Result<json>(nullptr));
  clock->advance(std::chrono::milliseconds(500));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(call("dlog", {{"msg", "b" + std::to_string(i)}}, b), Result<json>(nullptr));
  auto logged = messages();
  ASSERT_EQ(logged.size(), 53u);
  EXPECT_EQ(logged[49], "js: a49");
  EXPECT_EQ(logged[50], "js: b0");

  clock->advance(std::chrono::milliseconds(499));
  EXPECT_EQ(messages().size(), 53u);
  clock->advance(std::chrono::milliseconds(1));
  logged = messages();
  ASSERT_EQ(logged.size(), 54u);
  EXPECT_EQ(logged.back(), "log: 10 lines from wa-a dropped (more than 50 a second)");
  ASSERT_EQ(call("dlog", {{"msg", "a again"}}, a), Result<json>(nullptr));
  EXPECT_EQ(messages().back(), "js: a again");
  EXPECT_EQ(messages().size(), 55u);
}

// Text a page sends is cut where it is logged, whichever command logs it:
// a 1 MiB engine name, language, message or notification gives a line of a
// few hundred bytes that says how long the text was; a request id longer
// than any the program makes is not logged at all.
TEST_F(DispatcherTest, PageTextIsCutInEveryLineItReaches) {
  const std::string huge(1 << 20, 'x');
  const std::string cut = std::string(300, 'x') + "\u2026 (1048576 characters)";
  struct Case {
    std::string caller, command;
    json args;
    std::string line;  // a line the call writes
  };
  const Case cases[] = {
      {"wa-a", "translate_text", {{"text", ""}, {"targetLang", "de"}, {"engine", huge}},
       "translate: request chars=0 lang=de eng=" + cut},
      {"wa-b", "translate_text", {{"text", ""}, {"targetLang", huge}, {"engine", "bing"}},
       "translate: request chars=0 lang=" + cut + " eng=bing"},
      {"wa-c", "dlog", {{"msg", huge}}, "js: " + cut},
      {"wa-d", "notify", {{"title", huge}, {"body", huge}}, "commands::notify invoked"},
      {"wa-e", "contacts_backup_reply", {{"reqId", huge}, {"ok", false}},
       "contacts_backup: dropped reply req=(too long) from wa-e: not a request waiting for it"},
  };
  for (const auto& c : cases) static_cast<void>(answer_of(c.command, c.args, c.caller));
  const auto lines = logged();
  for (const auto& c : cases)
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << c.command << " from " << c.caller;
  for (const auto& line : lines) EXPECT_LE(line.size(), 512u) << line.substr(0, 80);
}

// A page calling translate_text in a loop with a 1 MiB engine name: its
// lines count against its own 50 a second, as dlog's do, so the flood
// leaves the log small and an earlier line in it; the page's next dlog in
// that second is dropped too, another page's is not, and once the second
// is over one line counts what was dropped.
TEST_F(DispatcherTest, AFloodOfCallsCountsAgainstItsPagesLinesAndKeepsEarlierOnes) {
  auto clock = testing::FakeWindowClock::install(t_.app());
  log::write_log_line("an earlier line");
  const json flood = {{"text", ""}, {"targetLang", "de"}, {"engine", std::string(1 << 20, 'x')}};
  for (int i = 0; i < 60; ++i) ASSERT_EQ(answer_of("translate_text", flood, "wa-a"), Result<json>("")) << i;
  ASSERT_EQ(answer_of("dlog", {{"msg", "a after the flood"}}, "wa-a"), Result<json>(nullptr));
  ASSERT_EQ(answer_of("dlog", {{"msg", "b beside the flood"}}, "wa-b"), Result<json>(nullptr));

  auto lines = logged();
  EXPECT_EQ(lines.front(), "an earlier line");
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with("translate: request"); }),
            50);
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "js: a after the flood"), lines.end());
  EXPECT_EQ(lines.back(), "js: b beside the flood");
  EXPECT_LT(std::filesystem::file_size(*log::log_file_path()), 64u * 1024u);

  clock->advance(std::chrono::seconds(1));
  lines = logged();
  EXPECT_EQ(lines.back(), "log: 11 lines from wa-a dropped (more than 50 a second)");
  EXPECT_FALSE(std::filesystem::exists(log::previous_log_file(*log::log_file_path())));
}

// Pages keep 32 task commands each in flight, held until the end of the
// test, and start one after another: beside one, two and three of them,
// another account's call and the settings window's still run and are
// answered, because a caller with nothing running always gets a worker (no
// timing: the held jobs wait on a gate).
TEST_F(DispatcherTest, PagesHoldingManyTasksDoNotHoldUpOtherCallers) {
  std::promise<void> release;
  auto gate = release.get_future().share();
  // Opened however the test ends, so that the runtime can join its workers.
  std::shared_ptr<void> opener(nullptr, [&release](void*) { release.set_value(); });
  const auto held = task_command<NoArgs>("held", "held join failed: ", rules::any, [gate](Call&, NoArgs&) {
    return TaskStep::run([gate]() -> Result<Reply> {
      gate.wait();
      return Reply("held");
    });
  });
  const auto quick = task_command<NoArgs>("quick", "quick join failed: ", rules::any, [](Call& call, NoArgs&) {
    return TaskStep::now(Reply(call.caller.webview_label));
  });
  auto held_answers = std::make_shared<std::atomic<int>>(0);
  for (int busy = 1; busy <= 3; ++busy) {
    SCOPED_TRACE(std::to_string(busy) + " busy pages");
    const std::string page = "wa-flood-" + std::to_string(busy);
    for (int i = 0; i < 32; ++i)
      held.run(t_.app(), platform::InvokeRequest{"held", json::object(), {"shell", page, "https://x/"}},
               platform::Responder([held_answers](Result<Reply> r) {
                 if (r == Result<Reply>(Reply("held"))) ++*held_answers;
               }));
    for (const std::string& caller : {"wa-other-" + std::to_string(busy), std::string("settings")}) {
      auto answer = std::make_shared<std::promise<Result<Reply>>>();
      auto answered = answer->get_future();
      quick.run(t_.app(), platform::InvokeRequest{"quick", json::object(), {"shell", caller, "https://x/"}},
                platform::Responder([answer](Result<Reply> r) { answer->set_value(std::move(r)); }));
      ASSERT_EQ(answered.wait_for(std::chrono::minutes(1)), std::future_status::ready)
          << "the call of " << caller << " waited behind the busy pages' held calls";
      EXPECT_EQ(answered.get(), Result<Reply>(Reply(caller)));
    }
  }
  EXPECT_EQ(held_answers->load(), 0);
}

// The texts the page reads when a task's job did not complete: each task
// command's own prefix, then what went wrong.
TEST_F(DispatcherTest, TaskCommandsDeclareTheirJoinFailureTexts) {
  const std::map<std::string, std::string> expected = {
      {"add_account", "add_account join failed: "},
      {"ai_explain_meaning", "ai_explain join failed: "},
      {"ai_proxy", "ai_proxy join failed: "},
      {"ai_suggest_reply", "ai_suggest join failed: "},
      {"check_for_update", "update check join failed: "},
      {"check_proxy", "check_proxy join failed: "},
      {"close_account", "close_account join failed: "},
      {"common_phrases_pull", "phrases_pull join failed: "},
      {"common_phrases_push", "phrases_push join failed: "},
      {"contacts_backup_call", "contacts_backup task failed: "},
      {"contacts_backup_reply", "contacts_backup_reply join failed: "},
      {"detect_language", "language identification join failed: "},
      {"fetch_fx_rates", "fx join failed: "},
      {"fetch_inline_button_config", "inline_button join failed: "},
      {"followup_todos_pull", "followup_pull join failed: "},
      {"followup_todos_push", "followup_push join failed: "},
      {"membership_login", "login task failed: "},
      {"membership_logout", "logout task failed: "},
      {"membership_register", "register task failed: "},
      {"membership_status", "status task failed: "},
      {"open_account", "open_account join failed: "},
      {"probe_engine_latency", "latency probe join failed: "},
      {"quality_translate_test", "quality test join failed: "},
      {"set_account_proxy", "set_account_proxy join failed: "},
      {"switch_account", "switch_account join failed: "},
      {"translate_text", "translate join failed: "},
      {"update_download_and_install", "update install join failed: "},
  };
  std::map<std::string, std::string> declared;
  const auto& table = t_.app().command_table();
  for (const auto& name : table.names())
    if (const auto* entry = table.find(name); entry->kind == Kind::task) declared[name] = entry->join_failure_prefix;
  EXPECT_EQ(declared, expected);

  // A job that throws answers with the prefix and what it threw.
  const auto entry = task_command<CountArgs>("count_up", "count join failed: ", rules::any, [](Call&, CountArgs&) {
    return TaskStep::run([]() -> Result<Reply> { throw std::runtime_error("the engine broke"); });
  });
  auto answer = std::make_shared<std::promise<Result<Reply>>>();
  auto answered = answer->get_future();
  entry.run(t_.app(), platform::InvokeRequest{"count_up", {{"count", 1}}, {}},
            platform::Responder([answer](Result<Reply> r) { answer->set_value(std::move(r)); }));
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto r = answered.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "count join failed: " + describe_exception(std::make_exception_ptr(std::runtime_error("the engine broke"))));
}

// A task command's first step and its job run on one worker, off the
// dispatcher's thread: a request is handed over once.
TEST_F(DispatcherTest, ATaskPreparesAndRunsItsJobOnOneWorker) {
  auto prepared_on = std::make_shared<std::thread::id>();
  const auto entry = task_command<CountArgs>("count_up", "count join failed: ", rules::any,
                                             [prepared_on](Call&, CountArgs& a) {
                                               *prepared_on = std::this_thread::get_id();
                                               return TaskStep::run([prepared_on, n = a.count]() -> Result<Reply> {
                                                 if (std::this_thread::get_id() != *prepared_on)
                                                   return fail(Errc::internal, "the job changed threads");
                                                 return Reply(n + 1);
                                               });
                                             });
  auto answer = std::make_shared<std::promise<Result<Reply>>>();
  auto answered = answer->get_future();
  entry.run(t_.app(), platform::InvokeRequest{"count_up", {{"count", 1}}, {}},
            platform::Responder([answer](Result<Reply> r) { answer->set_value(std::move(r)); }));
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(answered.get(), Result<Reply>(Reply(2)));
  EXPECT_NE(*prepared_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace vb::commands
