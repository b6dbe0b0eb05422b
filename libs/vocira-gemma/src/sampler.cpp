/*
 * sample() copies the logits, applies penalties from counts_, narrows the list by top-k and top-p
 * and draws from the rest. accept() keeps history_ and counts_ in step, and only tokens passed to
 * it are penalised later. The generator advances only when more than one candidate is left.
 */
#include "vocira/gemma/sampler.hpp"

#include <algorithm>
#include <cmath>

namespace vocira_gemma {

Sampler::Sampler(int32_t n_vocab, const SamplerParams& params)
    : n_vocab_(n_vocab), params_(params), rng_(params.seed) {}

void Sampler::accept(Token token) {
  if (params_.penalty_last_n <= 0) return;
  // At the limit the oldest token leaves first, so counts_ covers just the window.
  if (history_.size() == size_t(params_.penalty_last_n)) {
    const Token old = history_.front();
    history_.pop_front();
    if (--counts_[old] == 0) counts_.erase(old);
  }
  history_.push_back(token);
  ++counts_[token];
}

Token Sampler::sample(const float* logits) {
  struct Candidate {
    Token id;
    float logit;
  };
  std::vector<Candidate> cur(static_cast<size_t>(n_vocab_));
  for (Token i = 0; i < n_vocab_; ++i) cur[size_t(i)] = {i, logits[i]};

  for (auto& [id, count] : counts_) {
    if (id < 0 || id >= n_vocab_) continue;
    float& l = cur[size_t(id)].logit;
    // Both cases lower the logit: at 1.05, 2.1 becomes 2.0 and -2.0 becomes -2.1.
    l = l <= 0 ? l * params_.penalty_repeat : l / params_.penalty_repeat;
    l -= float(count) * params_.penalty_freq + float(count > 0) * params_.penalty_present;
  }

  // Top-k: the same partial sort (and so the same order of ties) as the
  // reference runtime's standard library call.
  const size_t k = std::min(size_t(std::max(params_.top_k, 1)), cur.size());
  std::partial_sort(cur.begin(), cur.begin() + int64_t(k), cur.end(),
                    [](const Candidate& a, const Candidate& b) { return a.logit > b.logit; });
  cur.resize(k);

  // Top-p on the softmax of the sorted list.
  std::vector<float> p(cur.size());
  float sum = 0;
  for (size_t i = 0; i < cur.size(); ++i) sum += p[i] = std::exp(cur[i].logit - cur[0].logit);
  for (float& x : p) x /= sum;
  float cum = 0;
  size_t keep = cur.size();
  for (size_t i = 0; i < cur.size(); ++i) {
    cum += p[i];
    // The token that crosses the limit is kept: 0.6, 0.3 and 0.08 against 0.95 keeps all three.
    if (cum >= params_.top_p && i + 1 >= params_.min_keep) {
      keep = i + 1;
      break;
    }
  }
  cur.resize(keep);
  last_candidates_ = keep;
  if (keep == 1) return cur[0].id;

  // Temperature comes after top-p, so it does not change which tokens remain.
  for (Candidate& c : cur) c.logit /= params_.temperature;

  std::vector<float> w(cur.size());
  double total = 0;
  for (size_t i = 0; i < cur.size(); ++i) total += w[i] = std::exp(cur[i].logit - cur[0].logit);
  const double target = total * std::uniform_real_distribution<double>(0.0, 1.0)(rng_);
  double running = 0;
  for (size_t i = 0; i < cur.size(); ++i) {
    running += w[i];
    if (running >= target) return cur[i].id;
  }
  return cur.back().id;
}

}  // namespace vocira_gemma
