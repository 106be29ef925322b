/*
 * Runs the idle-lock pass and its watch loop against made-up idle times and sleeps, so that long
 * idle spans take no real time. A test stores a lock record, lets a pass decide, and then runs the
 * work queued on the fake host, because an engaged pass only posts the lock. The last test uses a
 * real thread and short real sleeps to check how stopping meets a pass that is under way.
 */
#include "lock/idle_watch.h"

#include <gtest/gtest.h>

#include <thread>

#include "applock/config.h"
#include "lock/lock_state.h"
#include "../windows/window_fixture.h"

namespace vb::lock {
namespace {

using namespace std::chrono_literals;
using windows::testing::WindowTest;

class IdleWatchTest : public WindowTest {
 protected:
  IdleWatchTest() {
    set_session(true);
    set_locked(false);
  }
  // The assertion leaves only this helper: after a failed save the test is marked as failed but
  // its next lines still run. Without a hash, password_phc keeps its default.
  void store(bool enabled, bool with_hash, std::uint32_t idle_secs) {
    applock::AppLockConfig c;
    c.enabled = enabled;
    if (with_hash) c.password_phc = "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA";
    c.idle_secs = idle_secs;
    ASSERT_TRUE(save_lock_record(app(), c));
  }
  // An idle source answering |ms| and counting its reads.
  IdleReader reader(std::uint64_t ms) {
    // The lambda holds this, so a reader must not outlive the fixture. The count tells a pass that
    // never asked for the idle time from one that asked and stayed active.
    return [this, ms]() -> Result<std::uint64_t> {
      ++reads_;
      return ms;
    };
  }
  int reads_ = 0;
};

TEST_F(IdleWatchTest, OnePass) {
  struct Case {
    bool enabled, with_hash;
    std::uint32_t idle_secs;
    bool locked;
    std::uint64_t idle_ms;
    IdlePass want;
    int reads;
  };
  // The last row sets the largest 32-bit number of seconds and idles one second less. In
  // milliseconds both sides exceed 32 bits, so arithmetic that wrapped could lock far too early.
  const Case cases[] = {
      {true, true, 0, false, 10'000'000, IdlePass::off, 0},      // no idle time set
      {true, false, 60, false, 10'000'000, IdlePass::off, 0},    // enabled without a hash
      {false, true, 60, false, 10'000'000, IdlePass::off, 0},    // switched off
      {true, true, 60, true, 10'000'000, IdlePass::locked, 0},   // locked: the idle time is not read
      {true, true, 60, false, 59'999, IdlePass::active, 1},      // 59.999 s counts as 59
      {true, true, 60, false, 60'000, IdlePass::engaged, 1},
      {true, true, 4294967295u, false, 4294967294'000, IdlePass::active, 1},
  };
  for (const auto& c : cases) {
    store(c.enabled, c.with_hash, c.idle_secs);
    set_locked(c.locked);
    reads_ = 0;
    EXPECT_EQ(idle_lock_pass(app(), reader(c.idle_ms)), c.want) << c.idle_secs << " " << c.idle_ms;
    EXPECT_EQ(reads_, c.reads) << c.idle_secs << " " << c.idle_ms;
    // Uses up the lock posted by an engaged row, so it is not left in the queue for the next one.
    host().run_posted();
  }
}

TEST_F(IdleWatchTest, TheLockEngagesOnTheMainThreadWithTheLockWindow) {
  store(true, true, 60);
  EXPECT_EQ(idle_lock_pass(app(), reader(60'000)), IdlePass::engaged);
  EXPECT_TRUE(is_app_unlocked(app())) << "nothing happens off the main thread";
  host().run_posted();
  EXPECT_FALSE(is_app_unlocked(app()));
  EXPECT_TRUE(window_visible("lock"));
}

// The watcher with a hand-driven clock: each sleep moves time 5 s; the user
// last touched the keyboard at 0 s.
TEST_F(IdleWatchTest, TheWatcherLocksAtTheFirstPassAtOrAfterTheIdleTime) {
  store(true, true, 60);
  std::chrono::milliseconds now{0};
  int sleeps = 0;
  std::optional<int> locked_at;
  // Posted work runs before the clock moves, so a lock posted by the pass at 60 s is seen while
  // now is still 60000. The 31st sleep returns false and ends the watch.
  const auto sleep = [&](std::chrono::milliseconds period) {
    EXPECT_EQ(period, 5000ms);
    host().run_posted();
    if (!locked_at && !is_app_unlocked(app())) locked_at = static_cast<int>(now.count() / 1000);
    now += period;
    return ++sleeps <= 30;
  };
  const IdleReader idle = [&]() -> Result<std::uint64_t> {
    ++reads_;
    return static_cast<std::uint64_t>(now.count());
  };
  watch_idle_lock(app(), idle, sleep);
  ASSERT_TRUE(locked_at);
  EXPECT_EQ(*locked_at, 60) << "posted by the pass at 60 s";
  // The watch sleeps before its first pass, so the reads fall at 5, 10 and so on up to 60 s, which
  // makes 12.
  EXPECT_EQ(reads_, 12) << "no reads while locked";
}

TEST_F(IdleWatchTest, NoIdleSourceIsLoggedOnceAndTheStatusStillAnswers) {
  store(true, true, 60);
  int sleeps = 0;
  const IdleReader none = []() -> Result<std::uint64_t> {
    return fail(Errc::unavailable, "the display is not an X11 display");
  };
  // Three sleeps return true, which leaves room for the log line to be repeated.
  watch_idle_lock(app(), none, [&](std::chrono::milliseconds) { return ++sleeps <= 3; });
  const auto log = app_.log_text();
  const std::string line = "idle lock: unavailable on this display (the display is not an X11 display)";
  ASSERT_NE(log.find(line), std::string::npos) << log;
  // Searching from both ends gives the same position only when the line occurs once.
  EXPECT_EQ(log.find(line), log.rfind(line)) << "logged once";
  EXPECT_TRUE(is_app_unlocked(app()));
}

TEST_F(IdleWatchTest, StoppingEndsTheSleepsAndWaitsForARunningPass) {
  auto stop = std::make_shared<IdleWatchStop>();
  std::atomic<int> passes{0};
  std::thread watcher([&] {
    // The count rises at the end of the 20 ms body, so a pass still running after stop() would
    // show up as a later increase.
    while (stop->sleep(1ms)) {
      std::this_thread::sleep_for(20ms);
      ++passes;
    }
  });
  while (passes.load() == 0) std::this_thread::sleep_for(1ms);
  stop->stop();
  const int seen = passes.load();
  // Longer than one whole pass, so a straggler would have time to be counted.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(passes.load(), seen) << "no pass runs after stop() returned";
  watcher.join();
  // Once stopped, a sleep returns false without waiting out its hour.
  EXPECT_FALSE(stop->sleep(1h));
}

}  // namespace
}  // namespace vb::lock
