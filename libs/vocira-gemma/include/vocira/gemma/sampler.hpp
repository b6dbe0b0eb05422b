// The sampler chain of the summariser: repetition penalties over the last
// accepted tokens, top-k, top-p, temperature, then a seeded random draw.
// Float and double steps are placed as the reference runtime places them,
// so the same logits and seed choose the same token.
#pragma once

#include <cstdint>
#include <deque>
#include <random>
#include <unordered_map>
#include <vector>

#include "vocira/gemma/vocab.hpp"

namespace vocira_gemma {

struct SamplerParams {
  int penalty_last_n = 256;
  float penalty_repeat = 1.05f;
  float penalty_freq = 0;
  float penalty_present = 0;
  int top_k = 64;
  float top_p = 0.95f;
  size_t min_keep = 1;
  float temperature = 0.25f;
  uint32_t seed = 1987011433;
};

class Sampler {
 public:
  Sampler(int32_t n_vocab, const SamplerParams& params = {});

  // Chooses a token from n_vocab logits (not accepted yet).
  Token sample(const float* logits);
  // Adds a token to the penalty history.
  void accept(Token token);

  // Candidates left after top-p at the last sample().
  size_t last_candidates() const { return last_candidates_; }

 private:
  int32_t n_vocab_;
  SamplerParams params_;
  std::mt19937 rng_;
  std::deque<Token> history_;
  std::unordered_map<Token, int> counts_;
  size_t last_candidates_ = 0;
};

}  // namespace vocira_gemma
