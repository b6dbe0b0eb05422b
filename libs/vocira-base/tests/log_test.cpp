/*
 * Installs a recording sink, writes lines before, during and after its installation, and checks
 * that only those in between arrive, in order and unchanged.
 */
#include "vocira/base/log.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vocira_base::log {
namespace {

struct Written {
  Level level;
  std::string target;
  std::string message;
};

std::vector<Written>& written() {
  static std::vector<Written> lines;
  return lines;
}

void record(Level level, std::string_view target, std::string_view message) {
  // Copies both views, since the text they point to need not outlive the call.
  written().push_back({level, std::string(target), std::string(message)});
}

TEST(BaseLog, LinesReachTheInstalledSinkAndAreDroppedWithoutOne) {
  // The list is static and would keep lines from an earlier run in the same process.
  written().clear();
  set_sink(nullptr);
  write(Level::error, "vocira_test", "before any sink");
  set_sink(&record);
  write(Level::warn, "vocira_test::a", "first");
  write(Level::debug, "vocira_test::b", "second");
  set_sink(nullptr);
  write(Level::error, "vocira_test", "after the sink was removed");

  ASSERT_EQ(written().size(), 2u);
  EXPECT_EQ(written()[0].level, Level::warn);
  EXPECT_EQ(written()[0].target, "vocira_test::a");
  EXPECT_EQ(written()[0].message, "first");
  EXPECT_EQ(written()[1].level, Level::debug);
  EXPECT_EQ(written()[1].target, "vocira_test::b");
  EXPECT_EQ(written()[1].message, "second");
}

}  // namespace
}  // namespace vocira_base::log
