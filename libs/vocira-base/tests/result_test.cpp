/*
 * Checks that a Result holds either a value or an error, that the void form starts out successful,
 * and that a typed error keeps its kind when built from plain text.
 */
#include "vocira/base/result.hpp"

#include "vocira/base/error.hpp"

#include <gtest/gtest.h>

namespace vocira_base {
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
  // The fallback is used because `bad` holds an error.
  EXPECT_EQ(bad.value_or(-1), -1);
}

TEST(Result, VoidStatus) {
  Status ok;
  EXPECT_TRUE(ok);
  Status failed = Err("disk full");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "disk full");
}

TEST(Result, TypedErrorKeepsItsKind) {
  // The text passes through Err<std::string> and then Error's one-argument constructor, which sets
  // the kind to Failed.
  Result<int, Error> failed = Err("disk full");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ErrorKind::Failed);
  EXPECT_EQ(failed.error().text, "disk full");
  EXPECT_FALSE(failed.error().is_cancelled());

  // The kind decides, not the words: a failure that happens to read
  // "cancelled" is still a failure.
  Result<int, Error> worded = Err("cancelled");
  EXPECT_FALSE(worded.error().is_cancelled());
  Result<int, Error> stopped = Err(Error::cancelled());
  EXPECT_TRUE(stopped.error().is_cancelled());
}

}  // namespace
}  // namespace vocira_base
