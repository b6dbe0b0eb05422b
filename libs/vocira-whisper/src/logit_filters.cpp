/*
 * Turns the decoder's raw logits for one step into the filtered logits, log-probabilities and
 * probabilities from which a token is picked. filter_logits works on a copy of the raw row: it
 * scales by temperature, bans tokens by setting them to minus infinity, normalises with
 * log_softmax, and may then ban all text if the timestamps outweigh it. Minus infinity is the
 * shared marker for a banned token, and the helpers give such a token probability 0.
 * no_speech_probability reads the raw row instead, because filter_logits bans the nospeech token.
 */
#include "vocira/whisper/logit_filters.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "vocira/whisper/languages.hpp"

namespace vocira_whisper {
namespace {

constexpr float kNegInf = -std::numeric_limits<float>::infinity();

void probabilities(std::span<const float> logits, std::span<const float> logprobs,
                   std::vector<float>& probs) {
  probs.resize(logits.size());
  for (size_t i = 0; i < logits.size(); ++i) {
    probs[i] = logits[i] == kNegInf ? 0.0f : std::exp(logprobs[i]);
  }
}

}  // namespace

void log_softmax(std::span<const float> logits, std::vector<float>& logprobs) {
  const float max = *std::max_element(logits.begin(), logits.end());
  float sum = 0.0f;
  for (float l : logits) {
    // Subtracting the maximum keeps every exponent at or below 0, so large logits cannot overflow;
    // the maximum is added back in lse.
    if (l > kNegInf) sum += std::exp(l - max);
  }
  const float lse = std::log(sum) + max;
  logprobs.resize(logits.size());
  for (size_t i = 0; i < logits.size(); ++i) {
    logprobs[i] = logits[i] > kNegInf ? logits[i] - lse : kNegInf;
  }
}

float no_speech_probability(const Vocabulary& vocab, std::span<const float> raw) {
  std::vector<float> logprobs;
  log_softmax(raw, logprobs);
  const float l = raw[size_t(vocab.nospeech())];
  return l == kNegInf ? 0.0f : std::exp(logprobs[size_t(vocab.nospeech())]);
}

void filter_logits(const Vocabulary& vocab, std::span<const float> raw, const StepContext& step,
                   StepDistribution& out) {
  std::vector<float>& logits = out.logits;
  logits.assign(raw.begin(), raw.end());
  const size_t n = logits.size();
  const size_t beg = size_t(vocab.beg());
  const size_t eot = size_t(vocab.eot());
  const bool initial = step.tokens.empty();

  if (step.temperature > 0.0f) {
    // A temperature of 0 skips the division and leaves the logits unscaled.
    for (float& l : logits) l /= step.temperature;
  }
  if (step.suppress_blank && initial) {
    logits[eot] = kNegInf;
    if (vocab.space() >= 0) logits[size_t(vocab.space())] = kNegInf;
  }
  logits[size_t(vocab.notimestamps())] = kNegInf;
  if (step.no_timestamps) {
    std::fill(logits.begin() + std::ptrdiff_t(beg), logits.end(), kNegInf);
  }
  for (Token id : {vocab.sot(), vocab.nospeech(), vocab.solm(), vocab.translate(),
                   vocab.transcribe(), vocab.prev()}) {
    logits[size_t(id)] = kNegInf;
  }
  // Every language slot of the library's table, whether or not the model
  // has that many languages (on 99-language models the last slot is
  // <|translate|>).
  for (int lang = 0; lang < kLanguageCount; ++lang) {
    logits[size_t(vocab.language_token(lang))] = kNegInf;
  }

  // Timestamps come in pairs, except directly before the end of text.
  const size_t count = step.tokens.size();
  const bool last_ts = count > 0 && size_t(step.tokens[count - 1].id) >= beg;
  const bool penultimate_ts = count < 2 || size_t(step.tokens[count - 2].id) >= beg;
  if (last_ts) {
    // A lone first timestamp counts as a complete pair, so text or the end must follow it. After
    // text and then one timestamp, the other branch bans text, leaving a second timestamp or eot.
    if (penultimate_ts) {
      std::fill(logits.begin() + std::ptrdiff_t(beg), logits.end(), kNegInf);
    } else {
      std::fill(logits.begin(), logits.begin() + std::ptrdiff_t(eot), kNegInf);
    }
  }
  if (initial && step.max_initial_timestamp > 0) {
    // The limit itself stays allowed: with a maximum of 50, beg + 50 survives and the ban starts
    // at beg + 51.
    const size_t first = std::min(n, beg + size_t(step.max_initial_timestamp) + 1);
    std::fill(logits.begin() + std::ptrdiff_t(first), logits.end(), kNegInf);
  }
  // Timestamps may repeat but never go back.
  if (step.has_ts) {
    // seek_delta counts two units per timestamp id, so a seek_delta of 300 bans beg up to beg +
    // 149 and still allows beg + 150.
    const size_t end = std::min(n, beg + size_t(std::max(0, step.seek_delta / 2)));
    std::fill(logits.begin() + std::ptrdiff_t(beg), logits.begin() + std::ptrdiff_t(end), kNegInf);
  }

  log_softmax(logits, out.logprobs);
  std::vector<float>& logprobs = out.logprobs;

  // When the timestamps together are likelier than any single text token,
  // a timestamp must come next.
  float timestamp_logprob = kNegInf;
  {
    const float max_ts = *std::max_element(logprobs.begin() + std::ptrdiff_t(beg), logprobs.end());
    float sum = 0.0f;
    for (size_t i = beg; i < n; ++i) {
      if (logprobs[i] > kNegInf) sum += std::exp(logprobs[i] - max_ts);
    }
    // If every timestamp is banned the sum stays 0, and timestamp_logprob remains minus infinity,
    // which cannot exceed max_text.
    if (sum > 0.0f) timestamp_logprob = std::log(sum) + max_ts;
  }
  const float max_text = *std::max_element(logprobs.begin(), logprobs.begin() + std::ptrdiff_t(beg));
  // The text maximum covers everything below beg, eot included. The log-probabilities are not
  // normalised again after this ban, so the remaining probabilities may add up to less than 1.
  if (timestamp_logprob > max_text) {
    std::fill(logits.begin(), logits.begin() + std::ptrdiff_t(beg), kNegInf);
    std::fill(logprobs.begin(), logprobs.begin() + std::ptrdiff_t(beg), kNegInf);
  }

  probabilities(logits, logprobs, out.probs);
}

}  // namespace vocira_whisper
