// Stopping and progress of a transcription within its input, on the
// random-weight f16 reference model and the 51.7 s recording (two windows).
#include <gtest/gtest.h>

#include "support/reference_models.hpp"
#include "vocira/whisper/model.hpp"
#include "vocira/whisper/state.hpp"
#include "vocira/whisper/transcribe.hpp"
#include "vocira/whisper/vocabulary.hpp"

namespace vocira_whisper {
namespace {

namespace rt = vocira_whisper::testing;

// Loads the model, vocabulary and recording anew for each test. A test then calls run as often as
// it likes with its own copy of params_.
class TranscriptionControl : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto shared = rt::shared_dir();
    if (!shared) GTEST_SKIP() << "VOCIRA_SHARED not set";
    std::string error;
    const std::string path = rt::reference_model("random-f16", error);
    ASSERT_FALSE(path.empty()) << error;
    auto model = Model::load(path);
    ASSERT_TRUE(model) << model.error();
    model_ = *model;
    auto vocab = Vocabulary::make(model_->vocab(), model_->hparams().n_vocab);
    ASSERT_TRUE(vocab) << vocab.error();
    // The vocabulary needs the loaded model's strings and size, so it is held in an optional and
    // filled only here.
    vocab_.emplace(std::move(*vocab));
    samples_ = rt::read_wav(*shared + "/testdata/whisper/audio/long_speech.wav");
    params_.n_threads = 2;
  }

  // Makes a fresh state and sampler per call, so a cancelled run leaves nothing behind for the
  // next one.
  vocira_base::Result<Transcript, TranscribeError> run(const TranscribeParams& params) {
    auto state = State::create(model_);
    // The ASSERT macros return without a value and cannot be used in a function that returns a
    // result.
    EXPECT_TRUE(state);
    TokenSampler sampler;
    return transcribe(**state, *vocab_, sampler, samples_, params);
  }

  std::shared_ptr<const Model> model_;
  std::optional<Vocabulary> vocab_;
  std::vector<float> samples_;
  TranscribeParams params_;
};

TEST_F(TranscriptionControl, ProgressRisesWindowByWindowToTheEnd) {
  std::vector<int> seen;
  TranscribeParams params = params_;
  params.progress = [&](int percent) { seen.push_back(percent); };
  auto transcript = run(params);
  ASSERT_TRUE(transcript) << transcript.error().detail;
  // Progress is reported exactly once per window.
  ASSERT_EQ(seen.size(), transcript->windows.size());
  ASSERT_GE(seen.size(), 2u);
  EXPECT_GT(seen.front(), 0);
  EXPECT_LT(seen.front(), 100) << "the first window is reported before the input is done";
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), 100);
}

// The n-th question answered true ends the call there, whether it came from
// the encoder, the prompt or a decoded token, in the first window or later.
TEST_F(TranscriptionControl, CancelEndsTheCallAtTheFirstTrueAnswer) {
  int total = 0;
  TranscribeParams counting = params_;
  // The count is never below zero, so this never cancels; it only measures how many questions a
  // full run asks.
  counting.cancel = [&] { return ++total < 0; };
  ASSERT_TRUE(run(counting));
  // With at least 41 questions, total / 2 is at least 20, so the stopping points below stay in
  // rising order.
  ASSERT_GT(total, 40) << "asked many times per window";

  // These rely on every run asking the same sequence of questions. The last value cancels on the
  // final question of a full run, which must still end in an error and not a transcript.
  for (int stop_at : {1, 3, 20, total / 2, total}) {
    int asked = 0;
    int windows_done = 0;
    TranscribeParams params = params_;
    // Keeps answering true after stop_at, so one further question would raise asked to stop_at + 1
    // and fail the check below.
    params.cancel = [&] { return ++asked >= stop_at; };
    params.progress = [&](int) { ++windows_done; };
    auto transcript = run(params);
    ASSERT_FALSE(transcript) << stop_at;
    EXPECT_EQ(transcript.error().kind, TranscribeErrorKind::Cancelled);
    EXPECT_EQ(asked, stop_at) << "nothing more was asked, so nothing more ran";
    // Later stopping points may fall after a finished window, so nothing is claimed about them.
    if (stop_at <= 3) {
      EXPECT_EQ(windows_done, 0) << "the first window was not finished";
    }
  }
}

}  // namespace
}  // namespace vocira_whisper
