/*
 * Checks how a recording is cut into windows, transcribed window by window and put back together
 * with times counted from the start of the file. The fixture writes a small WAV file, run passes
 * it to transcribe_file_windowed with a scripted transcriber, and the tests compare the segments,
 * the progress reports and the calls that transcriber received. Window length is a parameter, so
 * the tests use one second and stay short. The last test checks the loudness measure on its own.
 */
#include "vocira/stt/long_audio.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "temp_dir.hpp"

namespace vocira_stt::long_audio {
namespace {

using vocira_core::Result;
using vocira_core::engine::TranscribeOptions;
using vocira_core::meeting::TimedSegment;

// Answers a scripted list of segments per call and records what it got.
class ScriptedTranscriber : public vocira_core::engine::Transcriber {
 public:
  // Times are relative to the window handed in, so the same answer for each call shows whether the
  // caller shifts it.
  std::function<Result<std::vector<TimedSegment>, vocira_core::Error>(int call)> reply = [](int) {
    return std::vector<TimedSegment>{{2500, 4000, "hello"}};
  };
  std::vector<size_t> call_sizes;
  std::vector<std::optional<std::string>> languages;
  // Runs inside each call with the options the call got.
  std::function<void(const TranscribeOptions&)> within = [](const TranscribeOptions&) {};

  std::string id() const override { return "scripted"; }
  Result<std::vector<TimedSegment>, vocira_core::Error> transcribe_timed(std::span<const float> samples,
                                                                         const TranscribeOptions& options) override {
    // Recorded before within runs, so a callback that looks at call_sizes already counts the
    // current call.
    call_sizes.push_back(samples.size());
    languages.push_back(options.language);
    within(options);
    // Asked after within, so a cancel raised in that callback ends the same call.
    if (options.cancel && options.cancel()) return vocira_core::Err(vocira_core::Error::cancelled());
    return reply(int(call_sizes.size()) - 1);
  }
  Result<std::string, vocira_core::Error> transcribe(std::span<const float>, const TranscribeOptions&) override {
    return vocira_core::Err("not used");
  }
};

class WindowedTranscription : public ::testing::Test {
 protected:
  // A WAV file of 32-bit float samples (or 16-bit integers when `pcm16`).
  std::filesystem::path write_wav(const std::string& name, const std::vector<float>& samples,
                                  int channels = 1, int rate = 16000) {
    const auto path = dir_ / name;
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t data_bytes = uint32_t(samples.size() * 4);
    out.write("RIFF", 4);
    // The RIFF size leaves out the first 8 bytes: 4 for WAVE, 24 for the format chunk and 8 for
    // the data chunk's header make 36.
    u32(36 + data_bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(3);  // IEEE float
    u16(uint16_t(channels));
    u32(uint32_t(rate));
    // Bytes per second: 16000 samples of one channel at 4 bytes give 64000.
    u32(uint32_t(rate * channels * 4));
    u16(uint16_t(channels * 4));
    u16(32);
    out.write("data", 4);
    u32(data_bytes);
    out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(data_bytes));
    return path;
  }

  Result<std::vector<TimedSegment>, vocira_core::Error> run(
      const std::filesystem::path& wav, std::chrono::nanoseconds window = std::chrono::seconds(1),
      std::function<bool()> cancel = [] { return false; }) {
    // Cleared so that a second run in one test sees only its own reports; the transcriber's
    // records stay until the test clears them.
    progress.clear();
    TranscribeOptions options;
    options.language = "de";
    return transcribe_file_windowed(
        transcriber, wav, options, window, [&](uint8_t p) { progress.push_back(p); }, cancel);
  }

  // Has to stay above dir_, which is initialised from it.
  vocira_test::TempDir temp_{"vocira-long-audio"};
  std::filesystem::path dir_ = temp_.path();
  ScriptedTranscriber transcriber;
  std::vector<int> progress;
};

TEST_F(WindowedTranscription, EmptyFileReportsStartAndEndOnly) {
  auto result = run(write_wav("empty.wav", {}));
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->empty());
  EXPECT_EQ(progress, (std::vector<int>{0, 100}));
  EXPECT_TRUE(transcriber.call_sizes.empty());
}

TEST_F(WindowedTranscription, WindowsInOrderWithShiftedTimesAndProgress) {
  // Three windows of 1 s, 1 s and 0.5 s (the 600 s windows scaled down).
  auto result = run(write_wav("three.wav", std::vector<float>(40000, 0.1f)));
  ASSERT_TRUE(result) << result.error();
  // Samples done out of 40000: 16000 are 40 percent, 32000 are 80. The last window brings 100, and
  // the end of the job reports it once more.
  EXPECT_EQ(progress, (std::vector<int>{0, 40, 80, 100, 100}));
  EXPECT_EQ(transcriber.call_sizes, (std::vector<size_t>{16000, 16000, 8000}));
  EXPECT_EQ(transcriber.languages[0], std::optional<std::string>("de"));
  ASSERT_EQ(result->size(), 3u);
  // The second window starts at 1000 ms, so 2500 becomes 3500; the third starts at 2000 ms and
  // gives 4500.
  EXPECT_EQ((*result)[1], (TimedSegment{3500, 5000, "hello"}));
  EXPECT_EQ((*result)[2], (TimedSegment{4500, 6000, "hello"}));
}

TEST_F(WindowedTranscription, QuietWindowsAreSkipped) {
  struct Case {
    float level;
    bool transcribed;
  };
  // The two small levels enclose the threshold. The sign of a sample makes no difference, and a
  // NaN level counts as quiet.
  const Case cases[] = {{0.0f, false}, {0.0034f, false}, {0.0035f, true}, {-0.5f, true},
                        {std::nanf(""), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    transcriber.call_sizes.clear();
    // One sample, so the float sum of squares is exact at the threshold.
    auto result = run(write_wav("level.wav", std::vector<float>(1, c.level)));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(transcriber.call_sizes.size(), c.transcribed ? 1u : 0u);
    EXPECT_EQ(progress.back(), 100);
  }
}

TEST_F(WindowedTranscription, CancelBeforeTheFirstWindowIsTranscribed) {
  auto result = run(write_wav("cancel.wav", std::vector<float>(32000, 0.1f)),
                    std::chrono::seconds(1), [] { return true; });
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is_cancelled());
  // The 0 is reported before a cancel takes effect.
  EXPECT_EQ(progress, (std::vector<int>{0}));
  EXPECT_TRUE(transcriber.call_sizes.empty());
}

// The transcriber reports its own progress within a window and sees the
// cancel request there, without waiting for the window to end.
TEST_F(WindowedTranscription, ProgressAndCancelReachIntoTheWindow) {
  bool cancel = false;
  transcriber.within = [&](const TranscribeOptions& options) {
    ASSERT_TRUE(options.progress);
    ASSERT_TRUE(options.cancel);
    options.progress(50);
    if (transcriber.call_sizes.size() == 2) cancel = true;
  };
  auto result =
      run(write_wav("inside.wav", std::vector<float>(40000, 0.1f)), std::chrono::seconds(1), [&] { return cancel; });
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is_cancelled());
  // The first window covers 0 to 40 percent, so its half is 20; the second covers 40 to 80, so its
  // half is 60. The cancel then stops the run before 80.
  EXPECT_EQ(progress, (std::vector<int>{0, 20, 40, 60})) << "half of each 1 s window of 2.5 s";
  EXPECT_EQ(transcriber.call_sizes.size(), 2u);

  cancel = false;
  transcriber.call_sizes.clear();
  // A report above 100 must not push progress past the window: 250 percent of the first window's
  // 40 would be 100, and the 40 at its end would then go backwards.
  transcriber.within = [](const TranscribeOptions& options) { options.progress(250); };
  auto done = run(write_wav("over.wav", std::vector<float>(40000, 0.1f)));
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), 100);
}

TEST_F(WindowedTranscription, FailuresDiscardWhatWasGathered) {
  transcriber.reply = [](int call) -> Result<std::vector<TimedSegment>, vocira_core::Error> {
    // The first window has already succeeded by then, yet the caller gets only the error.
    if (call == 1) return vocira_core::Err("whisper inference failed: FailedToDecode");
    return std::vector<TimedSegment>{{0, 10, "first"}};
  };
  auto result = run(write_wav("fails.wav", std::vector<float>(40000, 0.1f)));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "whisper inference failed: FailedToDecode");

  auto stereo = run(write_wav("stereo.wav", std::vector<float>(200, 0.1f), 2));
  ASSERT_FALSE(stereo);
  EXPECT_TRUE(stereo.error().text.starts_with("expected 16 kHz mono, got ")) << stereo.error();
  EXPECT_FALSE(run(dir_ / "missing.wav"));
}

TEST(Loudness, IsTheRootMeanSquare) {
  // No samples must give 0 rather than a division by zero.
  EXPECT_EQ(loudness({}), 0.0f);
  const std::vector<float> square = {0.5f, -0.5f, 0.5f, -0.5f};
  EXPECT_FLOAT_EQ(loudness(square), 0.5f);
  const std::vector<float> ramp = {0.0f, 0.3f, 0.4f};
  // 0 + 0.09 + 0.16 = 0.25, divided by three samples.
  EXPECT_FLOAT_EQ(loudness(ramp), std::sqrt(0.25f / 3.0f));
}

}  // namespace
}  // namespace vocira_stt::long_audio
