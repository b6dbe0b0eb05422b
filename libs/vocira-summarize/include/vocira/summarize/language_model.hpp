// What the summariser needs of a language model, as an interface so the
// summariser can be driven by the Gemma runtime or, in tests, by a fake.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vocira/core/result.hpp"

namespace vocira_summarize {

using Token = std::int32_t;

// One decoding pass: its cache and the logits of the last decoded token.
class Decoder {
 public:
  virtual ~Decoder() = default;
  // Decodes tokens at positions pos0, pos0 + 1, ...
  virtual vocira_core::Status decode(std::span<const Token> tokens, std::uint32_t pos0) = 0;
  // n_vocab logits of the last token of the last decode().
  virtual const float* logits() const = 0;
};

class LanguageModel {
 public:
  virtual ~LanguageModel() = default;
  virtual std::uint32_t n_ctx_train() const = 0;
  virtual std::int32_t n_vocab() const = 0;
  virtual bool is_eog(Token token) const = 0;
  virtual vocira_core::Result<std::vector<Token>> tokenize(std::string_view text, bool add_bos,
                                                           bool parse_special) const = 0;
  // The token's bytes (control tokens render as nothing); may be part of a
  // UTF-8 sequence.
  virtual vocira_core::Result<std::string> token_to_piece(Token token) const = 0;
  virtual vocira_core::Result<std::unique_ptr<Decoder>> new_decoder(std::uint32_t n_ctx,
                                                                    std::uint32_t n_batch,
                                                                    int n_threads) const = 0;
};

// Loads a model file; n_gpu_layers as the caller asks (the CPU runtime
// ignores it).
using ModelLoader = std::function<vocira_core::Result<std::unique_ptr<LanguageModel>>(
    const std::filesystem::path& path, std::int32_t n_gpu_layers)>;

// The Gemma runtime behind the interface.
vocira_core::Result<std::unique_ptr<LanguageModel>> load_gemma(const std::filesystem::path& path,
                                                               std::int32_t n_gpu_layers);

}  // namespace vocira_summarize
