// The tensors of a loaded model, pointing into the mapped file. Small f32
// vectors (biases, norms) and the positional embeddings are copied into
// aligned float arrays; every matrix stays in the file in its stored type.
#pragma once

#include <cstdint>
#include <vector>

#include "vocira/infer/mapped_file.hpp"
#include "vocira/infer/tensor.hpp"

namespace vocira_whisper {

using vocira_infer::Tensor;

struct EncoderLayer {
  std::vector<float> attn_ln_w, attn_ln_b;
  Tensor q_w, k_w, v_w, out_w;
  std::vector<float> q_b, v_b, out_b;
  std::vector<float> mlp_ln_w, mlp_ln_b;
  Tensor mlp0_w, mlp1_w;
  std::vector<float> mlp0_b, mlp1_b;
};

struct DecoderLayer {
  std::vector<float> attn_ln_w, attn_ln_b;
  Tensor q_w, k_w, v_w, out_w;
  std::vector<float> q_b, v_b, out_b;
  std::vector<float> cross_ln_w, cross_ln_b;
  Tensor cross_q_w, cross_k_w, cross_v_w, cross_out_w;
  std::vector<float> cross_q_b, cross_v_b, cross_out_b;
  std::vector<float> mlp_ln_w, mlp_ln_b;
  Tensor mlp0_w, mlp1_w;
  std::vector<float> mlp0_b, mlp1_b;
};

class ModelWeights {
 public:
  vocira_infer::MappedFile file;  // empty when loaded from caller-owned memory
  size_t n_bytes = 0;

  // Encoder front: conv kernels [out][in][3] as stored (f16 or f32), biases.
  Tensor conv1_w, conv2_w;
  std::vector<float> conv1_b, conv2_b;
  std::vector<float> enc_pos;  // [n_audio_ctx][n_audio_state]
  std::vector<EncoderLayer> enc;
  std::vector<float> enc_ln_w, enc_ln_b;

  Tensor token_emb;            // [n_vocab][n_text_state], also the output projection
  std::vector<float> dec_pos;  // [n_text_ctx][n_text_state]
  std::vector<DecoderLayer> dec;
  std::vector<float> dec_ln_w, dec_ln_b;
};

}  // namespace vocira_whisper
