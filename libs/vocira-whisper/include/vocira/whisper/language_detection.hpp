// Spoken-language detection: the encoder on the window at frame 0, the
// decoder on <|startoftranscript|> alone, and a softmax over the logits of
// the language tokens.
#pragma once

#include <array>

#include "vocira/base/error.hpp"
#include "vocira/base/result.hpp"
#include "vocira/whisper/languages.hpp"
#include "vocira/whisper/mel.hpp"
#include "vocira/whisper/state.hpp"
#include "vocira/whisper/vocabulary.hpp"

namespace vocira_whisper {

struct LanguageDetection {
  int language_id = 0;                           // the language with the largest logit
  std::array<float, kLanguageCount> probs = {};  // by language id
};

// All kLanguageCount slots are read as the reference does; on a 99-language
// model the last slot ("yue") reads the logit of <|translate|>. `cancel`
// is passed to the encoder (a cancelled error).
vocira_base::Result<LanguageDetection, vocira_base::Error> detect_language(State& state, const Vocabulary& vocab,
                                                                           const Mel& mel, int n_threads,
                                                                           const CancelCheck& cancel = {});

}  // namespace vocira_whisper
