/*
 * Picks the next token from a step's probabilities: the likeliest one when no sampler is given,
 * otherwise a random draw. A weighted draw takes two engine outputs, so the tokens chosen depend
 * on the engine's state and on how many draws came before. choose_token also records the best
 * timestamp and the total timestamp probability.
 */
#include "vocira/whisper/sampling.hpp"

#include <algorithm>
#include <cmath>

namespace vocira_whisper {

double TokenSampler::next_uniform() {
  // generate_canonical accumulates in double: the first output is the low
  // part, the second is scaled by 2^32 (and rounded when added).
  const double a = double(engine_());
  const double b = double(engine_());
  double sum = a;
  sum += b * 4294967296.0;
  // If both outputs are 4294967295, the sum rounds up to 2^64 and u becomes 1.0; the next line
  // pulls it back below 1.
  const double u = sum / 18446744073709551616.0;
  return u >= 1.0 ? std::nextafter(1.0, 0.0) : u;
}

int TokenSampler::draw(std::span<const float> weights) {
  if (weights.size() < 2) return 0;
  double total = 0.0;
  for (float w : weights) total += double(w);
  // Weights without a usable total fall back to the largest entry, and this path does not advance
  // the engine.
  if (!(total > 0.0) || !std::isfinite(total)) {
    int best = 0;
    for (size_t i = 1; i < weights.size(); ++i) {
      if (weights[i] > weights[size_t(best)]) best = int(i);
    }
    return best;
  }
  cumulative_.resize(weights.size());
  double acc = 0.0;
  for (size_t i = 0; i < weights.size(); ++i) {
    acc += double(weights[i]) / total;
    cumulative_[i] = acc;
  }
  // Rounding can leave the last sum slightly under 1; fixing it at 1 means the search always finds
  // an index. Weights 1 and 3 give 0.25 and 1, so u = 0.3 picks index 1.
  cumulative_.back() = 1.0;
  const double u = next_uniform();
  return int(std::lower_bound(cumulative_.begin(), cumulative_.end(), u) - cumulative_.begin());
}

TokenData choose_token(const Vocabulary& vocab, std::span<const float> probs,
                       std::span<const float> logprobs, TokenSampler* sampler) {
  TokenData t;
  const size_t n = probs.size();
  const size_t beg = size_t(vocab.beg());
  {
    double sum_ts = 0.0;
    double max_ts = 0.0;
    for (size_t i = beg; i < n; ++i) {
      sum_ts += probs[i];
      if (max_ts < probs[i]) {
        max_ts = probs[i];
        t.tid = Token(i);
      }
    }
    // pt is the best timestamp's share of all timestamp probability: 0.2 and 0.1 give about 0.67.
    // The small term avoids 0 / 0 when every timestamp is banned.
    t.pt = float(max_ts / (sum_ts + 1e-10));
    t.ptsum = float(sum_ts);
  }
  if (sampler == nullptr) {
    for (size_t i = 0; i < n; ++i) {
      // The strict comparison lets the lower id win a tie.
      if (t.p < probs[i]) {
        t.id = Token(i);
        t.p = probs[i];
        t.plog = logprobs[i];
      }
    }
  } else {
    t.id = Token(sampler->draw(probs));
    t.p = probs[size_t(t.id)];
    t.plog = logprobs[size_t(t.id)];
  }
  if (t.id >= vocab.beg()) {
    t.tid = t.id;
    // For a chosen timestamp, pt becomes its own probability instead of its share among the
    // timestamps.
    t.pt = t.p;
  }
  return t;
}

}  // namespace vocira_whisper
