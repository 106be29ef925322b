#include "framework/runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace vb {
namespace {

TEST(Runtime, JobOutcomesAndFailuresAreHandedOverOnce) {
  Runtime rt(1, 2);
  std::promise<std::expected<int, JoinError>> ok, thrown;
  rt.spawn_blocking<int>([] { return 42; }, [&](auto r) { ok.set_value(r); });
  rt.spawn_blocking<int>([]() -> int { throw std::runtime_error("boom"); },
                         [&](auto r) { thrown.set_value(r); });
  EXPECT_EQ(ok.get_future().get().value(), 42);
  auto t = thrown.get_future().get();
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().description, "job panicked: boom");
}

TEST(Runtime, JobsThatNeverRunAreCancelled) {
  std::atomic<int> cancelled = 0, ran = 0;
  std::promise<void> release;
  auto gate = release.get_future().share();
  {
    Runtime rt(1, 1);
    // The only worker waits, so the queued jobs are still waiting when the
    // runtime stops.
    rt.spawn_blocking<int>([gate] { gate.wait(); return 0; }, [&](auto) { ++ran; });
    for (int i = 0; i < 3; ++i)
      rt.spawn_blocking<int>([] { return 1; }, [&](auto r) {
        if (!r && r.error().description == "job cancelled") ++cancelled;
        else ++ran;
      });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release.set_value();
  }
  EXPECT_EQ(ran + cancelled, 4);
}

TEST(Runtime, TasksRunOffTheCallingThread) {
  Runtime rt;
  std::promise<std::thread::id> where;
  rt.spawn_task([&] { where.set_value(std::this_thread::get_id()); });
  EXPECT_NE(where.get_future().get(), std::this_thread::get_id());
}

// The program's own tasks start while the pages' tasks hold every blocking
// worker, and none is dropped at the end: those still queued when the end
// comes run, those spawned during it too.
TEST(Runtime, TheProgramsOwnTasksWaitForNoPageAndAllRunAtTheEnd) {
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<int> own = 0;
  {
    Runtime rt(1, 4);
    // Two pages hold every worker, with more of their tasks queued.
    for (const char* page : {"wa-a", "wa-b"})
      for (int i = 0; i < 6; ++i) rt.spawn_blocking_task(page, [gate] { gate.wait(); });
    std::promise<void> started;
    rt.spawn_own_task([&] { started.set_value(); });
    ASSERT_EQ(started.get_future().wait_for(std::chrono::minutes(1)), std::future_status::ready)
        << "the program's task waited for the pages'";
    // The end comes while one task of its own runs and more are queued.
    std::promise<void> running;
    std::promise<void> go_on;
    rt.spawn_own_task([&] {
      running.set_value();
      go_on.get_future().wait();
      ++own;
    });
    running.get_future().wait();
    for (int i = 0; i < 5; ++i) rt.spawn_own_task([&rt, &own] {
      if (++own == 3) rt.spawn_own_task([&own] { ++own; });
    });
    EXPECT_FALSE(rt.ending());
    std::thread end([&rt] { rt.finish_own_tasks(); });
    go_on.set_value();
    end.join();
    EXPECT_TRUE(rt.ending());
    EXPECT_EQ(own.load(), 7);
    release.set_value();
  }
}

// The end waits for the program's own task that runs: held on a promise,
// it is still running when the end begins, and finish_own_tasks returns
// only once it has ended.
TEST(Runtime, FinishingWaitsForTheOwnTaskThatRuns) {
  Runtime rt(1, 2);
  std::promise<void> running, release;
  std::atomic<bool> task_ended = false;
  rt.spawn_own_task([&] {
    running.set_value();
    release.get_future().wait();
    task_ended = true;
  });
  running.get_future().wait();
  std::atomic<bool> ended_at_return = false;
  std::thread end([&] {
    rt.finish_own_tasks();
    ended_at_return = task_ended.load();
  });
  // The end has begun (and waits, or has wrongly returned) before the task
  // may end.
  for (const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(1);
       !rt.ending() && std::chrono::steady_clock::now() < guard;)
    std::this_thread::yield();
  EXPECT_TRUE(rt.ending());
  release.set_value();
  end.join();
  EXPECT_TRUE(ended_at_return) << "finish_own_tasks returned while the task still ran";
}

// Counts jobs that ran and jobs destroyed without running; a test waits for
// a number of them to be settled one way or the other.
class Tally {
 public:
  void ran() { note(ran_); }
  void dropped() { note(dropped_); }
  // Waits until |n| jobs are settled; false when a minute passed first (a
  // job lost or never woken).
  bool wait_for(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::minutes(1), [&] { return ran_ + dropped_ >= n; });
  }
  int ran_count() {
    std::lock_guard lock(mu_);
    return ran_;
  }
  int dropped_count() {
    std::lock_guard lock(mu_);
    return dropped_;
  }

 private:
  void note(int& counter) {
    std::lock_guard lock(mu_);
    ++counter;
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  int ran_ = 0, dropped_ = 0;
};

// A job that tells the tally whether it ran or was destroyed unrun.
struct CountedJob {
  std::shared_ptr<Tally> tally;
  std::shared_ptr<bool> done = std::make_shared<bool>(false);
  std::function<void()> then;
  void operator()() {
    *done = true;
    if (then) then();
    tally->ran();
  }
};

std::function<void()> counted(std::shared_ptr<Tally> tally, std::function<void()> then = {}) {
  CountedJob job{.tally = tally, .then = std::move(then)};
  // The guard, shared by the copies std::function may make, reports when
  // the last copy goes without the job having run.
  auto guard = std::shared_ptr<void>(nullptr, [tally, done = job.done](void*) {
    if (!*done) tally->dropped();
  });
  return [job = std::move(job), guard]() mutable { job(); };
}

// A job submitted right as the worker goes back to sleep must still wake
// it: one job at a time, each submitted as the previous one finishes, on
// pools of one and of several workers.
TEST(ThreadPool, EveryJobRunsWhenSubmittedAsAWorkerGoesIdle) {
  for (const std::size_t threads : {1u, 3u}) {
    ThreadPool pool("test", threads);
    auto tally = std::make_shared<Tally>();
    constexpr int kJobs = 3000;
    for (int i = 0; i < kJobs; ++i) {
      ASSERT_TRUE(pool.submit(counted(tally)));
      ASSERT_TRUE(tally->wait_for(i + 1)) << "job " << i << " never ran on " << threads << " workers";
    }
    EXPECT_EQ(tally->ran_count(), kJobs);
  }
}

// Many threads submit at once, and jobs submit more jobs from the workers:
// every job runs exactly once.
TEST(ThreadPool, EveryJobRunsOnceUnderConcurrentSubmits) {
  ThreadPool pool("test", 4);
  auto tally = std::make_shared<Tally>();
  constexpr int kSubmitters = 6, kEach = 400;
  std::vector<std::thread> submitters;
  for (int s = 0; s < kSubmitters; ++s) {
    submitters.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        // Every other job hands one more job to the pool from a worker.
        auto then = i % 2 ? std::function<void()>([&pool, tally] { (void)pool.submit(counted(tally)); })
                          : std::function<void()>();
        EXPECT_TRUE(pool.submit(counted(tally, then)));
      }
    });
  }
  for (auto& t : submitters) t.join();
  constexpr int kTotal = kSubmitters * kEach + kSubmitters * kEach / 2;
  ASSERT_TRUE(tally->wait_for(kTotal)) << "only " << tally->ran_count() << " of " << kTotal << " jobs ran";
  EXPECT_EQ(tally->ran_count(), kTotal);
  EXPECT_EQ(tally->dropped_count(), 0);
}

// Stopping the pool while its jobs keep submitting more: each job either
// runs or is destroyed unrun (never both, never neither), submits after the
// stop are refused, and the workers are joined.
TEST(ThreadPool, StoppingSettlesEveryJobAndJoins) {
  for (int round = 0; round < 20; ++round) {
    auto tally = std::make_shared<Tally>();
    std::atomic<int> submitted = 0, refused = 0;
    // Outlives the pool: the jobs still running while it stops copy it.
    std::function<void()> spread;  // a job that submits two more
    auto pool = std::make_unique<ThreadPool>("test", 3);
    ThreadPool* live = pool.get();  // still valid while its destructor joins
    spread = [&] {
      for (int k = 0; k < 2; ++k) {
        if (submitted.load() >= 2000) return;
        ++submitted;
        if (!live->submit(counted(tally, spread))) ++refused;
      }
    };
    for (int i = 0; i < 4; ++i) {
      ++submitted;
      ASSERT_TRUE(pool->submit(counted(tally, spread)));
    }
    // Stop while the jobs are still spreading.
    ASSERT_TRUE(tally->wait_for(round * 10 + 1));
    pool.reset();
    // Refused jobs are destroyed unrun and counted as dropped.
    EXPECT_EQ(tally->ran_count() + tally->dropped_count(), submitted.load()) << "round " << round;
    EXPECT_GE(tally->dropped_count(), refused.load());
  }
}

// The worker that went idle last takes the next job, so that a steady
// stream of requests stays on one thread (warm caches) instead of going
// round every worker.
TEST(ThreadPool, TheWorkerIdleLastTakesTheNextJob) {
  ThreadPool pool("test", 4);
  auto all_idle = [&] {
    for (int spins = 0; spins < 600000 && pool.idle_workers() != pool.size(); ++spins)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    return pool.idle_workers() == pool.size();
  };
  std::set<std::thread::id> ran_on;
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(all_idle()) << "the workers never all went idle";
    auto where = std::make_shared<std::promise<std::thread::id>>();
    auto answer = where->get_future();
    ASSERT_TRUE(pool.submit([where] { where->set_value(std::this_thread::get_id()); }));
    ASSERT_EQ(answer.wait_for(std::chrono::minutes(1)), std::future_status::ready) << "job " << i << " never ran";
    ran_on.insert(answer.get());
  }
  EXPECT_EQ(ran_on.size(), 1u);
}


// Opens a gate when it goes, so that a test that ends early never leaves
// workers waiting on it while their pool joins them.
struct OpenAtExit {
  std::promise<void>& gate;
  bool opened = false;
  void open() {
    if (!std::exchange(opened, true)) gate.set_value();
  }
  ~OpenAtExit() { open(); }
};

// Jobs of many callers waiting for one worker: each caller's run in the
// order submitted, and the callers take turns, one job a turn, so that a
// caller with a long backlog holds up another by one job, not by all of it.
TEST(ThreadPool, CallersWithJobsWaitingTakeTurns) {
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::mutex mu;
  std::vector<std::string> order;
  auto tally = std::make_shared<Tally>();
  auto job = [&](std::string name) {
    return counted(tally, [&, name] {
      std::lock_guard lock(mu);
      order.push_back(name);
    });
  };
  ThreadPool pool("test", 1);
  OpenAtExit opener{release};
  // The only worker is held, so every job below is waiting when it frees.
  ASSERT_TRUE(pool.submit("gate", counted(tally, [gate] { gate.wait(); })));
  for (const char* a : {"a1", "a2", "a3"}) ASSERT_TRUE(pool.submit("wa-a", job(a)));
  for (const char* b : {"b1", "b2"}) ASSERT_TRUE(pool.submit("wa-b", job(b)));
  ASSERT_TRUE(pool.submit("settings", job("s1")));
  opener.open();
  ASSERT_TRUE(tally->wait_for(7)) << "only " << tally->ran_count() << " of 7 jobs ran";
  std::lock_guard lock(mu);
  EXPECT_EQ(order, (std::vector<std::string>{"a1", "b1", "s1", "a2", "b2", "a3"}));
}

// One page keeps 32 slow calls in flight, more than the runtime has
// workers: it gets its share of them (half), and the calls of another page
// and of the settings window still run and end while every one of the
// page's is held. No timing: the flood's jobs wait on a gate that opens only
// at the end.
TEST(Runtime, ACallerFloodingTheWorkersLeavesOthersTheirTurn) {
  std::promise<void> release;
  auto gate = release.get_future().share();
  auto tally = std::make_shared<Tally>();
  std::atomic<int> running = 0, most_running = 0;
  constexpr int kFlood = 32;
  Runtime rt;
  OpenAtExit opener{release};
  for (int i = 0; i < kFlood; ++i) {
    rt.spawn_blocking_task("wa-flood", counted(tally, [&running, &most_running, gate] {
      const int now = ++running;
      int seen = most_running.load();
      while (now > seen && !most_running.compare_exchange_weak(seen, now)) {
      }
      gate.wait();
      --running;
    }));
  }
  for (const char* other : {"wa-other", "settings"}) {
    auto ran = std::make_shared<std::promise<void>>();
    auto done = ran->get_future();
    rt.spawn_blocking_task(other, [ran] { ran->set_value(); });
    ASSERT_EQ(done.wait_for(std::chrono::minutes(1)), std::future_status::ready)
        << "a call of " << other << " never ran while another caller's " << kFlood << " calls were held";
  }
  EXPECT_EQ(tally->ran_count(), 0);
  EXPECT_LE(most_running.load(), 4) << "one caller held more than half the workers";
  opener.open();
  ASSERT_TRUE(tally->wait_for(kFlood)) << "only " << tally->ran_count() << " of the flood's jobs ran";
  EXPECT_EQ(tally->ran_count(), kFlood);
}

// Jobs that, once started, wait until the test lets them end: the earliest
// held job of one caller, or all of them at once. Counts are by caller.
class Holds {
 public:
  std::function<void()> job(std::string caller) {
    return [this, caller = std::move(caller)] {
      std::unique_lock lock(mu_);
      const int ticket = next_ticket_++;
      held_[caller].push_back(ticket);
      cv_.notify_all();
      cv_.wait(lock, [&] { return open_ || released_.contains(ticket); });
      auto& mine = held_[caller];
      if (auto it = std::find(mine.begin(), mine.end(), ticket); it != mine.end()) mine.erase(it);
      ++ended_;
      cv_.notify_all();
    };
  }
  int held(const std::string& caller) {
    std::lock_guard lock(mu_);
    auto it = held_.find(caller);
    return it == held_.end() ? 0 : static_cast<int>(it->second.size());
  }
  int held_total() {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& [_, tickets] : held_) n += static_cast<int>(tickets.size());
    return n;
  }
  // Lets the earliest held job of |caller| end and waits until it has; false
  // when it held none or the job did not end within a minute.
  bool let_go(const std::string& caller) {
    std::unique_lock lock(mu_);
    auto& mine = held_[caller];
    if (mine.empty()) return false;
    released_.insert(mine.front());
    mine.pop_front();
    const int target = ended_ + 1;
    cv_.notify_all();
    return cv_.wait_for(lock, std::chrono::minutes(1), [&] { return ended_ >= target; });
  }
  // Waits until |caller| holds |n| jobs; false when a minute passed first.
  bool wait_held(const std::string& caller, int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::minutes(1), [&] { return static_cast<int>(held_[caller].size()) >= n; });
  }
  // Waits until |n| jobs have ended in all; false when a minute passed first.
  bool wait_ended(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::minutes(1), [&] { return ended_ >= n; });
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::deque<int>> held_;  // the tickets of the jobs each caller holds, oldest first
  std::set<int> released_;
  int next_ticket_ = 0, ended_ = 0;
  bool open_ = false;
};

// Waits until every worker of |pool| is either asleep or in a held job, so
// that nothing more starts until the test acts; false when a minute passed
// first. Only for the stretches where workers take jobs and none ends: the
// count of held jobs then only grows, so two equal readings around the idle
// count mean no worker moved in between.
bool settled(ThreadPool& pool, Holds& holds) {
  for (int spins = 0; spins < 600000; ++spins) {
    const int before = holds.held_total();
    const auto idle = pool.idle_workers();
    const auto extras = pool.extra_workers();
    if (holds.held_total() == before && static_cast<std::size_t>(before) + idle == pool.size() + extras) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return false;
}

// One, two and three pages keep 32 calls each waiting, more than the pool
// has workers, and none of their jobs ends: a quiet page's first call still
// starts at once, since callers with a job running leave one worker to
// those without; a second quiet caller, arriving when every worker is taken,
// starts at once on an extra worker; and the flooding pages are still
// served, in turn, as workers free. No timing: every job waits until the
// test lets it end.
TEST(ThreadPool, ACallerWithNoJobRunningStartsBesideAnyNumberOfFloods) {
  constexpr int kWorkers = 8, kShare = 4, kFlood = 32;
  for (const int floods : {1, 2, 3}) {
    SCOPED_TRACE(std::to_string(floods) + " flooding callers");
    Holds holds;
    ThreadPool pool("test", kWorkers, kShare);
    // Opened however the case ends, so that the pool can join its workers.
    std::shared_ptr<void> opener(nullptr, [&holds](void*) { holds.open(); });
    std::vector<std::string> flooders;
    for (int f = 0; f < floods; ++f) flooders.push_back("wa-flood-" + std::to_string(f));
    auto flood_held = [&] {
      int n = 0;
      for (const auto& f : flooders) n += holds.held(f);
      return n;
    };
    // Pages flooding at once: their calls arrive interleaved.
    for (int i = 0; i < kFlood; ++i)
      for (const auto& f : flooders) ASSERT_TRUE(pool.submit(f, holds.job(f)));
    ASSERT_TRUE(settled(pool, holds)) << "the workers never settled";
    // Each page gets workers, none more than its share, and together they
    // leave exactly one worker: the reserve is one, whatever their number.
    EXPECT_EQ(flood_held(), std::min(kShare * floods, kWorkers - 1));
    for (const auto& f : flooders) {
      EXPECT_GE(holds.held(f), 1) << f << " was not served";
      EXPECT_LE(holds.held(f), kShare) << f << " holds more than its share";
    }
    ASSERT_GE(pool.idle_workers(), 1u) << "the flooding callers left no worker for a caller with none running";

    ASSERT_TRUE(pool.submit("wa-quiet", holds.job("wa-quiet")));
    ASSERT_TRUE(holds.wait_held("wa-quiet", 1)) << "the quiet caller's job never started";
    ASSERT_TRUE(settled(pool, holds));
    EXPECT_EQ(flood_held(), std::min(kShare * floods, kWorkers - 1)) << "a flood job started beside it";

    // Every worker is now taken when floods >= 2: the settings window's call
    // starts at once all the same, on an extra worker, and no flood job
    // starts beside it.
    const int flood_before = flood_held();
    ASSERT_TRUE(pool.submit("settings", holds.job("settings")));
    ASSERT_TRUE(holds.wait_held("settings", 1)) << "the settings window's job never started";
    ASSERT_TRUE(settled(pool, holds));
    EXPECT_EQ(flood_held(), flood_before);
    EXPECT_EQ(pool.extra_workers(), floods >= 2 ? 1u : 0u);

    // Once the quiet callers are done, the floods take their turns again up
    // to the same bound.
    ASSERT_TRUE(holds.let_go("wa-quiet"));
    ASSERT_TRUE(holds.let_go("settings"));
    ASSERT_TRUE(settled(pool, holds));
    EXPECT_EQ(flood_held(), std::min(kShare * floods, kWorkers - 1));
    for (const auto& f : flooders) EXPECT_GE(holds.held(f), 1) << f << " was not served";

    holds.open();
    ASSERT_TRUE(holds.wait_ended(kFlood * floods + 2)) << "not every job ran";
  }
}

// Busy callers on several workers take turns in the order they queued up.
// A caller at its share waits out of line; once one of its jobs ends it
// gets its turn back, behind the callers already waiting for theirs. No
// timing: every job waits until the test lets it end.
TEST(ThreadPool, ACallerBackFromItsShareTakesItsTurnAfterThoseWaiting) {
  Holds holds;
  // Two jobs a caller; three at once while their callers have another running.
  ThreadPool pool("test", 4, 2);
  std::shared_ptr<void> opener(nullptr, [&holds](void*) { holds.open(); });
  for (const char* caller : {"wa-a", "wa-a", "wa-b"}) ASSERT_TRUE(pool.submit(caller, holds.job(caller)));
  ASSERT_TRUE(settled(pool, holds)) << "the workers never settled";
  ASSERT_EQ(holds.held("wa-a"), 2);
  ASSERT_EQ(holds.held("wa-b"), 1);
  // wa-a is at its share; wa-b queues up for a turn.
  for (const char* caller : {"wa-a", "wa-b"}) ASSERT_TRUE(pool.submit(caller, holds.job(caller)));
  ASSERT_TRUE(settled(pool, holds));
  ASSERT_EQ(holds.held_total(), 3) << "a job started beyond the shared workers";

  // One of wa-a's jobs ends: wa-a queues up behind wa-b, whose turn it is.
  ASSERT_TRUE(holds.let_go("wa-a"));
  ASSERT_TRUE(settled(pool, holds));
  EXPECT_EQ(holds.held("wa-b"), 2) << "wa-b's turn went to wa-a";
  EXPECT_EQ(holds.held("wa-a"), 1);
  // The next turn is wa-a's.
  ASSERT_TRUE(holds.let_go("wa-b"));
  ASSERT_TRUE(settled(pool, holds));
  EXPECT_EQ(holds.held("wa-a"), 2) << "wa-a did not get its turn back";

  holds.open();
  ASSERT_TRUE(holds.wait_ended(5)) << "not every job ran";
}

// Callers with nothing running keep coming while every worker is inside a
// job: each gets an extra worker of its own, up to as many as the pool has
// workers, and the next waits for one of them to be free. No timing: every
// job waits until the test lets it end.
TEST(ThreadPool, NoMoreExtraWorkersRunThanThePoolHasWorkers) {
  Holds holds;
  ThreadPool pool("test", 2, 1);
  std::shared_ptr<void> opener(nullptr, [&holds](void*) { holds.open(); });
  // Two busy pages' first jobs take both workers.
  for (const char* caller : {"wa-a", "wa-b"}) ASSERT_TRUE(pool.submit(caller, holds.job(caller)));
  ASSERT_TRUE(settled(pool, holds)) << "the workers never settled";
  ASSERT_EQ(holds.held_total(), 2);
  ASSERT_EQ(pool.idle_workers(), 0u);

  for (const char* caller : {"quiet-1", "quiet-2", "quiet-3"}) ASSERT_TRUE(pool.submit(caller, holds.job(caller)));
  ASSERT_TRUE(holds.wait_held("quiet-1", 1)) << "the first quiet caller's job never started";
  ASSERT_TRUE(holds.wait_held("quiet-2", 1)) << "the second quiet caller's job never started";
  ASSERT_TRUE(settled(pool, holds));
  EXPECT_EQ(pool.extra_workers(), 2u);
  EXPECT_EQ(holds.held("quiet-3"), 0) << "a third extra worker ran";

  // A free extra worker takes the caller that waited.
  ASSERT_TRUE(holds.let_go("quiet-1"));
  ASSERT_TRUE(holds.wait_held("quiet-3", 1)) << "the third quiet caller's job never started";
  ASSERT_TRUE(settled(pool, holds));
  EXPECT_EQ(pool.extra_workers(), 2u);

  holds.open();
  ASSERT_TRUE(holds.wait_ended(5)) << "not every job ran";
}

}  // namespace
}  // namespace vb
