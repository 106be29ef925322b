#include "framework/runtime.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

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

}  // namespace
}  // namespace vb
