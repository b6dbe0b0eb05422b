/*
 * Picks the spoken language by encoding the audio from frame 0, running the decoder on the start
 * token alone and comparing the logits of the language tokens. A softmax over just those logits
 * gives the probabilities, stored by language id. Failures of encoding or decoding are passed on.
 */
#include "vocira/whisper/language_detection.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace vocira_whisper {

vocira_base::Result<LanguageDetection, vocira_base::Error> detect_language(State& state, const Vocabulary& vocab,
                                                                           const Mel& mel, int n_threads,
                                                                           const CancelCheck& cancel) {
  if (mel.n_len_org <= 0) return vocira_base::Err("no audio to detect the language of");
  if (auto encoded = state.encode(mel, 0, n_threads, cancel); !encoded) {
    return vocira_base::Err(std::move(encoded).error());
  }
  const Token sot = vocab.sot();
  auto logits = state.decode({&sot, 1}, 0, n_threads);
  if (!logits) return vocira_base::Err(std::move(logits).error());

  // Sorted by logit from candidates listed in code order, with the same
  // (unstable) sort as the reference, so that equal logits end up alike.
  std::vector<std::pair<std::string_view, int>> by_code;
  for (int id = 0; id < kLanguageCount; ++id) by_code.emplace_back(language_code(id), id);
  std::sort(by_code.begin(), by_code.end());
  std::vector<std::pair<float, int>> ranked;
  for (const auto& [code, id] : by_code) {
    ranked.emplace_back((*logits)[size_t(vocab.language_token(id))], id);
  }
  std::sort(ranked.begin(), ranked.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });

  // Subtracting the largest logit keeps exp from overflowing and does not change the ratios.
  // Logits 5 and 3 become 1 and 0.135, the sum is 1.135, and the probabilities are about 0.88 and
  // 0.12.
  const float max = ranked[0].first;
  double sum = 0.0;
  for (auto& entry : ranked) {
    entry.first = float(std::exp(double(entry.first - max)));
    sum += entry.first;
  }
  LanguageDetection result;
  for (auto& entry : ranked) {
    entry.first = float(entry.first / sum);
    result.probs[size_t(entry.second)] = entry.first;
  }
  result.language_id = ranked[0].second;
  return result;
}

}  // namespace vocira_whisper
