#include "vocira/whisper/sampling.hpp"

#include <gtest/gtest.h>

#include <random>

#include "support/reference_data.hpp"

namespace vocira_whisper {
namespace {

TEST(TokenSampler, UniformDrawsMatchTheReferenceSequence) {
  auto dir = testing::reference_dir();
  if (!dir) GTEST_SKIP() << "VOCIRA_SHARED not set";
  // Every case starts from seed 0, so the draws of the longest case cover
  // the sequence every other case uses.
  const auto result = testing::read_json(*dir / "random-q5_0-v3" / "result.json");
  const auto& steps = result.at("long").at("cases").at("a_en_untimed").at("sampled_steps");
  ASSERT_GT(steps.size(), 2000u);
  TokenSampler sampler;
  for (size_t n = 0; n < steps.size(); ++n) {
    ASSERT_EQ(sampler.next_uniform(), steps[n].at("u").get<double>()) << "draw " << n;
  }
}

#if defined(__GLIBCXX__)
// The reference library draws with libstdc++'s discrete_distribution; ours
// must pick the same index from the same generator state.
TEST(TokenSampler, DrawsWhatTheStandardLibraryDistributionDraws) {
  std::mt19937 weights_rng(7);
  std::uniform_real_distribution<float> weight(0.0f, 1.0f);
  std::mt19937 reference_rng(0);
  TokenSampler sampler;
  for (int round = 0; round < 2000; ++round) {
    // Sparse weights with long zero runs and tiny values, as after filtering.
    std::vector<float> w(size_t(2 + round % 300));
    for (float& x : w) {
      const float r = weight(weights_rng);
      x = r < 0.6f ? 0.0f : r < 0.7f ? r * 1e-30f : r;
    }
    w[size_t(round) % w.size()] = 0.5f;
    std::discrete_distribution<int> reference(w.begin(), w.end());
    ASSERT_EQ(sampler.draw(w), reference(reference_rng)) << "round " << round;
  }
}
#endif

TEST(TokenSampler, DegenerateWeightsDoNotDraw) {
  TokenSampler sampler;
  const std::vector<float> one = {3.0f};
  const std::vector<float> zeros = {0.0f, 0.0f, 0.0f};
  EXPECT_EQ(sampler.draw(one), 0);
  EXPECT_EQ(sampler.draw(zeros), 0);
  // Neither consumed the generator.
  TokenSampler fresh;
  EXPECT_EQ(sampler.next_uniform(), fresh.next_uniform());
}

TEST(ChooseToken, GreedyTakesTheFirstLargestAndReportsTimestampFigures) {
  auto vocab = Vocabulary::make({}, 51865);
  ASSERT_TRUE(vocab);
  const size_t beg = size_t(vocab->beg());
  std::vector<float> probs(size_t(vocab->n_vocab()), 0.0f);
  std::vector<float> logprobs(probs.size(), -5.0f);
  probs[10] = 0.3f;
  probs[11] = 0.3f;
  probs[beg + 3] = 0.1f;
  probs[beg + 7] = 0.2f;
  probs[beg + 9] = 0.2f;
  logprobs[10] = -1.2f;

  const TokenData text = choose_token(*vocab, probs, logprobs, nullptr);
  EXPECT_EQ(text.id, 10);
  EXPECT_FLOAT_EQ(text.p, 0.3f);
  EXPECT_FLOAT_EQ(text.plog, -1.2f);
  EXPECT_EQ(text.tid, Token(beg + 7));  // first of the largest timestamps
  EXPECT_FLOAT_EQ(text.ptsum, 0.5f);
  EXPECT_FLOAT_EQ(text.pt, 0.4f);

  probs[beg + 9] = 0.35f;
  const TokenData ts = choose_token(*vocab, probs, logprobs, nullptr);
  EXPECT_EQ(ts.id, Token(beg + 9));
  EXPECT_EQ(ts.tid, ts.id);  // a chosen timestamp is its own
  EXPECT_FLOAT_EQ(ts.pt, ts.p);

  // No timestamp probability at all leaves tid at 0.
  std::fill(probs.begin() + std::ptrdiff_t(beg), probs.end(), 0.0f);
  const TokenData none = choose_token(*vocab, probs, logprobs, nullptr);
  EXPECT_EQ(none.tid, 0);
  EXPECT_EQ(none.pt, 0.0f);
  EXPECT_EQ(none.ptsum, 0.0f);
}

}  // namespace
}  // namespace vocira_whisper
