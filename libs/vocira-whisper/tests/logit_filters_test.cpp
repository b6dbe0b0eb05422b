#include "vocira/whisper/logit_filters.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vocira_whisper {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

class LogitFilters : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::string> file(50257);
    for (size_t i = 0; i < file.size(); ++i) file[i] = "t" + std::to_string(i);
    file[220] = " ";
    auto v = Vocabulary::make(std::move(file), 51865);
    ASSERT_TRUE(v);
    vocab.emplace(std::move(*v));
    // Text tokens at 0, timestamps far below, so that the rule "timestamps
    // win when their total beats every text token" stays out of the way.
    raw.assign(size_t(vocab->n_vocab()), 0.0f);
    std::fill(raw.begin() + vocab->beg(), raw.end(), -20.0f);
  }
  TokenData token(Token id) {
    TokenData t;
    t.id = id;
    return t;
  }
  Token ts(int k) const { return vocab->beg() + k; }
  StepDistribution run(const StepContext& step) {
    StepDistribution d;
    filter_logits(*vocab, raw, step, d);
    return d;
  }

  std::optional<Vocabulary> vocab;
  std::vector<float> raw;
};

TEST_F(LogitFilters, SpecialTokensAreNeverChosen) {
  const auto d = run(StepContext{});
  for (Token id : {vocab->notimestamps(), vocab->sot(), vocab->nospeech(), vocab->solm(),
                   vocab->translate(), vocab->transcribe(), vocab->prev(),
                   vocab->language_token(0), vocab->language_token(98)}) {
    EXPECT_EQ(d.logits[size_t(id)], -kInf) << id;
    EXPECT_EQ(d.probs[size_t(id)], 0.0f) << id;
  }
  EXPECT_GT(d.probs[100], 0.0f);
}

TEST_F(LogitFilters, BlankAndEndOnlySuppressedAtTheFirstStep) {
  StepContext first;
  auto d = run(first);
  EXPECT_EQ(d.logits[220], -kInf);
  EXPECT_EQ(d.logits[size_t(vocab->eot())], -kInf);

  std::vector<TokenData> tokens = {token(100)};
  StepContext later;
  later.tokens = tokens;
  d = run(later);
  EXPECT_GT(d.probs[220], 0.0f);
  EXPECT_GT(d.probs[size_t(vocab->eot())], 0.0f);

  first.suppress_blank = false;
  d = run(first);
  EXPECT_GT(d.probs[220], 0.0f);
}

TEST_F(LogitFilters, TimestampRules) {
  struct Case {
    const char* name;
    std::vector<Token> tokens;
    bool has_ts;
    int seek_delta;
    std::vector<Token> forbidden;
    std::vector<Token> allowed;
  };
  const Case cases[] = {
      // The first timestamp may not pass 1.0 s; text may come first.
      {"first step", {}, false, 3000, {ts(51), ts(1500)}, {ts(0), ts(50), 100}},
      // After text + timestamp only a timestamp or the end may follow.
      {"closing pair", {100, ts(10)}, true, 20, {100, 0}, {vocab->eot(), ts(10), ts(11)}},
      // After two timestamps (or one at the start) text must follow.
      {"pair done", {100, ts(10), ts(10)}, true, 20, {ts(10), ts(12)}, {100, vocab->eot()}},
      {"leading timestamp", {ts(3)}, true, 6, {ts(3), ts(4)}, {100}},
      // Timestamps never go back, but may repeat the last one.
      {"increasing", {100, ts(10), ts(10), 100}, true, 20, {ts(0), ts(9)}, {ts(10), ts(11)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TokenData> tokens;
    for (Token id : c.tokens) tokens.push_back(token(id));
    StepContext step;
    step.tokens = tokens;
    step.has_ts = c.has_ts;
    step.seek_delta = c.seek_delta;
    const auto d = run(step);
    for (Token id : c.forbidden) EXPECT_EQ(d.logits[size_t(id)], -kInf) << id;
    for (Token id : c.allowed) EXPECT_GT(d.logits[size_t(id)], -kInf) << id;
  }
}

TEST_F(LogitFilters, TimestampsWinWhenTheirTotalBeatsEveryTextToken) {
  // 1501 timestamps at 0 against text at 2: exp(0) * 1501 > exp(2).
  std::fill(raw.begin(), raw.begin() + vocab->beg(), 2.0f);
  std::fill(raw.begin() + vocab->beg(), raw.end(), 0.0f);
  std::vector<TokenData> tokens = {token(100)};
  StepContext step;
  step.tokens = tokens;
  auto d = run(step);
  EXPECT_EQ(d.logits[100], -kInf);
  EXPECT_EQ(d.logprobs[100], -kInf);
  EXPECT_EQ(d.probs[100], 0.0f);
  // The timestamps keep their log-probabilities from before the cut: they
  // are not renormalised.
  double sum = 0.0;
  for (size_t i = size_t(vocab->beg()); i < d.probs.size(); ++i) sum += d.probs[i];
  EXPECT_LT(sum, 0.9);

  std::fill(raw.begin(), raw.begin() + vocab->beg(), 9.0f);
  d = run(step);
  EXPECT_GT(d.probs[100], 0.0f);
}

TEST_F(LogitFilters, TemperatureDividesTheLogits) {
  raw[100] = 4.0f;
  StepContext step;
  step.temperature = 0.5f;
  const auto d = run(step);
  EXPECT_EQ(d.logits[100], 8.0f);
  float total = 0.0f;
  for (float p : d.probs) total += p;
  EXPECT_NEAR(total, 1.0f, 1e-3f);
}

TEST_F(LogitFilters, NoSpeechProbabilityUsesTheRawLogits) {
  std::fill(raw.begin(), raw.end(), 0.0f);
  raw[size_t(vocab->nospeech())] = std::log(float(vocab->n_vocab()));
  // exp(l) / (exp(l) + n - 1) with exp(l) = n: about one half.
  EXPECT_NEAR(no_speech_probability(*vocab, raw), 0.5f, 1e-3f);
}

}  // namespace
}  // namespace vocira_whisper
