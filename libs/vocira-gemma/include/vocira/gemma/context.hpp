// A decoding context over a loaded Model: its key/value cache (sized to
// n_ctx positions), its compute context and the activations of one batch,
// all allocated once at creation. decode() runs the forward pass for a
// batch of tokens at consecutive positions and keeps the logits of the rows
// asked for.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "vocira/base/result.hpp"
#include "vocira/gemma/model.hpp"
#include "vocira/infer/compute.hpp"

namespace vocira_gemma {

struct ContextParams {
  uint32_t n_ctx = 512;
  uint32_t n_batch = 512;  // tokens per forward pass; longer batches are split
  int n_threads = 1;
};

class Context {
 public:
  // Fails when n_ctx is 0 or the cache would not fit in memory.
  static vocira_base::Result<std::unique_ptr<Context>> create(const Model& model, const ContextParams& params);

  // Runs tokens at positions pos0, pos0 + 1, ...; positions must follow the
  // ones already decoded and stay below n_ctx. With all_logits every row's
  // logits are kept, otherwise only the last one's.
  vocira_base::Status decode(std::span<const Token> tokens, uint32_t pos0, bool all_logits = false);

  // Logits of the i-th kept row (n_vocab floats).
  const float* logits(size_t row = 0) const { return logits_.data() + row * size_t(n_vocab_); }
  size_t n_logit_rows() const { return logits_.size() / size_t(n_vocab_); }
  uint32_t n_ctx() const { return params_.n_ctx; }

 private:
  Context(const Model& model, const ContextParams& params);
  enum class Logits { None, Last, All };
  void forward(std::span<const Token> tokens, uint32_t pos0, Logits wanted);
  void embed(std::span<const Token> tokens);
  void layer(int index, int64_t T, uint32_t pos0);
  void matmul(const vocira_infer::Tensor& w, const float* x, int64_t rows, float* y);

  const Model& model_;
  ContextParams params_;
  int n_vocab_;
  vocira_infer::Compute compute_;
  // Per layer with its own cache: [n_ctx][n_head_kv * head_dim], values f16-exact.
  std::vector<std::vector<float>> k_cache_, v_cache_;
  // One batch of up to n_batch tokens: the residual stream and the scratch
  // of a layer (largest head size and FFN width of any layer).
  std::vector<float> x_, a_, o_, q_, k_, v_, attn_, gate_, up_, z_;
  std::vector<float> per_layer_, per_layer_proj_, per_layer_row_;
  std::vector<float> logits_;
  uint32_t n_past_ = 0;
};

}  // namespace vocira_gemma
