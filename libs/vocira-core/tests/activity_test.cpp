#include "vocira/core/activity.hpp"

#include <stdlib.h>
#include <time.h>

#include <limits>

#include <gtest/gtest.h>

namespace vocira_core::history {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

// Runs a test body under a fixed local time zone.
class LastDaysTest : public ::testing::Test {
 protected:
  void use_zone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static system_clock::time_point at(std::int64_t unix_ms) { return system_clock::time_point(milliseconds(unix_ms)); }

 private:
  std::optional<std::string> saved_ = getenv("TZ") ? std::optional<std::string>(getenv("TZ")) : std::nullopt;
};

TEST_F(LastDaysTest, PlacesEntriesByTheirOwnLocalDate) {
  use_zone("Europe/Amsterdam");
  // Now: 2025-03-31 12:00 CEST. Summer time began on 2025-03-30 at 02:00.
  const auto now = at(1743415200000);
  Activity activity;
  activity.entries = {
      {1743287400000, 10, 100},   // 2025-03-29 23:30 CET: the 29th, not the 30th under today's offset
      {1743372030000, 20, 200},   // 2025-03-31 00:00:30 CEST: just after midnight, today
      {1743458401000, 40, 400},   // 2025-04-01 00:00:01 CEST: tomorrow, ignored
      {1742727600000, 80, 800},   // 2025-03-23: eight days ago, ignored
      {1742857200000, 1, 1},      // 2025-03-25 00:00 CET: the first day
      {1742857199999, 2, 2},      // one millisecond earlier: ignored
      {1743372030000, 3, 30},     // today again
      {std::numeric_limits<std::uint64_t>::max(), 5, 5},  // read as -1 ms: 1970, ignored
  };
  const std::vector<DayActivity> expected = {
      {1, 1, 1}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {10, 100, 1}, {0, 0, 0}, {23, 230, 2},
  };
  EXPECT_EQ(activity.last_days(7, now), expected);
  EXPECT_TRUE(activity.last_days(0, now).empty());
  EXPECT_EQ(Activity{}.last_days(7, now), std::vector<DayActivity>(7));
  const auto one = activity.last_days(1, now);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], (DayActivity{23, 230, 2}));
}

TEST_F(LastDaysTest, RoundsInstantsBeforeTheEpochTowardsThePast) {
  use_zone("UTC");
  Activity activity;
  activity.entries = {{static_cast<std::uint64_t>(-1), 1, 1}};  // 1969-12-31 23:59:59.999
  const auto days = activity.last_days(2, at(12 * 3600 * 1000));
  EXPECT_EQ(days, (std::vector<DayActivity>{{1, 1, 1}, {0, 0, 0}}));
}

TEST_F(LastDaysTest, SumsSaturateInsteadOfWrapping) {
  use_zone("UTC");
  Activity activity;
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  activity.entries = {{1000, 1, max}, {2000, 1, max}};
  EXPECT_EQ(activity.last_days(1, at(3000)), (std::vector<DayActivity>{{2, max, 2}}));
}

}  // namespace
}  // namespace vocira_core::history
