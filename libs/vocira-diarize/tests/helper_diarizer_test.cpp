// HelperDiarizer against small scripted helper programs.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "vocira/core/log.hpp"
#include "vocira/diarize/helper_diarizer.hpp"
#include "vocira/diarize/locate_helper.hpp"

namespace vocira_diarize {
namespace {

namespace fs = std::filesystem;
using vocira_core::meeting::DiarizeOptions;
using vocira_core::meeting::SpeakerTurn;

// Gives each test its own temporary folder with an audio file in it, and runs a scripted helper
// through a real HelperDiarizer.
class Scratch : public ::testing::Test {
 protected:
  // The scripts never look at the audio, so a few bytes are enough for the file to exist.
  void SetUp() override { std::ofstream(audio_) << "RIFF"; }

  // A helper program: a shell script with the given body.
  fs::path script(const std::string& body, const char* name = "helper.sh") {
    fs::path path = dir_ / name;
    // The stream is a temporary, so the file is closed at the end of this statement. Linux refuses
    // to execute a file that is still open for writing. Using the same name again overwrites the
    // earlier script.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  // What one run gave: the outcome and the percentages in the order they were reported. The
  // outcome starts as an error, so a call that was never made cannot pass for a success.
  struct Call {
    vocira_core::Result<std::vector<SpeakerTurn>, vocira_core::Error> outcome =
        vocira_core::Err(std::string("not run"));
    std::vector<int> percents;
  };

  // An empty audio path stands for audio_, because a default argument cannot name a member of the
  // object.
  Call diarize(const fs::path& helper, std::function<bool()> cancel = [] { return false; },
               fs::path audio = {}) {
    HelperDiarizer diarizer(helper, dir_ / "speakerkit");
    Call call;
    auto caller = std::this_thread::get_id();
    call.outcome = diarizer.diarize(
        audio.empty() ? audio_ : audio, DiarizeOptions{},
        [&](std::uint8_t p) {
          // Progress must arrive on the thread that called diarize(), which is why the callback
          // can fill the vector without a lock.
          EXPECT_EQ(std::this_thread::get_id(), caller);
          call.percents.push_back(p);
        },
        cancel);
    return call;
  }

  // Maps success to "ok", so that a table needs only one column for the expected outcome.
  static std::string error_of(const Call& call) { return call.outcome ? "ok" : call.outcome.error().text; }

  // Must stay above dir_ and audio_: members are initialized in the order of declaration, and each
  // of these is built from the one before.
  vocira_test::TempDir temp_{"diarize-test"};
  fs::path dir_ = temp_.path();
  fs::path audio_ = dir_ / "meeting.wav";
};

// Prints the given lines after reading the request.
std::string emits(const std::string& lines, int exit_code = 0) {
  // The script reads its input to the end first, so the request is taken in full before anything
  // is printed. The lines stand in single quotes and must not contain an apostrophe. printf '%s'
  // copies them as they are and adds no line feed.
  return "cat > /dev/null\nprintf '%s' '" + lines + "'\nexit " + std::to_string(exit_code);
}

using HelperDiarizerTest = Scratch;

TEST_F(HelperDiarizerTest, SendsTheRequestAndEndsItsInput) {
  // cat returns only at the end of its input, so the result line appears only if the diarizer
  // closes the pipe after the request.
  fs::path helper = script("cat > \"$(dirname \"$0\")/request.txt\"\n"
                           "echo '{\"type\":\"result\",\"segments\":[]}'");
  Call call = diarize(helper);
  ASSERT_TRUE(call.outcome) << error_of(call);
  EXPECT_TRUE(call.outcome->empty());
  // This helper prints no progress, so the 100 comes from the diarizer itself on success.
  EXPECT_EQ(call.percents, std::vector<int>{100});
  std::ifstream text(dir_ / "request.txt");
  std::stringstream request;
  request << text.rdbuf();
  EXPECT_EQ(request.str(), "{\"audioPath\":\"" + audio_.string() +
                               "\",\"sampleRate\":16000,\"minSpeakers\":null,\"maxSpeakers\":null,"
                               "\"modelDir\":\"" + (dir_ / "speakerkit").string() + "\"}\n");
}

TEST_F(HelperDiarizerTest, ReadsFramesAndSortsTheTurns) {
  // Mixes valid frames with lines that must be passed over without failing the run: an empty one,
  // percentages that are too large, fractional or quoted, and plain garbage. The second result
  // replaces the first, so OLD must not show up.
  const std::string output =
      "\n"
      "  {\"type\":\"progress\",\"percent\":0}  \n"
      "{\"percent\":40,\"type\":\"progress\"}\r\n"
      "{\"type\":\"progress\",\"percent\":150}\n"
      "{\"type\":\"progress\",\"percent\":300}\n"
      "{\"type\":\"progress\",\"percent\":50.5}\n"
      "{\"type\":\"progress\",\"percent\":\"60\"}\n"
      "garbage\n"
      "{\"type\":\"result\",\"segments\":[{\"startMs\":1,\"endMs\":2,\"speaker\":\"OLD\"}]}\n"
      "{\"type\":\"result\",\"segments\":["
      "{\"startMs\":5000,\"endMs\":6000,\"speaker\":\"SPEAKER_01\"},"
      "{\"startMs\":3000,\"endMs\":3000,\"speaker\":\"SPEAKER_00\"},"
      "{\"startMs\":1000,\"endMs\":2000,\"speaker\":\"SPEAKER_01\"},"
      "{\"startMs\":1000,\"endMs\":2000,\"speaker\":\"SPEAKER_00\"},"
      "{\"startMs\":1000,\"endMs\":1500,\"speaker\":\"SPEAKER_02\"},"
      "{\"startMs\":7000,\"endMs\":6500,\"speaker\":\"SPEAKER_00\"}]}";  // last line without a line feed
  Call call = diarize(script(emits(output)));
  ASSERT_TRUE(call.outcome) << error_of(call);
  // 0 and 40 pass through, 150 is lowered to 100, the three bad values are dropped, and the last
  // 100 marks the success.
  EXPECT_EQ(call.percents, (std::vector<int>{0, 40, 100, 100}));
  // Turns are ordered by start, then by end. The two that run from 1000 to 2000 keep the helper's
  // order, SPEAKER_01 before SPEAKER_00, so the sort must be stable and must not compare labels.
  // The turns 3000-3000 and 7000-6500 are gone because they do not end after they start.
  EXPECT_EQ(*call.outcome, (std::vector<SpeakerTurn>{{1000, 1500, "SPEAKER_02"},
                                                     {1000, 2000, "SPEAKER_01"},
                                                     {1000, 2000, "SPEAKER_00"},
                                                     {5000, 6000, "SPEAKER_01"}}));
}

// The order of precedence: an error frame beats both a result and the exit status, and the last
// error frame counts. A failed read beats a result that follows it. A result counts only with exit
// status 0, and a clean exit without a result is still an error.
TEST_F(HelperDiarizerTest, OutcomeRules) {
  const std::string result = "{\"type\":\"result\",\"segments\":[]}\n";
  const std::string bare = "{\"type\":\"other\",\"segments\":[{\"startMs\":1,\"endMs\":2,\"speaker\":\"A\"}]}\n";
  struct Case {
    const char* name;
    std::string body;
    std::string expected;  // "ok" or the error text
  };
  // Rows that need a signal or raw bytes write their script by hand instead of using emits(). In
  // the row with bad bytes, substr() drops the line feed of the result because echo adds one.
  const std::vector<Case> cases = {
      {"error then result", emits("{\"type\":\"error\",\"message\":\"first\"}\n" + result), "first"},
      {"later error wins", emits("{\"type\":\"error\",\"message\":\"one\"}\n{\"type\":\"error\",\"message\":\"two\"}\n", 1), "two"},
      {"helper's text passes unchanged",
       emits("{\"type\":\"error\",\"message\":\"bad request: audioPath does not exist\"}\n", 1),
       "bad request: audioPath does not exist"},
      {"error outranks exit status", emits("{\"type\":\"error\",\"message\":\"boom\"}\n", 3), "boom"},
      {"result with exit 1", emits(result, 1), "the diarizer exited with exit status: 1"},
      {"no result, exit 0", emits("{\"type\":\"progress\",\"percent\":5}\n"),
       "the diarizer exited with exit status: 0 without a result"},
      {"bare list is no result", emits("[{\"startMs\":1,\"endMs\":2,\"speaker\":\"A\"}]\n"),
       "the diarizer exited with exit status: 0 without a result"},
      {"bare result fallback", emits(bare), "ok"},
      {"killed by a signal", "cat > /dev/null\nkill -9 $$", "the diarizer exited with signal: 9 (SIGKILL) without a result"},
      {"aborted", "cat > /dev/null\nkill -TERM $$", "the diarizer exited with signal: 15 (SIGTERM) without a result"},
      {"bad bytes", "cat > /dev/null\nprintf '\\377\\n'\necho '" + result.substr(0, result.size() - 1) + "'",
       "could not read from the diarizer: stream did not contain valid UTF-8"},
      {"bad bytes after an error",
       emits("{\"type\":\"error\",\"message\":\"held\"}\n") + "\nprintf '\\377\\n'", "held"},
  };
  // Every row overwrites the same helper.sh, so the rows have to run one after the other.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(diarize(script(c.body))), c.expected);
  }
}

TEST_F(HelperDiarizerTest, OverlongLineIsSkipped) {
  // head and tr make 20,000,000 letters without a line feed. The line feed at the start of the
  // printf ends that line, so the result begins on a fresh one and must still be found.
  fs::path helper = script(
      "cat > /dev/null\n"
      "head -c 20000000 /dev/zero | tr '\\0' a\n"
      "printf '\\n{\"type\":\"result\",\"segments\":[{\"startMs\":1,\"endMs\":2,\"speaker\":\"A\"}]}\\n'");
  Call call = diarize(helper);
  ASSERT_TRUE(call.outcome) << error_of(call);
  EXPECT_EQ(call.outcome->size(), 1u);
}

TEST_F(HelperDiarizerTest, FloodOfProgressLinesThenAResult) {
  // Half a million progress lines (16 MB) before the result: the reader waits
  // for the caller instead of queueing them all.
  fs::path helper = script(
      "cat > /dev/null\n"
      "yes '{\"type\":\"progress\",\"percent\":5}' | head -n 500000\n"
      "printf '{\"type\":\"result\",\"segments\":[{\"startMs\":1,\"endMs\":2,\"speaker\":\"A\"}]}\\n'");
  Call call = diarize(helper);
  ASSERT_TRUE(call.outcome) << error_of(call);
  EXPECT_EQ(call.outcome->size(), 1u);
  // 500,000 lines and the closing 100: waiting for room must not drop or merge any progress.
  EXPECT_EQ(call.percents.size(), 500'001u);
}

TEST_F(HelperDiarizerTest, OversizedResultsAreRefusedWithAReason) {
  struct Case {
    const char* name;
    std::string awk;  // prints the result line's segments
    std::string expected;
  };
  // Both result lines must stay short enough to be read as lines. A skipped line would give the
  // "without a result" text instead of the cap's message. The label is 15 * 1024 pieces of 1024
  // bytes, or 15,728,640 bytes.
  const std::vector<Case> cases = {
      {"250,000 turns",
       "for (i = 0; i < 250000; i++) printf \"%s{\\\"startMs\\\":%d,\\\"endMs\\\":%d,\\\"speaker\\\":\\\"A\\\"}\", "
       "(i ? \",\" : \"\"), i, i + 1",
       "the diarizer returned more than 100000 speaker turns"},
      {"a 15 MB label",
       "printf \"{\\\"startMs\\\":1,\\\"endMs\\\":2,\\\"speaker\\\":\\\"\"; "
       "for (i = 0; i < 15 * 1024; i++) printf \"%s\", s; printf \"\\\"}\"",
       "the diarizer returned a speaker label longer than 256 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The shared part opens the JSON and sets s to 1024 letters x, which the label row prints
    // again and again. Everything sits in one BEGIN block, so awk reads no input. The program is
    // in single quotes, so the rows must not contain any.
    const std::string body =
        "cat > /dev/null\nawk 'BEGIN { s = sprintf(\"%1024s\", \"\"); gsub(/ /, \"x\", s); "
        "printf \"{\\\"type\\\":\\\"result\\\",\\\"segments\\\":[\"; " +
        c.awk + "; print \"]}\" }'";
    EXPECT_EQ(error_of(diarize(script(body))), c.expected);
  }
}

TEST_F(HelperDiarizerTest, RefusalsBeforeAnyProcessStarts) {
  // The helper would leave a mark if it ever ran.
  fs::path helper = script("touch \"$(dirname \"$0\")/ran\"");
  fs::create_directories(dir_ / "folder.wav");
  EXPECT_EQ(error_of(diarize(helper, {}, "meeting.wav")), "audio path must be absolute");
  // A folder of that name exists, so a check for mere existence would let it through.
  EXPECT_EQ(error_of(diarize(helper, {}, dir_ / "folder.wav")), "audio file does not exist");
  EXPECT_EQ(error_of(diarize(helper, {}, dir_ / "missing.wav")), "audio file does not exist");
  // Built directly, since the fixture's diarize() always passes a valid model folder. The audio
  // file is good here, so the refusal can only come from the model path.
  HelperDiarizer bad_models(helper, fs::path("/tmp/\xff"));
  auto refused = bad_models.diarize(audio_, {}, {}, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "path contains invalid UTF-8 characters");
  // Covers all four refusals above, as each was given the same helper.
  EXPECT_FALSE(fs::exists(dir_ / "ran"));

  fs::path plain = dir_ / "not-executable";
  std::ofstream(plain) << "#!/bin/sh\n";
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
  // Permission checks differ for root, so the exact text is expected only from other users.
  if (::geteuid() != 0) {
    EXPECT_EQ(error_of(diarize(plain)), "could not start the diarizer: Permission denied (os error 13)");
  }
  EXPECT_EQ(error_of(diarize(dir_ / "absent")),
            "could not start the diarizer: No such file or directory (os error 2)");
}

TEST_F(HelperDiarizerTest, DeadHelperGivesAWriteErrorNotASignal) {
  // The request is larger than a pipe holds, and nobody reads it.
  fs::path helper = script("exec 0<&-\nexit 0");
  std::string long_dir = "/" + std::string(300000, 'm');
  HelperDiarizer diarizer(helper, long_dir);
  auto outcome = diarizer.diarize(audio_, {}, {}, [] { return false; });
  ASSERT_FALSE(outcome);
  // The failed write is what gets reported, not the clean exit without a result. With the default
  // action for SIGPIPE the test process would have ended before this point.
  EXPECT_EQ(outcome.error().text, "Broken pipe (os error 32)");
}

TEST_F(HelperDiarizerTest, CancelKillsASilentHelperPromptly) {
  struct Case {
    const char* name;
    std::string body;
  };
  // exec replaces the shell with sleep, so the process that gets killed is the sleeping one, and
  // no grandchild stays behind with the output pipe open.
  const std::vector<Case> cases = {
      {"silent", "cat > /dev/null\necho '{\"type\":\"progress\",\"percent\":5}'\nexec sleep 30"},
      // Closing its output ends the reading; the wait must still see cancel.
      {"output closed", "cat > /dev/null\nexec 1>&- 2>&-\nexec sleep 30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto started = std::chrono::steady_clock::now();
    // Turns true 300 ms after the start. The limit of 2 seconds below leaves room for slow
    // machines, yet is far under the 30 seconds the helper would sleep.
    auto cancel = [&] { return std::chrono::steady_clock::now() - started > std::chrono::milliseconds(300); };
    Call call = diarize(script(c.body), cancel);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(call.outcome);
    // The helper dies by a signal here, but the caller must see a cancellation and not the exit
    // text for that signal.
    EXPECT_TRUE(call.outcome.error().is_cancelled()) << call.outcome.error();
    EXPECT_LT(took, std::chrono::seconds(2));
    // 100 is kept for success, so a cancelled run must not report it.
    EXPECT_TRUE(std::find(call.percents.begin(), call.percents.end(), 100) == call.percents.end());
  }
}

TEST_F(HelperDiarizerTest, IdNamesTheHelper) {
  // The id is a fixed text that does not depend on the paths, and neither path has to exist to
  // build the object.
  EXPECT_EQ(HelperDiarizer("/x", "/y").id(), "helper:community-1");
}

using LocateHelperTest = Scratch;

// Sets or clears VOCIRA_DIARIZER for one test.
class ScopedVariable {
 public:
  // A null pointer clears the variable, while an empty string sets it to an empty value. The test
  // below relies on the difference, as only a variable that is set can cause a warning.
  explicit ScopedVariable(const char* value) {
    if (value) ::setenv("VOCIRA_DIARIZER", value, 1);
    else ::unsetenv("VOCIRA_DIARIZER");
  }
  // Leaves the variable unset whatever it held before, so the next scope starts without it.
  ~ScopedVariable() { ::unsetenv("VOCIRA_DIARIZER"); }
};

TEST_F(LocateHelperTest, VariableThenResourcesFolder) {
  fs::path resources = dir_ / "resources";
  fs::create_directories(resources);
  fs::path bundled = resources / "vocira-diarizer";
  std::ofstream(bundled) << "";
  fs::permissions(bundled, fs::perms::owner_exec, fs::perm_options::add);
  fs::path target = dir_ / "real-helper";
  std::ofstream(target) << "";
  fs::permissions(target, fs::perms::owner_exec, fs::perm_options::add);
  fs::create_symlink(target, dir_ / "link-helper");
  fs::path not_executable = dir_ / "plain-file";
  std::ofstream(not_executable) << "";

  {
    ScopedVariable variable((dir_ / "link-helper").c_str());
    vocira_core::log::Capture capture;
    // The link is returned as it was given and not resolved to real-helper.
    EXPECT_EQ(locate_helper(resources), dir_ / "link-helper");
    EXPECT_TRUE(capture.messages("vocira_diarize", spdlog::level::warn).empty());
  }
  // A folder, a missing path, a file without the execute bit and an empty value. Each one is
  // warned about, and the search then goes on to the resources folder.
  for (std::string bad : {dir_.string(), (dir_ / "missing").string(), not_executable.string(), std::string()}) {
    ScopedVariable variable(bad.c_str());
    vocira_core::log::Capture capture;
    EXPECT_EQ(locate_helper(resources), bundled);
    // With the empty value the text has two spaces in a row after "but".
    EXPECT_EQ(capture.messages("vocira_diarize", spdlog::level::warn),
              std::vector<std::string>{"VOCIRA_DIARIZER is set but " + bad + " is not an executable file"});
  }
  {
    ScopedVariable variable(nullptr);
    vocira_core::log::Capture capture;
    EXPECT_EQ(locate_helper(std::nullopt), std::nullopt);
    // This folder was never created, which counts as no helper and not as a failure.
    EXPECT_EQ(locate_helper(dir_ / "empty"), std::nullopt);
    fs::permissions(bundled, fs::perms::all, fs::perm_options::remove);
    fs::permissions(bundled, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(locate_helper(resources), std::nullopt);  // there, but may not be run
    // With the variable unset, finding nothing is an ordinary outcome, so nothing at all may be
    // logged.
    EXPECT_TRUE(capture.lines().empty());
  }
}

}  // namespace
}  // namespace vocira_diarize
