/*
 * Checks that a Result built from a plain value gives it back, and that one built from fail()
 * tests false and keeps its code and message.
 */
#include "core/result.h"

#include <gtest/gtest.h>

namespace vb {
namespace {

Result<int> parse_positive(int v) {
  if (v <= 0) return fail(Errc::invalid, "not positive");
  return v;
}

TEST(Result, CarriesValueOrError) {
  EXPECT_EQ(parse_positive(3).value(), 3);
  auto bad = parse_positive(0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, Errc::invalid);
  EXPECT_EQ(bad.error().message, "not positive");
}

}  // namespace
}  // namespace vb
