// A ten-minute meeting transcribed in one 600 s window with a random-weight
// model of the real "fast" size: a cancel request stops it inside the window.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>

#include "support/reference_models.hpp"
#include "test_wav.hpp"
#include "vocira/stt/long_audio.hpp"
#include "vocira/stt/whisper_engine.hpp"

namespace vocira_stt::long_audio {
namespace {

namespace fs = std::filesystem;
namespace rt = vocira_whisper::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::vector<std::string> kFastShape = {
    "--seed",        "1",    "--ftype",         "f16", "--n-vocab",      "51865", "--n-mels",        "80",
    "--n-audio-ctx", "1500", "--n-audio-state", "512", "--n-audio-head", "8",     "--n-audio-layer", "6",
    "--n-text-ctx",  "448",  "--n-text-state",  "512", "--n-text-head",  "8",     "--n-text-layer",  "6",
    "--emb-scale",   "0.25", "--pe-scale",      "2.0", "--ts-scale",     "1.0",   "--eot-scale",     "2",
    "--out-gain",    "1.0"};

// 16-bit mono 16 kHz WAV of `seconds`, `speech` repeated.
void write_recording(const fs::path& path, const std::vector<float>& speech, uint32_t seconds) {
  std::vector<int16_t> samples(seconds * 16000);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(speech[i % speech.size()] * 32767.0f);
  vocira_test::write_wav(path, samples);
}

TEST(MeetingOnFastModel, CancelStopsInsideTheWindow) {
  const auto shared = rt::shared_dir();
  if (!shared) GTEST_SKIP() << "VOCIRA_SHARED not set";
  std::string error;
  const std::string model = rt::generate_model("meeting-fast.bin", kFastShape, error);
  ASSERT_FALSE(model.empty()) << error;
  const fs::path wav = fs::path(model).parent_path() / "ten-minutes.wav";
  write_recording(wav, rt::read_wav(*shared + "/testdata/whisper/audio/long_speech.wav"), 600);

  auto engine = vocira_stt::whisper::WhisperEngine::load("fast", model);
  ASSERT_TRUE(engine) << engine.error();

  // Cancel at the first report from inside the window (after its first 30 s
  // or less); afterwards no further part of the window may be decoded.
  std::mutex mutex;
  std::vector<int> progress;
  std::atomic<bool> cancel{false};
  Clock::time_point cancelled_at;
  vocira_core::engine::TranscribeOptions english;
  english.language = "en";
  auto job = std::async(std::launch::async, [&] {
    return transcribe_file_windowed(
        **engine, wav, english, 600s,
        [&](uint8_t p) {
          std::lock_guard lock(mutex);
          progress.push_back(p);
          if (progress.size() == 2) {
            cancelled_at = Clock::now();
            cancel = true;
          }
        },
        [&] { return cancel.load(); });
  });
  ASSERT_EQ(job.wait_for(900s), std::future_status::ready) << "the job never ended";
  const auto result = job.get();
  const double latency_s = std::chrono::duration<double>(Clock::now() - cancelled_at).count();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is_cancelled());
  std::lock_guard lock(mutex);
  ASSERT_EQ(progress.size(), 2u) << "0, then the first part of the window, then nothing";
  EXPECT_LE(progress[1], 5);
  RecordProperty("cancel_latency_ms", int(latency_s * 1000));
  std::printf("cancel took effect after %.3f s\n", latency_s);
  fs::remove(wav);
}

}  // namespace
}  // namespace vocira_stt::long_audio
