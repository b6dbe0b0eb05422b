// Mel, encoder output and teacher-forced logits of the three random-weight
// reference models against the recorded outputs of the reference runtime.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "support/reference_models.hpp"
#include "vocira/whisper/mel.hpp"
#include "vocira/whisper/model.hpp"
#include "vocira/whisper/state.hpp"

namespace vocira_whisper {
namespace {

namespace rt = vocira_whisper::testing;

// The name is both the model's key in the manifest and its folder in the test data; the flag
// selects wider tolerances.
struct ModelCase {
  const char* name;
  bool quantized;
};

// Loads the model and its recorded results before each test. A skip or a failed assertion in SetUp
// keeps the test body from running, so the bodies can use the members without checking them.
class ReferenceModel : public ::testing::TestWithParam<ModelCase> {
 protected:
  void SetUp() override {
    shared_ = rt::shared_dir();
    if (!shared_) GTEST_SKIP() << "VOCIRA_SHARED not set";
    std::string error;
    const std::string path = rt::reference_model(GetParam().name, error);
    ASSERT_FALSE(path.empty()) << error;
    auto model = Model::load(path);
    ASSERT_TRUE(model) << model.error();
    model_ = *model;
    std::ifstream in(data("/" + std::string(GetParam().name) + "/result.json"));
    result_ = nlohmann::json::parse(in);
  }

  // The relative path has to begin with a slash, since it is appended to the folder name as it is.
  std::string data(const std::string& rel) const { return *shared_ + "/testdata/whisper" + rel; }

  // The recorded mel: its sizes come from the JSON result and its values from the raw float file
  // named there. The encoder test feeds it in directly, so a difference in the mel code cannot
  // affect that test.
  Mel stored_mel() const {
    const auto& m = result_["jfk"]["mel"];
    Mel mel;
    mel.n_mel = m["n_mel"];
    mel.n_len = m["n_len"];
    mel.n_len_org = m["n_len_org"];
    mel.data = rt::read_f32_file(data("/" + m["file"].get<std::string>()));
    return mel;
  }

  std::optional<std::string> shared_;
  std::shared_ptr<const Model> model_;
  nlohmann::json result_;
};

TEST_P(ReferenceModel, MelSpectrogramMatches) {
  const auto samples = rt::read_wav(data("/audio/jfk.wav"));
  // 176000 samples are 11 seconds at Whisper's 16 kHz; another length would mean the wrong
  // recording.
  ASSERT_EQ(samples.size(), 176000u);
  const Mel expected = stored_mel();
  // The result must not depend on how the work is divided, so one thread and three are held to the
  // same limit.
  for (int threads : {1, 3}) {
    auto mel = log_mel_spectrogram(samples, *model_, threads);
    ASSERT_TRUE(mel) << mel.error();
    EXPECT_EQ(mel->n_len, expected.n_len);
    EXPECT_EQ(mel->n_len_org, expected.n_len_org);
    ASSERT_EQ(mel->data.size(), expected.data.size());
    float worst = 0.0f;
    for (size_t i = 0; i < expected.data.size(); ++i) worst = std::max(worst, std::fabs(mel->data[i] - expected.data[i]));
    EXPECT_LT(worst, 1e-4f) << "threads " << threads;
  }
}

TEST_P(ReferenceModel, EncoderOutputMatches) {
  auto state = State::create(model_);
  ASSERT_TRUE(state) << state.error();
  ASSERT_TRUE((*state)->encode(stored_mel(), 0, 4));
  const auto got = (*state)->encoder_output();
  const auto expected = rt::read_f32_file(data("/" + std::string(GetParam().name) + "/jfk.encoder.f32"));
  ASSERT_EQ(got.size(), expected.size());
  const size_t n_state = size_t(model_->hparams().n_audio_state);
  float worst = 0.0f;
  // The cosine is taken per frame and the lowest is kept, so a single frame that points the wrong
  // way is not averaged out by the good ones.
  double lowest_cosine = 1.0;
  for (size_t frame = 0; frame < expected.size() / n_state; ++frame) {
    double dot = 0, na = 0, nb = 0;
    for (size_t c = 0; c < n_state; ++c) {
      // The output is laid out frame after frame with n_state values each, so value c of a frame
      // is at frame * n_state + c.
      const double a = got[frame * n_state + c], b = expected[frame * n_state + c];
      worst = std::max(worst, float(std::fabs(a - b)));
      dot += a * b;
      na += a * a;
      nb += b * b;
    }
    lowest_cosine = std::min(lowest_cosine, dot / std::sqrt(na * nb));
  }
  EXPECT_LT(worst, GetParam().quantized ? 0.1f : 1e-2f);
  EXPECT_GT(lowest_cosine, 0.9995);
  std::printf("encoder max abs difference %.3g, lowest cosine %.7f\n", worst, lowest_cosine);
}

// The decoder on its own, fed the reference's encoder output.
TEST_P(ReferenceModel, TeacherForcedLogitsMatch) {
  auto created = State::create(model_);
  ASSERT_TRUE(created) << created.error();
  State& state = **created;
  const auto encoder_out = rt::read_f32_file(data("/" + std::string(GetParam().name) + "/jfk.encoder.f32"));
  // Takes the place of encode, so encoder differences do not count against the decoder.
  ASSERT_TRUE(state.set_encoder_output(encoder_out, 4));
  const int n_vocab = model_->hparams().n_vocab;
  const float tolerance = GetParam().quantized ? 0.5f : 5e-2f;
  for (const auto& sequence : result_["jfk"]["teacher_forced"]) {
    const std::vector<int32_t> tokens = sequence["tokens"];
    // Each sequence is decoded from position 0, so the tokens of the one before have to leave the
    // cache first.
    state.kv_clear();
    auto logits = state.decode(tokens, 0, 4, /*all_logits=*/true);
    ASSERT_TRUE(logits) << logits.error();
    ASSERT_EQ(logits->size(), tokens.size() * size_t(n_vocab));

    // Stored full rows.
    const auto stored = rt::read_f32_file(data("/" + sequence["file"].get<std::string>()));
    const std::vector<int> rows = sequence["rows"];
    ASSERT_EQ(stored.size(), rows.size() * size_t(n_vocab));
    for (size_t i = 0; i < rows.size(); ++i) {
      float worst = 0.0f;
      for (int v = 0; v < n_vocab; ++v) {
        // The file holds only the selected rows, packed together, while the logits hold every
        // position. With rows 0 and 5, stored row 1 is compared with logits row 5.
        worst = std::max(worst, std::fabs((*logits)[size_t(rows[i]) * n_vocab + v] - stored[i * n_vocab + v]));
      }
      EXPECT_LT(worst, tolerance) << "row " << rows[i];
      std::printf("row %d max abs difference %.3g\n", rows[i], worst);
    }

    // Every position: log-sum-exp and the top id (unless the reference's
    // top two are within 0.01 of each other).
    for (const auto& position : sequence["per_position"]) {
      const int pos = position["pos"];
      const float* row = logits->data() + size_t(pos) * n_vocab;
      double max = row[0];
      int best = 0;
      for (int v = 1; v < n_vocab; ++v) {
        // Only a strictly larger value replaces the best, so the lowest id wins a tie.
        if (row[v] > max) max = row[v], best = v;
      }
      double sum = 0;
      // Taking the maximum out first keeps every exponent at or below zero, so exp cannot
      // overflow. Two logits of 1000 give a sum of 2 and a result of 1000 + log 2, about 1000.693.
      for (int v = 0; v < n_vocab; ++v) sum += std::exp(double(row[v]) - max);
      EXPECT_NEAR(max + std::log(sum), position["logsumexp"].get<double>(), 0.1) << "pos " << pos;
      const auto& top = position["top5"];
      // Each top entry is an id and its value, best first. With values 5.000 and 4.995 the gap is
      // 0.005, and a tiny rounding difference could swap the two, so the id is not compared.
      if (top[0][1].get<double>() - top[1][1].get<double>() >= 0.01) {
        EXPECT_EQ(best, top[0][0].get<int>()) << "pos " << pos;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ThreeModels, ReferenceModel,
                         ::testing::Values(ModelCase{"random-f16", false}, ModelCase{"random-q8_0", true},
                                           ModelCase{"random-q5_0-v3", true}),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so random-q8_0 becomes random_q8_0.
                           std::string name = info.param.name;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace vocira_whisper
