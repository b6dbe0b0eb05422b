// Everything a State allocates once: the compute context, the caches and
// the scratch of both networks.
#pragma once

#include <cstdint>
#include <vector>

#include "model_weights.hpp"
#include "vocira/infer/compute.hpp"
#include "vocira/infer/gemm.hpp"
#include "vocira/infer/matmul.hpp"
#include "vocira/whisper/mel.hpp"
#include "vocira/whisper/model.hpp"
#include "vocira/whisper/state.hpp"

namespace vocira_whisper {

class StateBuffers {
 public:
  StateBuffers(const Hparams& h);

  // The compute context, set to n_threads (at most kMaxThreads); its pool
  // grows to the largest thread count asked for.
  vocira_infer::Compute& compute(int n_threads);
  static constexpr int kMaxThreads = 64;

  // Encoder scratch, [rows][columns] row-major.
  std::vector<float> im2col;                 // [2 * n_ctx][3 * max(n_mels, n_state)]
  std::vector<float> conv_out;               // [2 * n_ctx][n_state]
  std::vector<float> x, cur, q, k, v, attn;  // [n_ctx][n_state]
  std::vector<float> hidden;                 // [n_ctx][4 * n_state]
  std::vector<float> enc_out;                // [n_ctx][n_state]

  // Cross-attention keys (scaled) and values of the encoded window, per
  // decoder layer, in f16: keys [n_ctx][n_state], values [n_state][n_ctx].
  std::vector<std::vector<uint16_t>> cross_k, cross_v;
  // Self-attention cache per decoder layer, f16: keys [n_text_ctx][n_state],
  // values [n_state][n_text_ctx].
  std::vector<std::vector<uint16_t>> self_k, self_v;

  // Decoder scratch for up to n_text_ctx tokens.
  std::vector<float> dx, dcur, dq, dk, dv, dattn, dhidden;
  std::vector<float> logits;

 private:
  vocira_infer::Compute compute_;
};

// The two halves of the network, run on a State's buffers. The encoder
// answers false when `cancel` stopped it between layers.
bool run_encoder(const Model& model, StateBuffers& buf, const Mel& mel, int offset, int n_threads,
                 const CancelCheck& cancel);
// Cross-attention keys/values of every decoder layer from enc_out.
void compute_cross_kv(const Model& model, StateBuffers& buf, int n_threads);
void run_decoder(const Model& model, StateBuffers& buf, const int32_t* tokens, int n_tokens, int n_past, int n_threads,
                 bool all_logits);

}  // namespace vocira_whisper
