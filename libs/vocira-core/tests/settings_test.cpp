/*
 * Pins how the settings record is read from and written to its JSON file. Loading goes through
 * parsing, which takes the record whole or not at all, then through repairs of single members: a
 * bad shortcut is replaced and features that are not available are switched off. A damaged file is
 * moved aside, so that a later save cannot overwrite it. Most loads here name the available
 * features themselves, which keeps them independent of the environment and the machine's memory,
 * and a log capture opened before the load shows what was reported.
 */
#include "vocira/core/settings.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "vocira/core/atomic_file.hpp"
#include "vocira/core/log.hpp"

namespace vocira_core::settings {
namespace {

namespace fs = std::filesystem;
using spdlog::level::level_enum;

// The first flag is the cloud engine, the second one meeting summaries.
constexpr AvailableFeatures kEverything{true, true};
constexpr AvailableFeatures kNothing{false, false};

// A record with every member away from its default.
Settings all_changed() {
  Settings s;
  s.onboarded = true;
  s.shortcut = "RightOption";
  s.activation = Activation::Toggle;
  s.language = "nl";
  s.engine = EngineKind::Cloud;
  s.local_model = "best";
  s.cloud_api_base = "https://example.test/api";
  s.polish = true;
  s.remove_fillers = false;
  // Covers the three ways a character is written: non-ASCII as it is, a quote with a backslash,
  // and a tab as \t.
  s.vocabulary = {"Zoë", "say \"hi\"", "tab\there"};
  s.paste_trailing_space = false;
  s.sounds = false;
  s.launch_at_login = true;
  s.input_device = "USB Mic ü";
  s.analytics_enabled = false;
  s.wispr_import_dismissed = true;
  s.keep_meeting_audio = true;
  s.meeting_summaries = true;
  return s;
}

// The exact bytes of a saved file: two spaces of indent, the members in a fixed order and no
// newline at the end. It serves as input for loading and as expected output for saving, so both
// directions are held to the same text.
constexpr const char* kAllChangedPretty =
    "{\n"
    "  \"onboarded\": true,\n"
    "  \"shortcut\": \"RightOption\",\n"
    "  \"activation\": \"toggle\",\n"
    "  \"language\": \"nl\",\n"
    "  \"engine\": \"vocira-cloud\",\n"
    "  \"localModel\": \"best\",\n"
    "  \"cloudApiBase\": \"https://example.test/api\",\n"
    "  \"polish\": true,\n"
    "  \"removeFillers\": false,\n"
    "  \"vocabulary\": [\n"
    "    \"Zoë\",\n"
    "    \"say \\\"hi\\\"\",\n"
    "    \"tab\\there\"\n"
    "  ],\n"
    "  \"pasteTrailingSpace\": false,\n"
    "  \"sounds\": false,\n"
    "  \"launchAtLogin\": true,\n"
    "  \"inputDevice\": \"USB Mic ü\",\n"
    "  \"analyticsEnabled\": false,\n"
    "  \"wisprImportDismissed\": true,\n"
    "  \"keepMeetingAudio\": true,\n"
    "  \"meetingSummaries\": true\n"
    "}";

// Members without a value are written as null, not left out, and an empty list stays on one line.
constexpr const char* kDefaultsPretty =
    "{\n"
    "  \"onboarded\": false,\n"
    "  \"shortcut\": \"Ctrl+Alt+Space\",\n"
    "  \"activation\": \"push-to-talk\",\n"
    "  \"language\": \"auto\",\n"
    "  \"engine\": \"local\",\n"
    "  \"localModel\": \"small\",\n"
    "  \"cloudApiBase\": null,\n"
    "  \"polish\": false,\n"
    "  \"removeFillers\": true,\n"
    "  \"vocabulary\": [],\n"
    "  \"pasteTrailingSpace\": true,\n"
    "  \"sounds\": true,\n"
    "  \"launchAtLogin\": false,\n"
    "  \"inputDevice\": null,\n"
    "  \"analyticsEnabled\": true,\n"
    "  \"wisprImportDismissed\": false,\n"
    "  \"keepMeetingAudio\": false,\n"
    "  \"meetingSummaries\": false\n"
    "}";

// The folder starts empty, so there is no settings file until a test writes or saves one.
class SettingsFile : public ::testing::Test {
 protected:
  // Goes around save, so a test can put any bytes in place, valid or not.
  void write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  std::string read() { return read_file(path_).value_or("<missing>"); }
  // Keeps the messages of the settings log target at this one level, so other log lines do not
  // disturb the comparisons.
  std::vector<std::string> warnings(const log::Capture& c) { return c.messages(kLogTarget, level_enum::warn); }
  std::vector<std::string> infos(const log::Capture& c) { return c.messages(kLogTarget, level_enum::info); }

  vocira_test::TempDir temp_{"vocira-settings"};
  fs::path dir_ = temp_.path();
  fs::path path_ = dir_ / "settings.json";
};

// A first start is not a fault: no warning, no damage record, and no file until something is
// saved.
TEST_F(SettingsFile, MissingFileGivesDefaultsSilentlyAndCreatesNothing) {
  log::Capture capture;
  const auto loaded = Settings::load(path_, kEverything);
  EXPECT_FALSE(loaded.damaged);
  const Settings& s = loaded.value;
  EXPECT_EQ(s, Settings::defaults());
  EXPECT_EQ(s.shortcut, "Ctrl+Alt+Space");
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_FALSE(fs::exists(path_));
}

// There is no text to rescue here, so the folder is neither reported as damage nor moved aside.
TEST_F(SettingsFile, AFolderInItsPlaceGivesDefaultsSilently) {
  fs::create_directory(dir_ / "folder.json");
  log::Capture capture;
  const auto loaded = Settings::load(dir_ / "folder.json", kEverything);
  EXPECT_EQ(loaded.value, Settings::defaults());
  EXPECT_FALSE(loaded.damaged);
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_TRUE(fs::is_directory(dir_ / "folder.json"));
}

TEST_F(SettingsFile, ReadsEveryMember) {
  write(kAllChangedPretty);
  log::Capture capture;
  EXPECT_EQ(Settings::load(path_, kEverything).value, all_changed());
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(SettingsFile, MissingKeysTakeDefaultsAndUnknownKeysAreDropped) {
  // White space around the object is accepted, and null is a valid value for inputDevice, unlike
  // for sounds.
  write(" \n{\"sounds\": false, \"future\": {\"x\": [1, null]}, \"inputDevice\": null}\n ");
  Settings expected;
  expected.sounds = false;
  const Settings s = Settings::load(path_, kEverything).value;
  EXPECT_EQ(s, expected);
  // The unknown key was not kept in the record, so a load followed by a save removes it from the
  // file.
  ASSERT_TRUE(s.save(path_));
  EXPECT_EQ(read().find("future"), std::string::npos);

  write("{}");
  EXPECT_EQ(Settings::load(path_, kEverything).value, Settings::defaults());
}

// One bad member costs the whole record: "onboarded" is true in these objects, yet the result must
// equal the defaults. In return the user's text is preserved under a new name in the same folder.
TEST_F(SettingsFile, AnyDamageWarnsFallsBackAsAWholeAndKeepsTheFileAside) {
  // Each starts with a valid non-default member that must be lost too.
  const std::string damaged[] = {
      R"({"onboarded": true, "activation": "hold"})",
      R"({"onboarded": true, "sounds": "yes"})",
      R"({"onboarded": true, "sounds": null})",
      R"({"onboarded": true, "vocabulary": null})",
      R"({"onboarded": true, "vocabulary": ["a", 1]})",
      R"({"onboarded": true, "engine": 1})",
      R"({"onboarded": true, "cloudApiBase": 5})",
      R"({"onboarded": true, "language": null})",
      R"({"onboarded": true, "onboarded": true})",
      R"({"onboarded": true} x)",
      R"({"onboarded": true,})",
      R"({"onboarded": true)",
      "{\"onboarded\": true, \"language\": \"\xFF\"}",  // not UTF-8
      R"({"onboarded": true, "vocabulary": [")" + std::string(kReadLimit, 'a') + "\"]}",  // over the read limit
      "42",
      "\"settings\"",
      "null",
      "[]",
      "",
  };
  for (const std::string& text : damaged) {
    // One of the texts is longer than kReadLimit, so failure messages show just its beginning.
    const std::string shown = text.substr(0, 60);
    write(text);
    log::Capture capture;
    const auto loaded = Settings::load(path_, kEverything);
    EXPECT_EQ(loaded.value, Settings::defaults()) << shown;
    const auto lines = warnings(capture);
    ASSERT_FALSE(lines.empty()) << shown;
    EXPECT_EQ(lines[0].rfind("settings unreadable, using defaults: ", 0), 0u) << lines[0];
    // Moved aside byte for byte, so no save can replace it.
    ASSERT_TRUE(loaded.damaged) << shown;
    ASSERT_TRUE(loaded.damaged->kept) << loaded.damaged->move_error;
    EXPECT_FALSE(fs::exists(path_)) << shown;
    EXPECT_EQ(loaded.damaged->kept->parent_path(), dir_);
    EXPECT_EQ(loaded.damaged->kept->filename().string().rfind("settings.json.damaged-", 0), 0u);
    // The limit is doubled because one case is larger than kReadLimit and would not be read back
    // otherwise. Comparing inside EXPECT_TRUE keeps gtest from printing that huge text on a
    // failure.
    EXPECT_TRUE(read_file(*loaded.damaged->kept, 2 * kReadLimit).value_or("<missing>") == text) << shown;
    EXPECT_NE(loaded.damaged->user_text().find(loaded.damaged->kept->string()), std::string::npos);
    fs::remove(*loaded.damaged->kept);
  }
}

// Lines and columns count from 1. A bad value is reported where the value starts: in the first
// case two spaces, the eight characters of "sounds" in quotes, a colon and a space take columns 1
// to 12, so "yes" starts at 13. A duplicate is reported at its second key.
TEST_F(SettingsFile, WarningPointsAtTheFault) {
  struct Case {
    const char* text;
    const char* warning;
  };
  const Case cases[] = {
      {"{\n  \"onboarded\": true,\n  \"sounds\": \"yes\"\n}",
       "settings unreadable, using defaults: invalid value for \"sounds\": expected a boolean, found a string at "
       "line 3, column 13"},
      {"{\"activation\": \"hold\"}",
       "settings unreadable, using defaults: invalid value for \"activation\": unknown variant \"hold\", expected "
       "\"push-to-talk\" or \"toggle\" at line 1, column 16"},
      {"{\"sounds\": true,\n \"sounds\": false}",
       "settings unreadable, using defaults: duplicate key \"sounds\" at line 2, column 2"},
      {"7",
       "settings unreadable, using defaults: invalid type: an unsigned integer, expected struct Settings at "
       "line 1, column 1"},
  };
  for (const Case& c : cases) {
    write(c.text);
    log::Capture capture;
    (void)Settings::load(path_, kEverything);
    EXPECT_EQ(warnings(capture), std::vector<std::string>{c.warning});
  }
}

// An unknown engine word quietly means the local engine, whereas an unknown activation word
// damages the whole file. There is no trimming or case folding, so a trailing space is enough to
// miss the cloud engine.
TEST_F(SettingsFile, EngineWordIsExactAndCaseSensitive) {
  struct Case {
    const char* engine;
    EngineKind expected;
  };
  const Case cases[] = {{"vocira-cloud", EngineKind::Cloud}, {"Vocira-Cloud", EngineKind::Local},
                        {"VOCIRA-CLOUD", EngineKind::Local}, {"vocira-cloud ", EngineKind::Local},
                        {"remote", EngineKind::Local},       {"", EngineKind::Local}};
  for (const Case& c : cases) {
    write(std::string("{\"engine\": \"") + c.engine + "\"}");
    log::Capture capture;
    EXPECT_EQ(Settings::load(path_, kEverything).value.engine, c.expected) << c.engine;
    EXPECT_TRUE(capture.lines().empty());
  }
}

// Clamping changes the loaded record to fit the features. Without the cloud, the engine falls back
// to local and polish goes off; polish also goes off when the engine was local already, and then
// nothing is logged because no engine changed.
TEST_F(SettingsFile, ClampsToTheAvailableFeatures) {
  const std::string cloud_polish = R"({"engine": "vocira-cloud", "polish": true})";
  const std::string local_polish = R"({"engine": "local", "polish": true})";
  const std::string summaries = R"({"meetingSummaries": true})";
  const std::string cloud_off = "Vocira Cloud is off in this build; dictating on this computer instead";
  const std::string below_floor = "this computer is below the memory floor for meeting summaries; switching them off";
  struct Case {
    std::string file;
    AvailableFeatures features;
    EngineKind engine;
    bool polish;
    bool summaries;
    std::vector<std::string> infos;
  };
  // The messages are compared as an ordered list: when both features are missing, the one about
  // summaries comes before the one about the cloud.
  const Case cases[] = {
      {cloud_polish, kNothing, EngineKind::Local, false, false, {cloud_off}},
      {cloud_polish, {true, false}, EngineKind::Cloud, true, false, {}},
      {local_polish, kNothing, EngineKind::Local, false, false, {}},
      {summaries, {true, false}, EngineKind::Local, false, false, {below_floor}},
      {summaries, {false, true}, EngineKind::Local, false, true, {}},
      {R"({"meetingSummaries": true, "engine": "vocira-cloud"})",
       kNothing,
       EngineKind::Local,
       false,
       false,
       {below_floor, cloud_off}},
  };
  for (const Case& c : cases) {
    write(c.file);
    log::Capture capture;
    const Settings s = Settings::load(path_, c.features).value;
    EXPECT_EQ(s.engine, c.engine) << c.file;
    EXPECT_EQ(s.polish, c.polish) << c.file;
    EXPECT_EQ(s.meeting_summaries, c.summaries) << c.file;
    EXPECT_EQ(infos(capture), c.infos) << c.file;
  }
}

// Without a features argument, load asks the process itself. The switch is accepted despite its
// spaces and capital letter, and the address from the environment wins over the file's own, with
// its spaces and closing slash removed.
TEST_F(SettingsFile, ProcessSwitchesApplyByDefault) {
  // The same values as the switch test, so the order of tests in one process does not matter.
  ::setenv("VOCIRA_CLOUD", " Yes ", 1);
  ::setenv("VOCIRA_CLOUD_API_BASE", " http://127.0.0.1:1/ ", 1);
  write(R"({"engine": "vocira-cloud", "polish": true, "cloudApiBase": "https://mine.test"})");
  Settings s = Settings::load(path_).value;
  EXPECT_EQ(s.engine, EngineKind::Cloud);
  EXPECT_TRUE(s.polish);
  EXPECT_EQ(s.cloud_api_base_url(), "http://127.0.0.1:1");
  s.meeting_summaries = true;
  s.clamp_to_available_features();
  // Whether summaries survive depends on the memory of the machine running the test, so the
  // expected value is asked for and not written down.
  EXPECT_EQ(s.meeting_summaries, above_memory_floor());
}

// Unlike damage, a shortcut that does not parse costs that one member: "sounds" keeps its value
// from the file, and the file is not rewritten.
TEST_F(SettingsFile, InvalidShortcutIsReplacedInMemoryOnly) {
  const std::string text = R"({"shortcut": "Space", "sounds": false})";
  write(text);
  log::Capture capture;
  const Settings s = Settings::load(path_, kEverything).value;
  EXPECT_EQ(s.shortcut, "Ctrl+Alt+Space");
  EXPECT_FALSE(s.sounds);
  EXPECT_EQ(warnings(capture), std::vector<std::string>{"shortcut “Space” dropped (Add a modifier like Alt or Ctrl, or "
                                                        "pick an F-key.); back to Ctrl+Alt+Space"});
  EXPECT_EQ(read(), text);  // a readable file stays where it is

  write(R"({"shortcut": "Alt+Space"})");  // the old default still parses and is kept
  EXPECT_EQ(Settings::load(path_, kEverything).value.shortcut, "Alt+Space");
}

TEST_F(SettingsFile, SavesPrettyPrivateAndAtomically) {
  // Neither of the two folders exists yet, so save has to create them.
  const fs::path nested = dir_ / "new" / "folder" / "settings.json";
  ASSERT_TRUE(Settings::defaults().save(nested));
  EXPECT_EQ(read_file(nested).value_or(""), kDefaultsPretty);
  struct stat info {};
  ASSERT_EQ(::stat(nested.c_str(), &info), 0);
  // Read and write for the owner and nothing for anybody else.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A leftover temporary file would mean that the last step, the rename over the real name, did
  // not happen.
  EXPECT_FALSE(fs::exists(dir_ / "new" / "folder" / "settings.json.tmp"));

  // The second save meets an existing file and must replace it completely.
  ASSERT_TRUE(all_changed().save(nested));
  EXPECT_EQ(read_file(nested).value_or(""), kAllChangedPretty);
}

// Vocabulary entries are stored as typed, even padded or empty ones; cleaning them up is left to
// vocabulary_prompt.
TEST_F(SettingsFile, SaveThenLoadGivesTheRecordBack) {
  Settings s = all_changed();
  s.vocabulary.push_back("\u00A0spaced\u00A0");
  s.vocabulary.push_back("");
  ASSERT_TRUE(s.save(path_));
  EXPECT_EQ(Settings::load(path_, kEverything).value, s);
}

TEST_F(SettingsFile, SaveFailuresAreReported) {
  // A regular file stands where a folder is needed, so the path cannot be created and the system's
  // reason reaches the caller.
  std::ofstream(dir_ / "plain") << "x";
  auto failed = Settings::defaults().save(dir_ / "plain" / "settings.json");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Not a directory (os error 20)");
}

TEST_F(SettingsFile, SaveRefusesWhatLoadCouldNotReadBack) {
  write(kAllChangedPretty);
  Settings huge = Settings::defaults();
  // The word alone is as long as the read limit, so with the JSON around it the text is over the
  // limit. Written out, it would count as damaged on the next load; refusing it leaves the
  // previous file as it was.
  huge.vocabulary.push_back(std::string(kReadLimit, 'w'));
  const Status saved = huge.save(path_);
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("can be read back"), std::string::npos) << saved.error();
  EXPECT_EQ(read(), kAllChangedPretty);
}

// Same members and order as the pretty form. Spaces inside a string are content and stay.
TEST(Settings, CompactFormHasNoWhiteSpace) {
  EXPECT_EQ(*Settings::defaults().to_json(),
            "{\"onboarded\":false,\"shortcut\":\"Ctrl+Alt+Space\",\"activation\":\"push-to-talk\",\"language\":"
            "\"auto\",\"engine\":\"local\",\"localModel\":\"small\",\"cloudApiBase\":null,\"polish\":false,"
            "\"removeFillers\":true,\"vocabulary\":[],\"pasteTrailingSpace\":true,\"sounds\":true,\"launchAtLogin\":"
            "false,\"inputDevice\":null,\"analyticsEnabled\":true,\"wisprImportDismissed\":false,\"keepMeetingAudio\":"
            "false,\"meetingSummaries\":false}");
  Settings s;
  s.vocabulary = {"a b", "\"q\""};
  EXPECT_NE(s.to_json()->find("\"vocabulary\":[\"a b\",\"\\\"q\\\"\"],"), std::string::npos);
}

// Takes JSON that is already parsed, with the same rules as a file: missing members get defaults,
// unknown ones are ignored, and anything but an object is refused.
TEST(Settings, FromJsonReadsLikeTheFile) {
  auto partial = Settings::from_json(json::Json::parse(R"({"language": "de", "unknown": 1})"));
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->language, "de");
  EXPECT_EQ(partial->shortcut, "Ctrl+Alt+Space");
  for (const char* value : {"\"text\"", "3", "true", "null", "[]"}) {
    auto refused = Settings::from_json(json::Json::parse(value));
    ASSERT_FALSE(refused) << value;
    EXPECT_NE(refused.error().find("expected struct Settings"), std::string::npos) << refused.error();
  }
  // The stored word is "toggle", and the comparison is case-sensitive.
  EXPECT_FALSE(Settings::from_json(json::Json::parse(R"({"activation": "Toggle"})")));
}

// Entries are trimmed, blank ones dropped and the rest joined with a comma and a space, so "
// alpha ", "", "beta", "   " gives "alpha, beta". Order and duplicates stay, and the ideographic
// space U+3000 counts as blank. With nothing left there is no prompt at all, not an empty one.
TEST(Settings, VocabularyPrompt) {
  struct Case {
    std::vector<std::string> vocabulary;
    std::optional<std::string> prompt;
  };
  const Case cases[] = {
      {{"  alpha ", "", "beta", "   "}, "alpha, beta"},
      {{}, std::nullopt},
      {{" ", "\u3000", "\t\n"}, std::nullopt},
      {{"b", "a", "b"}, "b, a, b"},
      {{"New York City"}, "New York City"},
  };
  for (const Case& c : cases) {
    Settings s;
    s.vocabulary = c.vocabulary;
    EXPECT_EQ(s.vocabulary_prompt(), c.prompt);
  }
}

// The override comes first, then the setting, then the built-in address. A candidate that is blank
// after trimming is passed over, and closing slashes are cut from the winner. "///" is not blank,
// so it wins over the built-in address and ends up empty.
TEST(Settings, CloudAddress) {
  const std::string builtin = "https://api.vocira.example/";
  struct Case {
    std::optional<std::string> override_base;
    std::optional<std::string> setting;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "https://api.vocira.example"},
      {std::nullopt, "  https://mine.test/v1///  ", "https://mine.test/v1"},
      {std::nullopt, " \t ", "https://api.vocira.example"},
      {"http://127.0.0.1:8080/", "https://mine.test", "http://127.0.0.1:8080"},
      {" ", "https://mine.test", "https://mine.test"},
      {std::nullopt, "///", ""},
  };
  for (const Case& c : cases) {
    Settings s;
    s.cloud_api_base = c.setting;
    // Both outer candidates are passed in, so variables set by another test in this process play
    // no part.
    EXPECT_EQ(s.cloud_api_base_url(c.override_base, builtin), c.expected);
  }
  EXPECT_EQ(default_cloud_api_base(), "https://api.vocira.example");
}

}  // namespace
}  // namespace vocira_core::settings
