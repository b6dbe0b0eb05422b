/*
 * Checks how switches are decided from environment variables, a preferences file and the installed
 * memory. Most cases go through functions that take their input as arguments, so a table can cover
 * them without touching the process. The remaining tests set real environment variables, which the
 * whole process shares, and so must set them before asking for the value that depends on them.
 */
#include "vocira/core/switches.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace vocira_core::settings {
namespace {

namespace fs = std::filesystem;

TEST(Switches, ParseFlagWords) {
  struct Case {
    std::optional<std::string_view> text;
    bool fallback;
    bool expected;
  };
  // Blank or unknown text gives the fallback, so "enabled" appears with both fallbacks and follows
  // each. Known words are paired with the opposite fallback, which shows that the word decided.
  // White space around a word is dropped by the Unicode meaning, as the no-break and ideographic
  // spaces around "oN" show.
  const Case cases[] = {
      {std::nullopt, false, false}, {std::nullopt, true, true},
      {"", false, false},           {"  \t ", true, true},
      {"2", false, false},          {"enabled", false, false},
      {"enabled", true, true},      {" TRUE ", false, true},
      {"Yes", false, true},         {"on", false, true},
      {"1", false, true},           {"\u00A0oN\u3000", false, true},
      {"0", true, false},           {"No", true, false},
      {"OFF", true, false},         {"false", true, false},
      {"ＴＲＵＥ", false, false},  // only ASCII letters are lower-cased
      {"true!", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_flag(c.text, c.fallback), c.expected) << (c.text ? *c.text : "<none>") << " / " << c.fallback;
  }
}

TEST(Switches, CloudAddressOverride) {
  // Unset, empty and blank all mean no override; other text is trimmed at its ends and keeps its
  // closing slash.
  EXPECT_EQ(cloud_api_base_override_from(std::nullopt), std::nullopt);
  EXPECT_EQ(cloud_api_base_override_from(""), std::nullopt);
  EXPECT_EQ(cloud_api_base_override_from(" \t\u00A0 "), std::nullopt);
  EXPECT_EQ(cloud_api_base_override_from("  http://127.0.0.1:9/ \n"), "http://127.0.0.1:9/");
}

// Gives each test a fresh folder. temp_ must stay declared before dir_, which is initialised from
// it.
class MeetingsSwitch : public ::testing::Test {
 protected:
  vocira_test::TempDir temp_{"vocira-switches"};
  fs::path dir_ = temp_.path();
};

TEST_F(MeetingsSwitch, EnvironmentWinsBothWaysElseTheUserDefault) {
  struct Case {
    std::optional<std::string_view> env;
    std::optional<std::string> preferences;  // none: no file
    bool expected;
  };
  // A recognised environment word wins over the file: "0" beats true. "maybe" is not one, so the
  // file's true stands. In the file only a JSON true under the right key counts; the string "yes",
  // the number 1, a repeated key or text that does not parse gives false.
  const Case cases[] = {
      {"0", R"({"MeetingsEnabled": true})", false},
      {std::nullopt, R"({"MeetingsEnabled": true})", true},
      {"maybe", R"({"MeetingsEnabled": true})", true},
      {std::nullopt, std::nullopt, false},
      {"yes", std::nullopt, true},
      {std::nullopt, R"({"other": true})", false},
      {std::nullopt, R"({"MeetingsEnabled": false})", false},
      {std::nullopt, R"({"MeetingsEnabled": "yes"})", false},
      {std::nullopt, R"({"MeetingsEnabled": 1})", false},
      {std::nullopt, R"({"MeetingsEnabled": true, "MeetingsEnabled": true})", false},  // damaged
      {std::nullopt, R"({"MeetingsEnabled": tr)", false},
      {std::nullopt, R"([true])", false},
      {std::nullopt, "\xFF", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A new name for each case, so a case without preferences finds no file left by an earlier
    // one.
    const fs::path file = dir_ / ("preferences" + std::to_string(n++) + ".json");
    if (c.preferences) std::ofstream(file) << *c.preferences;
    EXPECT_EQ(meetings_enabled_from(c.env, meetings_user_default_from(file)), c.expected)
        << (c.env ? *c.env : "<unset>") << " / " << c.preferences.value_or("<no file>");
  }
}

TEST_F(MeetingsSwitch, PreferencesLiveInTheConfigFolder) {
  ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  EXPECT_EQ(preferences_path(), dir_ / "app.vocira.Vocira" / "preferences.json");
  EXPECT_NE(meetings_off_message().find((dir_ / "app.vocira.Vocira" / "preferences.json").string()),
            std::string::npos);
  // rfind with position 0 can match only at the start, which makes this a prefix check.
  EXPECT_EQ(meetings_off_message().rfind("Meetings are off (`VOCIRA_MEETINGS=1`, or \"MeetingsEnabled\": true in ", 0),
            0u);
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);  // not absolute: ignored
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(preferences_path(), fs::path("/home/someone/.config/app.vocira.Vocira/preferences.json"));

  // The process switch reads the same file.
  ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  ::unsetenv("VOCIRA_MEETINGS");
  // The folder and file must be in place before meetings_enabled() is asked.
  fs::create_directories(dir_ / "app.vocira.Vocira");
  std::ofstream(dir_ / "app.vocira.Vocira" / "preferences.json") << R"({"MeetingsEnabled": true})";
  EXPECT_TRUE(meetings_enabled());
}

TEST(Switches, MemoryFloorComparesInstalledWholeGiB) {
  constexpr std::uint64_t GiB = 1ull << 30;
  struct Case {
    std::optional<std::uint64_t> bytes;
    bool expected;
  };
  // Bytes are rounded up to whole GiB before the comparison: 7.6 becomes 8 and passes, while 7 GiB
  // less one byte becomes 7 and does not. The largest 64-bit value must pass too, so the rounding
  // may not wrap round to a small number. An unknown size counts as below the floor.
  const Case cases[] = {
      {8 * GiB, true},
      {8 * GiB - 1, true},                // rounds up to 8
      {static_cast<std::uint64_t>(7.6 * GiB), true},  // what an 8 GB machine reports
      {7 * GiB, false},
      {7 * GiB - 1, false},
      {16 * GiB, true},
      {~0ull, true},
      {0, false},
      {std::nullopt, false},
  };
  for (const Case& c : cases) EXPECT_EQ(above_memory_floor_from(c.bytes), c.expected) << c.bytes.value_or(0);
  EXPECT_TRUE(total_memory_bytes().has_value());
}

TEST(Switches, EnvironmentVariablesThatAreNotUtf8CountAsUnset) {
  ::setenv("VOCIRA_TEST_FLAG", "on\xFF", 1);
  // The byte FF never occurs in UTF-8, so the whole value is dropped rather than read as "on".
  EXPECT_EQ(environment_variable("VOCIRA_TEST_FLAG"), std::nullopt);
  ::setenv("VOCIRA_TEST_FLAG", "on", 1);
  EXPECT_EQ(environment_variable("VOCIRA_TEST_FLAG"), "on");
  ::unsetenv("VOCIRA_TEST_FLAG");
  EXPECT_EQ(environment_variable("VOCIRA_TEST_FLAG"), std::nullopt);
}

TEST(Switches, ComputedOnceAndFixedForTheProcess) {
  ::setenv("VOCIRA_CLOUD", " Yes ", 1);
  ::setenv("VOCIRA_CLOUD_API_BASE", " http://127.0.0.1:1/ ", 1);
  std::vector<std::thread> threads;
  // char and not bool: vector<bool> packs its elements into shared bytes, and threads writing
  // neighbours would race.
  std::vector<char> seen(8);
  for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = cloud_available(); });
  for (auto& t : threads) t.join();
  for (char v : seen) EXPECT_TRUE(v);
  EXPECT_EQ(cloud_api_base_override(), "http://127.0.0.1:1/");

  ::setenv("VOCIRA_CLOUD", "0", 1);
  ::unsetenv("VOCIRA_CLOUD_API_BASE");
  // The variables now say otherwise, yet the first answers must hold. This works only if nothing
  // in the process asked for them before the values above were set.
  EXPECT_TRUE(cloud_available());
  EXPECT_EQ(cloud_api_base_override(), "http://127.0.0.1:1/");
}

}  // namespace
}  // namespace vocira_core::settings
