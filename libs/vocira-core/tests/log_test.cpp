#include "vocira/core/log.hpp"

#include <gtest/gtest.h>

namespace vocira_core::log {
namespace {

using spdlog::level::level_enum;

TEST(LogFilter, LongestMatchingPrefixDecides) {
  struct Case {
    const char* spec;
    const char* target;
    level_enum expected;
  };
  const Case cases[] = {
      {"warn,vocira=info", "vocira_core::settings", level_enum::info},
      {"warn,vocira=info", "hyper", level_enum::warn},
      {"warn,vocira_core::settings=debug", "vocira_core::settings", level_enum::debug},
      {"warn,vocira_core::settings=debug", "vocira_core::history", level_enum::warn},
      {"vocira=info,vocira_stt=off", "vocira_stt::whisper", level_enum::off},
      {"vocira=info", "other", level_enum::off},
      {"vocira_core", "vocira_core::settings", level_enum::trace},
      {" TRACE , vocira = ERROR ", "vocira_x", level_enum::err},
      {"vocira=loud,info", "vocira_x", level_enum::info},  // a bad level is skipped
      {"", "vocira_x", level_enum::err},
  };
  for (const Case& c : cases) EXPECT_EQ(level_for(c.spec, c.target), c.expected) << c.spec << " / " << c.target;
}

TEST(LogCapture, RecordsEveryLevelWhileAlive) {
  set_filter("warn");
  auto settings = logger("vocira_core::settings");
  EXPECT_EQ(settings, logger("vocira_core::settings"));
  {
    Capture capture;
    settings->debug("hidden from output {}", 1);
    settings->warn("settings unreadable, using defaults: {}", "oops");
    logger("vocira_core::other")->info("x");
    EXPECT_EQ(capture.messages("vocira_core::settings", level_enum::warn),
              std::vector<std::string>{"settings unreadable, using defaults: oops"});
    EXPECT_EQ(capture.messages("vocira_core::settings", level_enum::debug),
              std::vector<std::string>{"hidden from output 1"});
    EXPECT_EQ(capture.lines().size(), 3u);
  }
  EXPECT_FALSE(settings->should_log(level_enum::info));
  set_filter(kDefaultFilter);
  EXPECT_TRUE(settings->should_log(level_enum::info));
}

}  // namespace
}  // namespace vocira_core::log
