// Choosing the next token from the filtered distribution of one decoding step.
//
// At temperature 0 the first id with the largest probability is taken; above
// it a token is drawn. The draw reproduces the reference library built with
// libstdc++ exactly: std::discrete_distribution over the probabilities (as
// double, normalised by their sum, cumulative in id order with the last value
// forced to 1) fed by std::mt19937, each draw consuming two 32-bit outputs
// a, b for u = (a + b * 2^32) / 2^64.
#pragma once

#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "vocira/whisper/vocabulary.hpp"

namespace vocira_whisper {

// One decoded token with the figures the segment and timing code use.
struct TokenData {
  Token id = 0;
  Token tid = 0;      // most likely timestamp token at this step (id itself for a timestamp)
  float p = 0.0f;     // probability of id
  float plog = 0.0f;  // log-probability of id
  float pt = 0.0f;    // probability of tid among the timestamps
  float ptsum = 0.0f; // total probability of the timestamps
  int64_t t0 = -1;    // token times in 10 ms units (timed recognition only)
  int64_t t1 = -1;
  float vlen = 0.0f;  // voice length of the text, for splitting time between tokens
};

// The random source of one decoding state: seeded with 0 when the state is
// made and never reseeded, so later recognitions on the same state continue
// the sequence.
class TokenSampler {
 public:
  TokenSampler() : engine_(0) {}

  // The next uniform double in [0, 1), as generate_canonical<double, 53>
  // makes it from two outputs of the generator.
  double next_uniform();

  // Index drawn from the weights (any non-negative values, not all zero);
  // with fewer than two weights, 0. An all-zero or non-finite sum takes the
  // largest weight instead of drawing.
  int draw(std::span<const float> weights);

 private:
  std::mt19937 engine_;
  std::vector<double> cumulative_;
};

// The token of one step from its probabilities and log-probabilities
// (n_vocab each): greedy when `sampler` is null, otherwise drawn.
TokenData choose_token(const Vocabulary& vocab, std::span<const float> probs,
                       std::span<const float> logprobs, TokenSampler* sampler);

}  // namespace vocira_whisper
