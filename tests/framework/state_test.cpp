#include "framework/state.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace vb {
namespace {

struct Counter {
  int value = 0;
};

// A state asked for by threads at once, before anyone managed it, is one
// value; a value managed before is the one handed out.
TEST(StateRegistryTest, GetOrManageNewHandsEveryCallerTheOneValue) {
  StateRegistry states;
  std::vector<std::shared_ptr<Counter>> got(8);
  std::vector<std::thread> threads;
  for (auto& slot : got) threads.emplace_back([&] { slot = states.get_or_manage_new<Counter>(); });
  for (auto& t : threads) t.join();
  for (const auto& c : got) EXPECT_EQ(c, got.front());
  EXPECT_EQ(states.try_get<Counter>(), got.front());

  StateRegistry managed;
  auto first = std::make_shared<Counter>(Counter{7});
  ASSERT_TRUE(managed.manage(first));
  EXPECT_EQ(managed.get_or_manage_new<Counter>(), first);
  EXPECT_FALSE(managed.manage_new<Counter>());
  EXPECT_EQ(managed.try_get<Counter>()->value, 7);
}

}  // namespace
}  // namespace vb
