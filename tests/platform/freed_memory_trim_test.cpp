// When the memory large calls took goes back to the system: after a quiet
// spell, not while a page keeps sending them, and one trim at a time.

#include "platform/freed_memory_trim.h"

#include <gtest/gtest.h>

namespace vb::platform {
namespace {

TEST(FreedMemoryTrim, TrimsOnceAfterTheLastCallAndAQuietSpellNotWhileCallsKeepComing) {
  FreedMemoryTrim trim;
  // A page keeping four in flight: each answer followed at once by the next
  // call, so that the held count touches zero between them now and then.
  for (int i = 0; i < 4; ++i) trim.began();
  std::optional<std::uint64_t> last;
  for (int round = 0; round < 50; ++round) {
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(trim.ended().has_value()) << "others are still held";
    auto ticket = trim.ended();
    ASSERT_TRUE(ticket.has_value()) << "the last held one was answered";
    // The spell of the round before ends in the moment none is held.
    if (last) {
      EXPECT_FALSE(trim.due(*last)) << "round " << round;
    }
    for (int i = 0; i < 4; ++i) trim.began();
    last = ticket;
  }
  EXPECT_FALSE(trim.due(*last)) << "calls held";
  for (int i = 0; i < 3; ++i) (void)trim.ended();
  auto ticket = trim.ended();
  ASSERT_TRUE(ticket.has_value());
  EXPECT_FALSE(trim.due(*last)) << "a ticket from before the last calls began";
  EXPECT_TRUE(trim.due(*ticket)) << "the page stopped: one trim after the spell";
  EXPECT_FALSE(trim.due(*ticket)) << "one trim at a time";
  EXPECT_FALSE(trim.trimmed().has_value()) << "nothing ended while it ran";
  EXPECT_FALSE(trim.due(*ticket)) << "a ticket is spent by its trim";
}

TEST(FreedMemoryTrim, CallsEndedDuringATrimGetAnotherSpell) {
  FreedMemoryTrim trim;
  trim.began();
  const auto first = trim.ended();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(trim.due(*first));
  // While the worker trims, another large call comes and is answered.
  trim.began();
  EXPECT_FALSE(trim.ended().has_value()) << "no second trim beside the running one";
  const auto again = trim.trimmed();
  ASSERT_TRUE(again.has_value()) << "its memory is given back after a spell of its own";
  EXPECT_TRUE(trim.due(*again));
  EXPECT_FALSE(trim.trimmed().has_value());

  // A call that ended during the trim but was followed by one still held:
  // that one's own end asks.
  trim.began();
  const auto third = trim.ended();
  ASSERT_TRUE(trim.due(*third));
  trim.began();
  (void)trim.ended();
  trim.began();
  EXPECT_FALSE(trim.trimmed().has_value());
  const auto fourth = trim.ended();
  ASSERT_TRUE(fourth.has_value());
  EXPECT_TRUE(trim.due(*fourth));
}

}  // namespace
}  // namespace vb::platform
