/*
 * Checks how log lines are filtered, captured and printed. A filter text is a comma-separated list
 * of levels and target=level pairs, from which a level is worked out for each target name. The
 * filter is shared by the whole process, so tests that change it put the default back before they
 * end. Capture objects see lines the filter would hide, which lets tests check messages without
 * reading standard output.
 */
#include "vocira/core/log.hpp"

#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "vocira/base/log.hpp"

namespace vocira_core::log {
namespace {

using spdlog::level::level_enum;

TEST(LogFilter, LongestMatchingPrefixDecides) {
  struct Case {
    const char* spec;
    const char* target;
    level_enum expected;
  };
  // Targets match as plain text prefixes, not by whole name parts, so "vocira" covers
  // vocira_core::settings. The longest match wins over the bare level, which serves as the
  // default. A target without a level lets everything through. If nothing matches and there is no
  // default, the target is off, but an empty filter still lets errors through.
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

// A filter that is not understood would silence every target (a bare typo
// reads as a target name) or half-apply; such a filter is replaced whole.
TEST(LogFilter, TyposAreNotUnderstood) {
  struct Case {
    const char* spec;
    bool understood;
  };
  // This check is stricter than level_for: "vocira=loud,info" still yields a level there, but is
  // not understood here. Case is ignored for levels but not for targets, so TRACE passes and
  // Vocira does not. Empty parts, as in "warn,,", do no harm.
  const Case cases[] = {
      {"warn,vocira=info", true},
      {" TRACE , vocira = ERROR ", true},
      {"debug", true},
      {"vocira_desktop_lib::pipeline=debug,warn", true},
      {"vocira_stt", true},
      {"voc=debug", true},
      {"warn,,", true},
      {"debgu", false},
      {"verbose", false},
      {"vocira=loud,info", false},
      {"vocira=", false},
      {"=debug", false},
      {"warn,vocira info", false},
      {"Vocira=info", false},
      {"warn;vocira=info", false},
  };
  for (const Case& c : cases) EXPECT_EQ(filter_understood(c.spec), c.understood) << c.spec;
}

TEST(LogCapture, RecordsEveryLevelWhileAlive) {
  // Set above debug and info on purpose, so those lines can be recorded only because a Capture is
  // alive.
  set_filter("warn");
  auto settings = logger("vocira_core::settings");
  // Asking twice for a name gives the same logger, so a pointer kept by a caller also follows
  // later filter changes.
  EXPECT_EQ(settings, logger("vocira_core::settings"));
  {
    // Must end with this block: the check after it expects the filter to be in force again.
    Capture capture;
    settings->debug("hidden from output {}", 1);
    settings->warn("settings unreadable, using defaults: {}", "oops");
    logger("vocira_core::other")->info("x");
    EXPECT_EQ(capture.messages("vocira_core::settings", level_enum::warn),
              std::vector<std::string>{"settings unreadable, using defaults: oops"});
    EXPECT_EQ(capture.messages("vocira_core::settings", level_enum::debug),
              std::vector<std::string>{"hidden from output 1"});
    // The count covers all targets, including the line from vocira_core::other.
    EXPECT_EQ(capture.lines().size(), 3u);
  }
  EXPECT_FALSE(settings->should_log(level_enum::info));
  set_filter(kDefaultFilter);
  // The logger was fetched under the old filter, so this shows that set_filter also reaches
  // existing loggers.
  EXPECT_TRUE(settings->should_log(level_enum::info));
}

// The runtime libraries log through the base library; once this log is set
// up their lines arrive here under their own targets.
TEST(LogCapture, ReceivesTheBaseLibrarysLines) {
  // Has to run before the writes below, because it connects the base library to this log.
  setup();
  Capture capture;
  vocira_base::log::write(vocira_base::log::Level::warn, "vocira_whisper::model", "whisper model rejected: short");
  vocira_base::log::write(vocira_base::log::Level::debug, "vocira_gemma", "detail");
  EXPECT_EQ(capture.messages("vocira_whisper::model", level_enum::warn),
            std::vector<std::string>{"whisper model rejected: short"});
  EXPECT_EQ(capture.messages("vocira_gemma", level_enum::debug), std::vector<std::string>{"detail"});
}

TEST(LogOutput, FilterDecidesWhatReachesStandardOutput) {
  set_filter("warn,vocira=info");
  ::testing::internal::CaptureStdout();
  logger("vocira_core::settings")->info("shown {}", 1);
  logger("vocira_core::settings")->debug("not shown");
  logger("hyper::client")->info("not shown either");
  logger("hyper::client")->warn("a warning");
  // Ends the capture and hands over the text, so it must come before the output is examined.
  const std::string out = ::testing::internal::GetCapturedStdout();
  set_filter(kDefaultFilter);

  // Level names are padded to five characters, which is why INFO and WARN are followed by a space
  // inside the group. The time is UTC with milliseconds.
  const std::regex line(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (INFO |WARN ) [a-z_:]+\] .*)");
  std::vector<std::string> lines;
  std::istringstream stream(out);
  for (std::string l; std::getline(stream, l);) lines.push_back(l);
  // Of the four lines, the debug line falls below vocira=info and the hyper info line below the
  // default warn. The count must hold before the two lines are accessed by index.
  ASSERT_EQ(lines.size(), 2u) << out;
  EXPECT_TRUE(std::regex_match(lines[0], line)) << lines[0];
  EXPECT_NE(lines[0].find(" INFO  vocira_core::settings] shown 1"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(" WARN  hyper::client] a warning"), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace vocira_core::log
