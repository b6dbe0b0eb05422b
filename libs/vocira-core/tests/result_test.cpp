/*
 * Shows that a Result tests true with a value and false with an error, and that value_or replaces
 * a missing value.
 */
#include "vocira/core/result.hpp"

#include <gtest/gtest.h>

namespace vocira_core {
namespace {

Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return Err("not a digit");
  return c - '0';
}

TEST(Result, HoldsValueOrError) {
  auto ok = parse_digit('7');
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 7);
  auto bad = parse_digit('x');
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "not a digit");
  EXPECT_EQ(bad.value_or(-1), -1);
}

TEST(Result, VoidStatus) {
  // A default Status means success; failure must be set through Err.
  Status ok;
  EXPECT_TRUE(ok);
  Status failed = Err("disk full");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "disk full");
}

}  // namespace
}  // namespace vocira_core
