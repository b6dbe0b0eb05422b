// The engine on the random-weight reference model with f16 weights, whose
// jfk.wav cases decode greedily without fall-back: the text and times the
// reference library gave, padding of short input, and concurrent callers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "support/reference_models.hpp"
#include "vocira/core/languages.hpp"
#include "vocira/stt/whisper_engine.hpp"

namespace vocira_stt::whisper {
namespace {

namespace rt = vocira_whisper::testing;
using vocira_core::engine::TranscribeOptions;
using vocira_core::meeting::TimedSegment;

class EngineOnReferenceModel : public ::testing::Test {
 protected:
  void SetUp() override {
    shared_ = rt::shared_dir();
    if (!shared_) GTEST_SKIP() << "VOCIRA_SHARED not set";
    std::string error;
    model_path_ = rt::reference_model("random-f16", error);
    ASSERT_FALSE(model_path_.empty()) << error;
    jfk_ = rt::read_wav(*shared_ + "/testdata/whisper/audio/jfk.wav");
  }

  std::shared_ptr<WhisperEngine> fresh_engine(const std::string& id = "fast") {
    auto engine = WhisperEngine::load(id, model_path_);
    EXPECT_TRUE(engine) << engine.error();
    return engine ? *engine : nullptr;
  }

  std::optional<std::string> shared_;
  std::string model_path_;
  std::vector<float> jfk_;
  static TranscribeOptions in(const char* language) {
    TranscribeOptions options;
    options.language = language;
    return options;
  }

  const TranscribeOptions english_ = in("en");
};

TEST_F(EngineOnReferenceModel, TextAndTimesOfTheReferenceLibrary) {
  auto engine = fresh_engine("best");
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->id(), "local:best");
  EXPECT_GE(engine->thread_count(), 1);
  EXPECT_LE(engine->thread_count(), 8);

  // Reference segments [62, 182] " merchandise" and [182, 2104] " צר", in
  // 10 ms units; the end lies past the 11 s of audio, as the library gives it.
  auto text = engine->transcribe(jfk_, english_);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "merchandise \xd7\xa6\xd7\xa8");

  auto timed = fresh_engine()->transcribe_timed(jfk_, english_);
  ASSERT_TRUE(timed) << timed.error();
  EXPECT_EQ(*timed, (std::vector<TimedSegment>{{620, 1820, "merchandise"},
                                                {1820, 21040, "\xd7\xa6\xd7\xa8"}}));
}

TEST_F(EngineOnReferenceModel, ShortInputIsPaddedWithSilence) {
  const std::vector<float> short_clip(jfk_.begin(), jfk_.begin() + 23999);
  std::vector<float> padded = short_clip;
  padded.push_back(0.0f);
  auto a = fresh_engine()->transcribe_timed(short_clip, english_);
  auto b = fresh_engine()->transcribe_timed(padded, english_);
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(*a, *b);

  auto empty = fresh_engine()->transcribe_timed({}, english_);
  auto silence = fresh_engine()->transcribe_timed(std::vector<float>(kMinSamples, 0.0f), english_);
  ASSERT_TRUE(empty) << empty.error();
  ASSERT_TRUE(silence) << silence.error();
  EXPECT_EQ(*empty, *silence);
}

TEST_F(EngineOnReferenceModel, ConcurrentCallersBothGetTheirResult) {
  auto engine = fresh_engine();
  ASSERT_TRUE(engine);
  const auto alone = engine->transcribe(jfk_, english_);
  ASSERT_TRUE(alone) << alone.error();
  vocira_core::Result<std::string, vocira_core::Error> first = std::string(), second = std::string();
  std::thread t1([&] { first = engine->transcribe(jfk_, english_); });
  std::thread t2([&] { second = engine->transcribe(jfk_, english_); });
  t1.join();
  t2.join();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  // Greedy decoding draws nothing, so the reused state gives the same text.
  EXPECT_EQ(*first, *alone);
  EXPECT_EQ(*second, *alone);
}

// A recognition held in the middle of its window (its cancel question waits
// until the other one is done) does not keep another one beside it waiting:
// each runs on a decoding state of its own over the one model.
TEST_F(EngineOnReferenceModel, ShortRecognitionRunsBesideOneInTheMiddleOfItsWindow) {
  using namespace std::chrono_literals;
  auto engine = fresh_engine();
  ASSERT_TRUE(engine);
  const auto alone = engine->transcribe(jfk_, english_);
  ASSERT_TRUE(alone) << alone.error();
  ASSERT_EQ(engine->state_count(), 1u);

  std::promise<void> held, short_done;
  auto short_finished = short_done.get_future().share();
  std::atomic<int> asked{0};
  std::atomic<bool> saw_short_finish{false};
  TranscribeOptions long_options = english_;
  long_options.cancel = [&] {
    if (++asked == 10) {
      held.set_value();
      saw_short_finish = short_finished.wait_for(600s) == std::future_status::ready;
    }
    return false;
  };
  vocira_core::Result<std::vector<TimedSegment>, vocira_core::Error> long_result = std::vector<TimedSegment>{};
  std::thread long_job([&] { long_result = engine->transcribe_timed(jfk_, long_options); });
  ASSERT_EQ(held.get_future().wait_for(600s), std::future_status::ready);

  const auto beside = engine->transcribe(jfk_, english_);
  short_done.set_value();
  long_job.join();
  EXPECT_TRUE(saw_short_finish) << "the short recognition waited for the long one";
  ASSERT_TRUE(beside) << beside.error();
  EXPECT_EQ(*beside, *alone);
  ASSERT_TRUE(long_result) << long_result.error();
  EXPECT_EQ(engine->state_count(), 2u);
}

TEST_F(EngineOnReferenceModel, CancelInsideTheWindowGivesCancelled) {
  auto engine = fresh_engine();
  ASSERT_TRUE(engine);
  int asked = 0;
  TranscribeOptions options = english_;
  options.cancel = [&] { return ++asked == 8; };
  auto timed = engine->transcribe_timed(jfk_, options);
  ASSERT_FALSE(timed);
  EXPECT_TRUE(timed.error().is_cancelled());
  EXPECT_EQ(asked, 8);
  // The state is whole again for the next caller.
  auto again = engine->transcribe(jfk_, english_);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, "merchandise \xd7\xa6\xd7\xa8");
  EXPECT_EQ(engine->state_count(), 1u);
}

TEST_F(EngineOnReferenceModel, UnknownLanguageIsRefused) {
  auto text = fresh_engine()->transcribe(jfk_, in("xx"));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text, "whisper inference failed: unknown language 'xx'");
}

// What the desktop hands the engine for each language a user can pick.
TEST_F(EngineOnReferenceModel, EveryLanguageOfTheTableIsKnownToTheEngine) {
  auto engine = fresh_engine();
  ASSERT_TRUE(engine);
  const std::vector<float> clip(jfk_.begin(), jfk_.begin() + 16000);
  for (const auto& row : vocira_core::languages::all()) {
    TranscribeOptions options;
    options.language = vocira_core::languages::speech_model_code(row.code);
    const auto text = engine->transcribe(clip, options);
    EXPECT_TRUE(text) << row.code << ": " << text.error();
  }
}

}  // namespace
}  // namespace vocira_stt::whisper
