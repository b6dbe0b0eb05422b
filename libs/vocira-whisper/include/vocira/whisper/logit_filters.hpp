// The rules applied to the decoder's logits before each token is chosen, in
// the reference library's order: temperature, blank suppression at the first
// step, special and language tokens, timestamp pairing, the largest initial
// timestamp, increasing timestamps, log-softmax, and "timestamps win when
// their total beats every text token".
#pragma once

#include <span>
#include <vector>

#include "vocira/whisper/sampling.hpp"
#include "vocira/whisper/vocabulary.hpp"

namespace vocira_whisper {

// Where the current attempt stands.
struct StepContext {
  std::span<const TokenData> tokens;  // chosen so far in this attempt
  bool has_ts = false;                // a timestamp above <|0.00|> was chosen
  int seek_delta = 0;                 // frames up to the last such timestamp
  float temperature = 0.0f;
  bool suppress_blank = true;
  bool no_timestamps = false;
  int max_initial_timestamp = 50;     // timestamp steps (1.0 s at 20 ms); 0 turns the rule off
};

// The filtered distribution of one step.
struct StepDistribution {
  std::vector<float> logits;
  std::vector<float> logprobs;
  std::vector<float> probs;
};

// Log-softmax in float with the maximum shifted out; -inf stays -inf.
void log_softmax(std::span<const float> logits, std::vector<float>& logprobs);

// Fills `out` from the raw logits of one position (n_vocab values).
void filter_logits(const Vocabulary& vocab, std::span<const float> raw, const StepContext& step,
                   StepDistribution& out);

// Probability of <|nospeech|> from the unfiltered logits.
float no_speech_probability(const Vocabulary& vocab, std::span<const float> raw);

}  // namespace vocira_whisper
