// The program's answers to what a page asks of the engine by itself: every
// ask against every state it can come in (locked or not, the view's power,
// one open already, the user's press there or not), and the press used
// only by an ask that passes.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>

#include "platform/engine_asks.h"

namespace vb::platform {
namespace {

using A = EngineAsk;

struct AskCase {
  const char* name;
  AskFacts facts;
  bool pressed;
};

// What each ask answers in each case, in the order of kAskCases.
struct AskRow {
  EngineAsk ask;
  std::string want;  // one letter per case: a(llow) or r(efuse)
};

const AskCase kAskCases[] = {
    {"unlocked, power, pressed", {false, true, false}, true},
    {"unlocked, power, no press", {false, true, false}, false},
    {"unlocked, no power, pressed", {false, false, false}, true},
    {"locked, power, pressed", {true, true, false}, true},
    {"unlocked, power, pressed, one open", {false, true, true}, true},
    {"locked, no power, no press", {true, false, false}, false},
};

const AskRow kAskRows[] = {
    {A::print, "rrrrrr"},
    {A::site_sign_in, "rrrrrr"},
    // Answered with the account's credentials, never with a window.
    {A::proxy_sign_in, "aaaaaa"},
    {A::full_screen, "rrrrrr"},
    {A::file_chooser, "arrrrr"},
    {A::color_chooser, "rrrrrr"},
    {A::option_menu, "ararar"},
    {A::context_menu, "ararar"},
    {A::script_dialog, "rrrrrr"},
    {A::permission, "rrrrrr"},
    {A::notification, "rrrrrr"},
};

TEST(EngineAsks, EveryAskInEveryStateGetsTheProgramsAnswer) {
  ASSERT_EQ(std::size(kAskRows), kEngineAskCount) << "an ask without its row";
  for (const auto& row : kAskRows) {
    ASSERT_EQ(row.want.size(), std::size(kAskCases));
    for (std::size_t i = 0; i < std::size(kAskCases); ++i) {
      const auto& c = kAskCases[i];
      int takes = 0;
      const auto got = decide(row.ask, c.facts, [&] {
        ++takes;
        return c.pressed;
      });
      const AskAnswer want = row.want[i] == 'a' ? AskAnswer::allow : AskAnswer::refuse;
      EXPECT_EQ(got, want) << rule_of(row.ask).signal << " / " << c.name;
      // An ask that passes on the press used it; one refused with a press
      // there left it for the next.
      if (want == AskAnswer::allow && rule_of(row.ask).needs_press) {
        EXPECT_EQ(takes, 1) << c.name;
      }
      if (want == AskAnswer::refuse && c.pressed) {
        EXPECT_EQ(takes, 0) << rule_of(row.ask).signal << " / " << c.name;
      }
    }
  }
}

// A press the user made once opens one chooser: the page asking again at
// once (after its user cancelled) has no press left.
TEST(EngineAsks, OnePressOpensOneChooser) {
  bool press = true;
  const auto take = [&] { return std::exchange(press, false); };
  const AskFacts facts{false, true, false};
  EXPECT_EQ(decide(A::file_chooser, facts, take), AskAnswer::allow);
  EXPECT_EQ(decide(A::file_chooser, facts, take), AskAnswer::refuse);
  EXPECT_EQ(decide(A::option_menu, facts, take), AskAnswer::refuse);
  // Without a press function nothing that needs one passes.
  EXPECT_EQ(decide(A::file_chooser, facts, nullptr), AskAnswer::refuse);
}

TEST(EngineAsks, TheTableIsInTheOrderOfItsAsksAndSaysEachDecision) {
  for (std::size_t i = 0; i < kEngineAskCount; ++i) {
    const auto& rule = kEngineAskRules[i];
    EXPECT_EQ(static_cast<std::size_t>(rule.ask), i);
    for (const auto text : {rule.signal, rule.engine_default, rule.program, rule.locked, rule.without_act,
                            rule.hidden_frame})
      EXPECT_FALSE(text.empty()) << rule.signal;
  }
}

TEST(EngineAsks, ALogLineAMinuteAtMost) {
  using namespace std::chrono_literals;
  LogPace pace;
  const auto t0 = std::chrono::steady_clock::time_point{} + 1000s;
  EXPECT_TRUE(pace.due(t0));
  EXPECT_FALSE(pace.due(t0));
  EXPECT_FALSE(pace.due(t0 + 59s));
  EXPECT_TRUE(pace.due(t0 + 60s));
  EXPECT_FALSE(pace.due(t0 + 61s));
  EXPECT_TRUE(pace.due(t0 + 200s));
}

}  // namespace
}  // namespace vb::platform
