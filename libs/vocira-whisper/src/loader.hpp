// Parsing and checking of a legacy ggml Whisper model file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "model_weights.hpp"
#include "vocira/base/result.hpp"
#include "vocira/whisper/model.hpp"

namespace vocira_whisper {

// Fills the outputs from the file's bytes; tensors point into `bytes`. The
// error names what was wrong (for the log; callers report kLoadError).
vocira_base::Status parse_model(std::span<const uint8_t> bytes, Hparams& hparams, MelFilters& filters,
                                std::vector<std::string>& vocab, ModelWeights& weights);

// Logs why a load failed.
void log_load_failure(const std::string& reason);

}  // namespace vocira_whisper
