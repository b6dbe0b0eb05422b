// A Whisper model read from a legacy ggml model file.
//
// The file is memory-mapped and the weights stay in the type they are stored
// in (f32, f16, q4_0, q4_1, q5_0, q5_1 or q8_0); nothing is dequantised up
// front. Every header field, count, dimension, tensor name, type and size is
// checked against the file before it is used, so a damaged or hostile file
// fails to load with kLoadError instead of crashing or allocating without
// bound.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vocira/base/result.hpp"

namespace vocira_whisper {

// The only error text Model::load gives, whatever was wrong with the file
// (missing, unreadable, truncated, inconsistent). Details go to the log.
inline constexpr std::string_view kLoadError = "failed to load whisper model: InitError";

// The eleven header fields of the file, in file order.
struct Hparams {
  int32_t n_vocab = 0;        // 51865 multilingual, 51866 for the 128-band family
  int32_t n_audio_ctx = 0;    // encoder positions (1500 for a 30 s window)
  int32_t n_audio_state = 0;
  int32_t n_audio_head = 0;
  int32_t n_audio_layer = 0;
  int32_t n_text_ctx = 0;     // decoder positions (448)
  int32_t n_text_state = 0;
  int32_t n_text_head = 0;
  int32_t n_text_layer = 0;
  int32_t n_mels = 0;         // 80 or 128
  int32_t ftype = 0;          // 0 f32, 1 f16, 2000 + quantised type (see file format)
};

// The mel filter bank stored in the file: n_mel rows of n_fft (= 201) weights.
struct MelFilters {
  int32_t n_mel = 0;
  int32_t n_fft = 0;
  std::vector<float> data;  // row-major [n_mel][n_fft]
};

class ModelWeights;  // the tensors, defined in the library's sources

class Model {
 public:
  // Maps and checks the file. The only error is kLoadError.
  static vocira_base::Result<std::shared_ptr<const Model>> load(const std::string& path);

  // Same, from bytes the caller keeps alive for the model's whole life
  // (used by the fuzz target and tests; nothing is copied).
  static vocira_base::Result<std::shared_ptr<const Model>> load_from_memory(std::span<const uint8_t> bytes);

  ~Model();
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  const Hparams& hparams() const { return hparams_; }
  const MelFilters& mel_filters() const { return mel_filters_; }

  // The raw token byte strings exactly as the file stores them (usually
  // 50,257 entries; ids above that are special tokens the file does not
  // hold). An entry may be empty or hold partial UTF-8: use the bytes as
  // they are.
  const std::vector<std::string>& vocab() const { return vocab_; }

  // True for the 99/100-language vocabularies (n_vocab >= 51865).
  bool is_multilingual() const { return hparams_.n_vocab >= 51865; }

  // Bytes of the mapped file (the weights live there).
  size_t file_bytes() const;

  const ModelWeights& weights() const { return *weights_; }

 private:
  Model();
  Hparams hparams_;
  MelFilters mel_filters_;
  std::vector<std::string> vocab_;
  std::unique_ptr<ModelWeights> weights_;
};

}  // namespace vocira_whisper
