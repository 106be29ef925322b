// The user's presses in a web view against the page process's reports and
// the program's own clicks: a link opens only when the user's own press
// landed on it, whatever comes after the press.

#include "platform/press_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vb::platform {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLink = "https://example.org/a";
constexpr const char* kOther = "https://example.org/b";

// One thing that happens in the view, 1 ms after the one before.
struct Press {};
struct Key {
  std::uint16_t code;
  std::uint32_t time = 0;  // the display's time of the event; 0: a new one
};
struct KeyUp {
  std::uint16_t code;
};
struct Report {
  std::string link;
};
struct Click {
  bool allowed;  // what may_click answers
};
struct Wait {
  std::chrono::milliseconds span;
};
using Step = std::variant<Press, Key, Report, Click, Wait>;

struct Case {
  const char* name;
  std::vector<Step> steps;
  bool opens_link;  // take_for_link(kLink) at the end
  bool acts;        // else take() at the end
};

TEST(PressRecord, ALinkOpensOnlyForTheUsersOwnPressOnIt) {
  const std::vector<Case> cases = {
      {"a press on the link", {Press{}, Report{kLink}}, true, true},
      {"a press on plain content", {Press{}, Report{""}}, false, true},
      {"a press on another link", {Press{}, Report{kOther}}, false, true},
      {"a request before the press's report", {Press{}}, false, true},
      // The report fixes the press: what the pointer rests on later is no
      // press of the user's.
      {"a link laid under the pointer after the press", {Press{}, Report{""}, Report{kLink}}, false, true},
      {"the second press of a double click on the link", {Press{}, Press{}, Report{kLink}, Report{kLink}}, true, true},
      // A new press owes its own report: the link of the one before is
      // gone with it.
      {"a request after a new press whose report has not come", {Press{}, Report{kLink}, Press{}}, false, true},
      // The program's click is reported in the engine's order.
      {"a program click, then its report", {Click{true}, Report{kLink}}, false, false},
      {"a program click on the link before the user's press on text",
       {Click{true}, Press{}, Report{kLink}, Report{""}},
       false,
       true},
      {"a program click before the user's press on the link",
       {Click{true}, Press{}, Report{""}, Report{kLink}},
       true,
       true},
      {"a program click while the user's report is on its way",
       {Press{}, Click{false}, Report{""}, Report{kLink}},
       false,
       true},
      {"a program click after the user's report", {Press{}, Report{""}, Click{true}, Report{kLink}}, false, true},
      {"a press the page's process never told lets the program click again",
       {Press{}, Wait{6s}, Click{true}, Press{}, Report{""}, Report{kLink}},
       true,
       true},
      // Keys are presses, never on a link.
      {"a key", {Key{36}}, false, true},
      {"a key after the press on the link", {Press{}, Key{36}, Report{kLink}}, false, true},
      {"a press too long ago", {Press{}, Report{kLink}, Wait{6s}}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PressRecord record(5000ms);
    PressRecord::Micros now = 1'000'000;
    for (const auto& step : c.steps) {
      now += 1000;
      if (std::holds_alternative<Press>(step)) record.pointer_pressed(now);
      if (std::holds_alternative<Key>(step)) record.key_pressed(now);
      if (const auto* report = std::get_if<Report>(&step)) record.reported(report->link);
      if (const auto* click = std::get_if<Click>(&step)) {
        EXPECT_EQ(record.may_click(now), click->allowed);
        if (click->allowed) record.program_clicked();
      }
      if (const auto* wait = std::get_if<Wait>(&step))
        now += std::chrono::duration_cast<std::chrono::microseconds>(wait->span).count();
    }
    now += 1000;
    EXPECT_EQ(record.take_for_link(now, kLink), c.opens_link);
    // A link that opened used the press; one that did not left it.
    EXPECT_EQ(record.take(now), c.acts && !c.opens_link);
  }
}

// The program's keys: a window of it has the keyboard again, and the
// display has |down| down then.
struct KeysBack {
  std::vector<std::uint16_t> down;
};
// The same where the display cannot say which keys are down.
struct KeysBackUntold {};
using KeyStep = std::variant<Key, KeyUp, KeysBack, KeysBackUntold>;

// |n| keys held down together, from key code 10 on.
std::vector<KeyStep> held_together(std::uint16_t n) {
  std::vector<KeyStep> steps;
  for (std::uint16_t code = 10; code < 10 + n; ++code) steps.emplace_back(Key{code});
  return steps;
}

template <typename... More>
std::vector<KeyStep> then(std::vector<KeyStep> steps, More... more) {
  (steps.emplace_back(more), ...);
  return steps;
}

// A key's own presses, told apart from its repeats and from the same event
// handed round again: the presses a page may act on. One record serves all
// the program's windows, wherever the focus goes while a key is held.
TEST(HeldKeys, AKeyHeldDownIsOnePressAndEachReleaseOpensTheNext) {
  const struct {
    const char* name;
    std::vector<KeyStep> steps;
    int presses;
  } cases[] = {
      {"a key held down", {Key{22}, Key{22}, Key{22}, Key{22}}, 1},
      {"a key typed again", {Key{22}, KeyUp{22}, Key{22}, KeyUp{22}, Key{22}}, 3},
      {"two keys held together", {Key{50}, Key{38}, Key{38}, Key{50}}, 2},
      // The focus moves between the program's windows (a window a page
      // opens takes it) and the key's repeats follow it.
      {"a key held while the focus goes to another window and back",
       {Key{22}, KeysBack{{22}}, Key{22}, Key{22}, KeysBack{{22}}, Key{22}},
       1},
      {"a key released in the window the focus went to, then typed again",
       {Key{22}, KeysBack{{22}}, Key{22}, KeyUp{22}, KeysBack{{}}, Key{22}},
       2},
      // The releases of keys held while another program had the keyboard
      // went there.
      {"a key released while another program had the keyboard", {Key{22}, KeysBack{{}}, Key{22}}, 2},
      {"one key released elsewhere, one still down",
       {Key{22}, Key{38}, KeysBack{{38, 50}}, Key{22}, Key{38}},
       3},
      {"a key pressed elsewhere and still down when the keyboard comes", {KeysBack{{22}}, Key{22}, Key{22}}, 1},
      {"keys forgotten where the display cannot say which are down",
       {Key{22}, Key{38}, KeysBackUntold{}, Key{22}, Key{38}},
       4},
      // The engine hands a key its page did not take round once more.
      {"a key handed round again while held", {Key{22, 500}, Key{22, 500}, Key{22}}, 1},
      {"a key handed round again after its release, then typed again",
       {Key{22, 500}, KeyUp{22}, Key{22, 500}, Key{22}},
       2},
      {"a key handed round again after the keyboard came back",
       {Key{22, 500}, KeysBack{{}}, Key{22, 500}},
       1},
      // A release that went nowhere the program saw leaves its key behind:
      // past a hand's worth of keys held, the oldest goes.
      {"sixteen keys held together", then(held_together(16), Key{10}, Key{25}), 16},
      {"seventeen keys held together", then(held_together(17), Key{10}, Key{26}), 18},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeldKeys keys;
    std::uint32_t t = 1000;
    int presses = 0;
    for (const auto& step : c.steps) {
      if (const auto* key = std::get_if<Key>(&step)) {
        const auto verdict = keys.press(key->code, key->time ? key->time : ++t);
        presses += !verdict.repeat && !verdict.again ? 1 : 0;
      }
      if (const auto* key = std::get_if<KeyUp>(&step)) keys.release(key->code);
      if (const auto* back = std::get_if<KeysBack>(&step))
        keys.keep_down([&](std::uint16_t code) { return std::ranges::find(back->down, code) != back->down.end(); });
      if (std::holds_alternative<KeysBackUntold>(step)) keys.clear();
    }
    EXPECT_EQ(presses, c.presses);
  }
}

// What is handed round again keeps the verdict of its first time, whatever
// came between: a held F5 asks once for a gone page however often the
// engine hands its events back.
TEST(HeldKeys, AnEventHandedRoundAgainKeepsItsFirstVerdict) {
  using Verdict = std::pair<bool, bool>;  // a repeat, handed round again
  HeldKeys keys;
  const auto press = [&](std::uint16_t code, std::uint32_t time) {
    const auto verdict = keys.press(code, time);
    return Verdict{verdict.repeat, verdict.again};
  };
  EXPECT_EQ(press(71, 10), Verdict(false, false));  // F5 down
  EXPECT_EQ(press(71, 50), Verdict(true, false));   // its repeat
  EXPECT_EQ(press(40, 60), Verdict(false, false));  // another key meanwhile
  EXPECT_EQ(press(71, 10), Verdict(false, true));   // the press, handed round again
  EXPECT_EQ(press(71, 50), Verdict(true, true));    // the repeat, handed round again
  // After the release, and after the keyboard was elsewhere and came back.
  keys.release(71);
  keys.keep_down([](std::uint16_t) { return false; });
  EXPECT_EQ(press(71, 50), Verdict(true, true));
  EXPECT_EQ(press(71, 10), Verdict(false, true));
  EXPECT_EQ(press(71, 90), Verdict(false, false));  // typed again
  // The events of the last moments are known again; one older than the
  // latest 32 is judged as a new one.
  for (std::uint32_t t = 100; t < 132; ++t) static_cast<void>(press(40, t));
  EXPECT_EQ(press(40, 131), Verdict(true, true));
  EXPECT_EQ(press(71, 90), Verdict(true, false));
}

}  // namespace
}  // namespace vb::platform
