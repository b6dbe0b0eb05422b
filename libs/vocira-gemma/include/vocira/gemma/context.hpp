// A decoding context over a loaded Model: its key/value cache (sized to
// n_ctx positions) and its thread pool. decode() runs the forward pass for
// a batch of tokens at consecutive positions and keeps the logits of the
// rows asked for.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "vocira/core/result.hpp"
#include "vocira/gemma/model.hpp"
#include "vocira/infer/kquants.hpp"
#include "vocira/infer/thread_pool.hpp"

namespace vocira_gemma {

struct ContextParams {
  uint32_t n_ctx = 512;
  uint32_t n_batch = 512;  // tokens per forward pass; longer batches are split
  int n_threads = 1;
};

class Context {
 public:
  // Fails when n_ctx is 0 or the cache would not fit in memory.
  static vocira_core::Result<std::unique_ptr<Context>> create(const Model& model,
                                                              const ContextParams& params);

  // Runs tokens at positions pos0, pos0 + 1, ...; positions must follow the
  // ones already decoded and stay below n_ctx. With all_logits every row's
  // logits are kept, otherwise only the last one's.
  vocira_core::Status decode(std::span<const Token> tokens, uint32_t pos0, bool all_logits = false);

  // Logits of the i-th kept row (n_vocab floats).
  const float* logits(size_t row = 0) const { return logits_.data() + row * size_t(n_vocab_); }
  size_t n_logit_rows() const { return logits_.size() / size_t(n_vocab_); }
  uint32_t n_ctx() const { return params_.n_ctx; }

 private:
  Context(const Model& model, const ContextParams& params);
  enum class Logits { None, Last, All };
  void forward(std::span<const Token> tokens, uint32_t pos0, Logits wanted);
  void matmul(const vocira_infer::Tensor& w, const float* x, int64_t rows, float* y);

  const Model& model_;
  ContextParams params_;
  int n_vocab_;
  vocira_infer::ThreadPool pool_;
  vocira_infer::GgufMatmulScratch scratch_;
  std::vector<std::vector<float>> k_cache_, v_cache_;  // per layer with its own cache
  std::vector<float> logits_;
  uint32_t n_past_ = 0;
};

}  // namespace vocira_gemma
