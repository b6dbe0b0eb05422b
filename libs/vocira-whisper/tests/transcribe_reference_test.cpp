// Full transcriptions of the three random-weight reference models, in the
// four recorded parameter cases on both inputs, against the reference
// library's results. Each case runs on a fresh state, as the recording did,
// so its random draws start from seed 0.
//
// Greedy steps and the draws at T > 0 must follow the reference exactly. A
// draw may only part from it where the recorded draw sits so close to a
// boundary of the cumulative distribution ("rel", the relative weight error
// that moves the boundary across it) that the difference between our logits
// and the reference's can move it: a logit error e at temperature T scales
// weights by up to exp(e / T), so rel must lie below exp(e / T) - 1, and
// never above kMostRel, past which a parting says nothing about rounding.
// From there on the runs cannot be compared; everything before must match,
// every attempt of every window included (the T = 0 attempts of windows that
// fell back too, for f16 weights), and a case with no such parting must
// match throughout: language, fall-back counts, greedy steps, token ids,
// segment texts and times, and token times in the timed case.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "support/reference_models.hpp"
#include "vocira/whisper/language_detection.hpp"
#include "vocira/whisper/languages.hpp"
#include "vocira/whisper/mel.hpp"
#include "vocira/whisper/model.hpp"
#include "vocira/whisper/state.hpp"
#include "vocira/whisper/transcribe.hpp"
#include "vocira/whisper/vocabulary.hpp"

namespace vocira_whisper {
namespace {

namespace rt = vocira_whisper::testing;

struct Case {
  const char* model;
  const char* input;  // "jfk" or "long"
  const char* name;   // key under <input>.cases
  float logit_error;  // how far our logits may lie from the reference's
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.model << " " << c.input << " " << c.name;
}

std::string case_label(const ::testing::TestParamInfo<Case>& info) {
  std::string label = std::string(info.param.model) + "_" + info.param.input + "_" + info.param.name;
  for (char& c : label) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return label;
}

std::vector<Case> all_cases() {
  // Logit differences of plain float arithmetic against the reference's
  // rounding (its README measured 1.1e-2 for f16, 0.22 and 0.27 quantized).
  const std::pair<const char*, float> models[] = {
      {"random-f16", 0.02f}, {"random-q8_0", 0.25f}, {"random-q5_0-v3", 0.3f}};
  std::vector<Case> cases;
  for (const auto& [model, error] : models) {
    for (const char* input : {"jfk", "long"}) {
      for (const char* name : {"a_en_untimed", "b_auto_untimed", "c_en_prompt_untimed", "d_en_timed"}) {
        cases.push_back({model, input, name, error});
      }
    }
  }
  return cases;
}

// One draw at T > 0: where, and what it gave.
struct Draw {
  int seek;
  float temperature;
  int step;
  Token token;
  bool operator==(const Draw&) const = default;
};

// The largest recorded rel a parting may have: a weight error of half the
// weight is far beyond any rounding of ours.
constexpr double kMostRel = 0.5;

// The largest logit error at which greedy steps are compared one by one.
constexpr float kGreedyExactLogitError = 0.05f;

std::string describe(const Draw& d) {
  return "seek " + std::to_string(d.seek) + " T " + std::to_string(d.temperature) + " step " +
         std::to_string(d.step) + " token " + std::to_string(d.token);
}

class ReferenceTranscription : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    shared_ = rt::shared_dir();
    if (!shared_) GTEST_SKIP() << "VOCIRA_SHARED not set";
    std::string error;
    const std::string path = rt::reference_model(GetParam().model, error);
    ASSERT_FALSE(path.empty()) << error;
    auto model = Model::load(path);
    ASSERT_TRUE(model) << model.error();
    model_ = *model;
    std::ifstream in(*shared_ + "/testdata/whisper/" + GetParam().model + "/result.json");
    result_ = nlohmann::json::parse(in);
  }

  std::optional<std::string> shared_;
  std::shared_ptr<const Model> model_;
  nlohmann::json result_;
};

TEST_P(ReferenceTranscription, FollowsTheReferenceLibrary) {
  const Case& c = GetParam();
  const std::string name = c.name;
  const nlohmann::json& expected = result_[c.input]["cases"][name];
  const std::string wav = std::string(c.input) == "jfk" ? "jfk.wav" : "long_speech.wav";
  const auto samples = rt::read_wav(*shared_ + "/testdata/whisper/audio/" + wav);

  auto vocab = Vocabulary::make(model_->vocab(), model_->hparams().n_vocab);
  ASSERT_TRUE(vocab) << vocab.error();
  auto state = State::create(model_);
  ASSERT_TRUE(state) << state.error();
  TokenSampler sampler;

  TranscribeParams params;
  params.language = name == "b_auto_untimed" ? "" : "en";
  if (name == "c_en_prompt_untimed") params.initial_prompt = "Kubernetes, PostgreSQL, Vocira";
  if (name == "d_en_timed") {
    params.token_timestamps = true;
    params.max_len = 48;
    params.split_on_word = true;
  }
  params.n_threads = 4;
  auto transcript = transcribe(**state, *vocab, sampler, samples, params);
  ASSERT_TRUE(transcript) << transcript.error().detail;
  EXPECT_EQ(language_code(transcript->language_id), expected["lang"].get<std::string>());

  // Our draws against the recorded ones, up to the first parting.
  std::vector<Draw> ours;
  for (const WindowTrace& w : transcript->windows) {
    for (const AttemptTrace& a : w.attempts) {
      if (a.temperature <= 0.0f) continue;
      for (size_t step = 0; step < a.tokens.size(); ++step) {
        ours.push_back({w.seek, a.temperature, int(step), a.tokens[step]});
      }
    }
  }
  const auto& steps = expected["sampled_steps"];
  int parted_at_seek = -1;
  float parted_at_temperature = 0.0f;
  for (size_t i = 0; i < steps.size(); ++i) {
    const auto& s = steps[i];
    const Draw theirs{s["seek"].get<int>(), s["temperature"].get<float>(), s["step"].get<int>(),
                      s["token"].get<Token>()};
    // Temperatures are recorded to one decimal.
    const bool same = i < ours.size() && ours[i].seek == theirs.seek &&
                      std::abs(ours[i].temperature - theirs.temperature) < 1e-3f &&
                      ours[i].step == theirs.step && ours[i].token == theirs.token;
    if (same) continue;
    const bool same_place = i < ours.size() && ours[i].seek == theirs.seek &&
                            std::abs(ours[i].temperature - theirs.temperature) < 1e-3f &&
                            ours[i].step == theirs.step;
    ASSERT_TRUE(same_place) << "draw " << i << " happened elsewhere: reference " << describe(theirs)
                            << (i < ours.size() ? ", ours " + describe(ours[i]) : ", ours ended");
    const double rel = s["rel"].get<double>();
    const double allowance = std::min(std::expm1(double(c.logit_error) / theirs.temperature), kMostRel);
    EXPECT_LT(rel, allowance) << "draw " << i << " (" << describe(theirs) << ") gave " << ours[i].token
                              << " although it is not close to a boundary";
    parted_at_seek = theirs.seek;
    parted_at_temperature = theirs.temperature;
    break;
  }

  // Every attempt before the parting, those at T = 0 of windows that fell
  // back included: whether it was rejected, and (where recorded) where it
  // stopped and the entropy of its last tokens, which follows from their ids.
  // Greedy choices carry no recorded margin: they are held to the reference
  // only where our logits are as close as f16 weights make them; the
  // quantised models' logit error can settle a near tie the other way.
  const bool greedy_exact = c.logit_error <= kGreedyExactLogitError;
  const auto& windows = expected["windows"];
  int greedy_steps = 0;
  for (size_t wi = 0; wi < transcript->windows.size() && wi < windows.size(); ++wi) {
    const WindowTrace& w = transcript->windows[wi];
    if (parted_at_seek >= 0 && w.seek > parted_at_seek) break;
    const auto& their_attempts = windows[wi]["attempts"];
    for (size_t ai = 0; ai < w.attempts.size(); ++ai) {
      const AttemptTrace& a = w.attempts[ai];
      if (w.seek == parted_at_seek && a.temperature >= parted_at_temperature - 1e-3f) break;
      SCOPED_TRACE("window " + std::to_string(wi) + " attempt " + std::to_string(ai));
      ASSERT_LT(ai, their_attempts.size());
      const auto& theirs = their_attempts[ai];
      EXPECT_NEAR(a.temperature, theirs.at("temperature").get<double>(), 1e-6);
      EXPECT_EQ(a.failed, theirs.at("failed").get<bool>());
      if (a.temperature <= 0.0f) greedy_steps += int(a.tokens.size());
      if (a.temperature <= 0.0f && !greedy_exact) continue;
      if (theirs.contains("result_len")) EXPECT_EQ(a.result_len, theirs["result_len"].get<int>());
      if (theirs.contains("entropy")) EXPECT_NEAR(a.entropy, theirs["entropy"].get<double>(), 1e-4);
    }
  }

  if (parted_at_seek < 0) {
    if (greedy_exact) EXPECT_EQ(greedy_steps, expected["greedy_steps"].get<int>());
    EXPECT_EQ(ours.size(), steps.size());
    EXPECT_EQ(transcript->n_fail_p, expected["n_fail_p"].get<int>());
    EXPECT_EQ(transcript->n_fail_h, expected["n_fail_h"].get<int>());
    EXPECT_EQ(transcript->windows.size(), expected["windows"].size());
  }

  // Segments of the windows before the parting (all of them without one).
  const auto& want = expected["segments"];
  const auto& got = transcript->segments;
  size_t compared = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    const auto& w = want[i];
    if (parted_at_seek >= 0 && w["t0"].get<int64_t>() >= parted_at_seek) break;
    SCOPED_TRACE("segment " + std::to_string(i));
    ASSERT_LT(i, got.size());
    std::vector<Token> want_ids, got_ids;
    for (const auto& t : w["tokens"]) want_ids.push_back(t["id"].get<Token>());
    for (const auto& t : got[i].tokens) got_ids.push_back(t.id);
    ASSERT_EQ(got_ids, want_ids);
    EXPECT_EQ(got[i].t0, w["t0"].get<int64_t>());
    EXPECT_EQ(got[i].t1, w["t1"].get<int64_t>());
    EXPECT_EQ(got[i].text, w["text"].get<std::string>());
    if (params.token_timestamps) {
      for (size_t k = 0; k < got[i].tokens.size(); ++k) {
        EXPECT_EQ(got[i].tokens[k].t0, w["tokens"][k]["t0"].get<int64_t>()) << "token " << k;
        EXPECT_EQ(got[i].tokens[k].t1, w["tokens"][k]["t1"].get<int64_t>()) << "token " << k;
      }
    }
    ++compared;
  }
  if (parted_at_seek < 0) {
    EXPECT_EQ(got.size(), want.size());
  }
  RecordProperty("segments_compared", int(compared));
  RecordProperty("parted_at_seek", parted_at_seek);
}

// Detection on jfk.wav: same language, probabilities within the suggested
// tolerance (5e-3 for f16 weights, 5e-2 for quantized ones).
class ReferenceLanguage : public ReferenceTranscription {};

TEST_P(ReferenceLanguage, DetectsTheLanguageOfTheFirstWindow) {
  const Case& c = GetParam();
  const auto samples = rt::read_wav(*shared_ + "/testdata/whisper/audio/jfk.wav");
  auto vocab = Vocabulary::make(model_->vocab(), model_->hparams().n_vocab);
  ASSERT_TRUE(vocab);
  auto state = State::create(model_);
  ASSERT_TRUE(state);
  auto mel = log_mel_spectrogram(samples, *model_, 4);
  ASSERT_TRUE(mel);
  auto detected = detect_language(**state, *vocab, *mel, 4);
  ASSERT_TRUE(detected) << detected.error().text;
  const auto& expected = result_["jfk"]["language_detection"];
  EXPECT_EQ(detected->language_id, expected["lang_id"].get<int>());
  const double tolerance = std::string(c.model) == "random-f16" ? 5e-3 : 5e-2;
  const auto& probs = expected["probs_by_lang_id"];
  for (int id = 0; id < kLanguageCount; ++id) {
    EXPECT_NEAR(detected->probs[size_t(id)], probs[size_t(id)].get<double>(), tolerance) << id;
  }
}

INSTANTIATE_TEST_SUITE_P(AllCases, ReferenceTranscription, ::testing::ValuesIn(all_cases()),
                         case_label);

std::vector<Case> detection_cases() {
  std::vector<Case> cases;
  for (const Case& c : all_cases()) {
    if (std::string(c.input) == "jfk" && std::string(c.name) == "b_auto_untimed") cases.push_back(c);
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(AllModels, ReferenceLanguage, ::testing::ValuesIn(detection_cases()),
                         case_label);

}  // namespace
}  // namespace vocira_whisper
