/*
 * Calls the update commands by name, with JSON arguments and the label of the calling window, and
 * compares the reply or the error text. The fixture puts a fake clock and the dialog state into a
 * test app, so a test sets the time, a window or an offer, makes a call and reads the effect back
 * from the log, the settings or the fake host. Refused calls are checked twice: for their message
 * and for leaving the state as it was.
 */
#include "updates/update_commands.h"

#include <limits>

#include <gtest/gtest.h>
#include <fmt/format.h>

#include "fakes/command_call.h"
#include "fakes/fake_clock.h"
#include "fakes/test_app.h"
#include "lib/app.h"
#include "settings/settings_file.h"

namespace vb::updates {
namespace {

platform::WindowSpec update_window() {
  platform::WindowSpec w;
  w.label = "update";
  return w;
}

class UpdateCommandsTest : public ::testing::Test {
 protected:
  UpdateCommandsTest() {
    clock_ = testing::FakeWindowClock::install(app());
    app().states().manage_new<UpdateDialogState>();
  }
  App& app() { return t_.app(); }
  Result<platform::Reply> call(const std::string& name, nlohmann::json args, const std::string& label) {
    return testing::call_command(app(), name, std::move(args), label);
  }
  std::string error_of(const Result<platform::Reply>& r) { return r ? "(no error)" : r.error().message; }
  // Counts over the whole log so far, so the number grows through a test. The search resumes one
  // character past each match, which counts every occurrence once.
  std::size_t log_lines() {
    const auto text = t_.log_text();
    std::size_t n = 0;
    for (auto pos = text.find("[update] already on latest version"); pos != std::string::npos;
         pos = text.find("[update] already on latest version", pos + 1))
      ++n;
    return n;
  }
  // Loads the settings anew at each call, so the tests compare what a command saved.
  std::map<std::string, std::uint64_t> snoozes() { return settings::load_settings(app()).update_snooze; }

  testing::TestApp t_;
  std::shared_ptr<testing::FakeWindowClock> clock_;
};

TEST_F(UpdateCommandsTest, TheCheckAlwaysAnswersUnsupportedPlatform) {
  const char* kAnswer = R"({"update":null,"upToDate":true,"error":"unsupported_platform"})";
  struct Case {
    nlohmann::json args;
    const char* label;
    const char* answer_or_error;
    // A running total: a case that should log nothing repeats the number of the case before it.
    std::size_t log_lines_after;
  };
  // Null flags act like absent ones: both `{}` and the two nulls add a log line, while quiet set
  // to true or manual set to false adds none. The refused calls add none either.
  const std::vector<Case> cases = {
      {nlohmann::json::object(), "settings", kAnswer, 1},
      {{{"manual", true}, {"quiet", true}}, "settings", kAnswer, 1},
      {{{"manual", false}}, "settings", kAnswer, 1},
      {{{"manual", nullptr}, {"quiet", nullptr}}, "settings", kAnswer, 2},
      {{{"quiet", "yes"}}, "settings",
       "invalid args `quiet` for command `check_for_update`: invalid type: string \"yes\", expected a boolean", 2},
      {nlohmann::json::object(), "wa-a", "forbidden", 2},
      {nlohmann::json::object(), "update", kAnswer, 3},
  };
  for (const auto& c : cases) {
    const auto r = call("check_for_update", c.args, c.label);
    EXPECT_EQ(r ? r->dump() : r.error().message, c.answer_or_error) << c.args.dump() << " " << c.label;
    EXPECT_EQ(log_lines(), c.log_lines_after) << c.args.dump();
  }
}

TEST_F(UpdateCommandsTest, SnoozeStoresADeadlinePerTrimmedVersion) {
  // The deadline is the clock's value plus 86'400'000, the milliseconds of a day: 1'000 gives
  // 86'401'000.
  clock_->set_now(1'000);
  EXPECT_EQ(call("update_snooze", {{"latestVersion", " 1.2.3 "}}, "update")->dump(), "null");
  EXPECT_EQ(snoozes(), (std::map<std::string, std::uint64_t>{{"1.2.3", 86'401'000}}));
  // Snoozing a version again overwrites its deadline, here with 5'000 + 86'400'000; another
  // version gets an entry of its own.
  clock_->set_now(5'000);
  EXPECT_TRUE(call("update_snooze", {{"latestVersion", "1.2.3"}}, "settings"));
  EXPECT_TRUE(call("update_snooze", {{"latestVersion", "2.0"}}, "settings"));
  EXPECT_EQ(snoozes(), (std::map<std::string, std::uint64_t>{{"1.2.3", 86'405'000}, {"2.0", 86'405'000}}));

  // The deadline stops at the largest value; an empty version is a key too.
  clock_->set_now(std::numeric_limits<std::uint64_t>::max() - 5);
  // The blanks trim to the key "". Five below the maximum, a plain addition would wrap round to a
  // small number, a deadline long past.
  EXPECT_TRUE(call("update_snooze", {{"latestVersion", "  "}}, "update"));
  EXPECT_EQ(snoozes().at(""), std::numeric_limits<std::uint64_t>::max());

  // Taken before three refused calls: a wrong caller, a wrong type and a missing key must store
  // nothing.
  const auto before = snoozes();
  EXPECT_EQ(error_of(call("update_snooze", {{"latestVersion", "3.0"}}, "lock")), "forbidden");
  EXPECT_EQ(error_of(call("update_snooze", {{"latestVersion", 3}}, "update")),
            "invalid args `latestVersion` for command `update_snooze`: invalid type: integer `3`, expected a string");
  EXPECT_EQ(error_of(call("update_snooze", nlohmann::json::object(), "update")),
            "command update_snooze missing required key latestVersion");
  EXPECT_EQ(snoozes(), before);
}

TEST_F(UpdateCommandsTest, ResizeClampsTheHeightAndFixesTheWidth) {
  // Without the window the command still resolves.
  EXPECT_EQ(call("update_resize", {{"height", 500}}, "update")->dump(), "null");
  ASSERT_TRUE(t_.host().create_window(update_window()));
  // Pairs of the height asked for and the height set. The range is 320 to 720, so 100 and -1 both
  // end at 320, and 320.5 keeps its fraction.
  const std::vector<std::pair<double, double>> cases = {{100, 320}, {5000, 720}, {500, 500}, {320.5, 320.5}, {-1, 320}};
  for (const auto& [asked, got] : cases) {
    EXPECT_TRUE(call("update_resize", {{"height", asked}}, "update")) << asked;
    EXPECT_EQ(t_.host().windows.at("update").size, (platform::LogicalSize{420, got})) << asked;
  }
  EXPECT_EQ(error_of(call("update_resize", {{"height", 400}}, "settings")), "forbidden");
  EXPECT_EQ(error_of(call("update_resize", {{"height", "400"}}, "update")),
            "invalid args `height` for command `update_resize`: invalid type: string \"400\", expected f64");
  // Still the size of the last case, -1 raised to 320: neither refused call touched the window.
  EXPECT_EQ(t_.host().windows.at("update").size, (platform::LogicalSize{420, 320}));
}

TEST_F(UpdateCommandsTest, CloseDropsTheOfferAndClosesTheWindow) {
  auto state = app().states().try_get<UpdateDialogState>();
  EXPECT_EQ(call("update_close", nlohmann::json::object(), "update")->dump(), "null");
  EXPECT_FALSE(state->get().offer);

  ASSERT_TRUE(t_.host().create_window(update_window()));
  // An offer is stored and the window open, so the refused call has something it could wrongly
  // drop.
  state->set(UpdateDialog{UpdateOffer{"2.6.6", "9.0.0", true, {}}});
  EXPECT_EQ(error_of(call("update_close", nlohmann::json::object(), "settings")), "forbidden");
  EXPECT_TRUE(state->get().offer);
  EXPECT_TRUE(call("update_close", nlohmann::json::object(), "update"));
  EXPECT_FALSE(state->get().offer);
  EXPECT_FALSE(t_.host().has_window("update"));
}

}  // namespace
}  // namespace vb::updates
