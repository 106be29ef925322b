#include "windows/page_handover.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vb::windows {
namespace {

using settings::Settings;

Settings phrases(int n) {
  Settings s;
  s.quick_phrases_json = "[\"" + std::to_string(n) + "\"]";
  return s;
}

// A loop with a fake clock: the hand-overs it saw, and its one timer.
struct FakeLoop {
  std::uint64_t now = 5000;
  std::vector<std::pair<std::string, std::string>> handed;  // from, to
  std::vector<std::pair<std::uint64_t, std::function<void()>>> timers;
  PageHandover handover{std::chrono::milliseconds(1000), [this] { return now; },
                        [this](std::chrono::milliseconds d, std::function<void()> fn) {
                          timers.emplace_back(now + static_cast<std::uint64_t>(d.count()), std::move(fn));
                        },
                        [this](const Settings& from, const Settings& to) {
                          handed.emplace_back(from.quick_phrases_json, to.quick_phrases_json);
                        }};

  // Moves the clock to |t|, running the timers due on the way.
  void run_until(std::uint64_t t) {
    for (;;) {
      auto due = timers.end();
      for (auto it = timers.begin(); it != timers.end(); ++it)
        if (it->first <= t && (due == timers.end() || it->first < due->first)) due = it;
      if (due == timers.end()) break;
      now = due->first;
      auto fn = std::move(due->second);
      timers.erase(due);
      fn();
    }
    now = t;
  }
};

TEST(PageHandoverTest, ABurstIsHandedOverBoundedAndEndsOnTheLastValue) {
  struct Case {
    const char* name;
    int changes;
    std::uint64_t gap_ms;     // between two changes
    std::size_t most_handed;  // for the burst's span at one per second, plus the first
  };
  const Case cases[] = {
      {"all at one instant", 200, 0, 2},
      {"four a second for five seconds", 20, 250, 6},
      {"slower than the spacing", 5, 1500, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLoop loop;
    for (int i = 1; i <= c.changes; ++i) {
      loop.run_until(loop.now + (i > 1 ? c.gap_ms : 0));
      loop.handover.change(phrases(i - 1), phrases(i));
    }
    loop.run_until(loop.now + 60'000);  // the burst has ended: what waits goes
    EXPECT_TRUE(loop.timers.empty());
    ASSERT_FALSE(loop.handed.empty());
    EXPECT_LE(loop.handed.size(), c.most_handed);
    EXPECT_EQ(loop.handed.back().second, phrases(c.changes).quick_phrases_json);
    // Each hand-over starts where the pages were left: nothing between is lost.
    EXPECT_EQ(loop.handed.front().first, phrases(0).quick_phrases_json);
    for (std::size_t i = 1; i < loop.handed.size(); ++i)
      EXPECT_EQ(loop.handed[i].first, loop.handed[i - 1].second);
  }
}

TEST(PageHandoverTest, AWholeRecordHandedOverDropsWhatWaits) {
  FakeLoop loop;
  loop.handover.change(phrases(0), phrases(1));
  loop.handover.change(phrases(1), phrases(2));  // waits for the spacing
  ASSERT_EQ(loop.handed.size(), 1u);
  loop.handover.supersede();
  loop.run_until(loop.now + 60'000);
  EXPECT_EQ(loop.handed.size(), 1u);
  // The next change after the spacing goes at once, from its own record.
  loop.handover.change(phrases(5), phrases(6));
  ASSERT_EQ(loop.handed.size(), 2u);
  EXPECT_EQ(loop.handed.back(), std::make_pair(phrases(5).quick_phrases_json, phrases(6).quick_phrases_json));
}

}  // namespace
}  // namespace vb::windows
