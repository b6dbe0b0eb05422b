// Builds small but complete Whisper model files in memory, for loader tests
// and the fuzz seed. The tensor records are plain data so a test can damage
// one before serialising.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vocira/whisper/model.hpp"

namespace vocira_whisper::testing {

struct TensorRecord {
  std::string name;
  int32_t type = 0;             // ggml type id
  std::vector<int32_t> dims;    // fastest-varying first
  std::vector<uint8_t> data;
};

struct TinyModel {
  uint32_t magic = 0x67676d6c;
  Hparams hparams;
  std::vector<float> filters;          // [n_mels][201]
  std::vector<std::string> vocab;
  std::vector<TensorRecord> tensors;

  std::vector<uint8_t> serialise() const;
};

// A consistent model: every tensor present with its shape, weights of
// `weight_type` (0 f32, 1 f16, 2 q4_0, 3 q4_1, 6 q5_0, 7 q5_1, 8 q8_0) filled
// from a fixed pseudo-random sequence. Quantised types need n_state % 32 == 0.
TinyModel make_tiny_model(int32_t weight_type = 1, int32_t n_state = 8, int32_t n_vocab = 16,
                          int32_t n_mels = 2, int32_t n_audio_ctx = 6, int32_t n_text_ctx = 4,
                          int32_t n_layers = 1, int32_t n_head = 2);

}  // namespace vocira_whisper::testing
