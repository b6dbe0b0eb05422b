// A Gemma 4 model read from a GGUF file: its configuration from the
// metadata, its weights by name (memory-mapped, in their stored types) and
// its vocabulary. Shapes of every tensor are checked at load, so the forward
// pass can rely on them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vocira/base/result.hpp"
#include "vocira/gemma/vocab.hpp"
#include "vocira/infer/gguf.hpp"

namespace vocira_gemma {

struct Config {
  uint32_t n_ctx_train = 0;
  int n_embd = 0;           // E
  int n_layer = 0;          // L
  int n_embd_per_layer = 0; // P
  int head_dim_full = 0;    // also the rotary dims of full layers
  int head_dim_swa = 0;
  int n_rot_full = 0;
  int n_rot_swa = 0;
  float rope_base_full = 1e6f;
  float rope_base_swa = 1e4f;
  int n_swa = 0;
  int first_shared = 0;     // layers from here read another layer's cache
  float eps = 1e-6f;
  float logit_cap = 0;      // 0: none
  std::vector<int> n_head;  // per layer
  std::vector<int> n_head_kv;
  std::vector<int> n_ff;
  std::vector<bool> sliding;

  int head_dim(int layer) const { return sliding[size_t(layer)] ? head_dim_swa : head_dim_full; }
  // The layer whose cache a layer reads (itself below first_shared).
  int kv_source(int layer) const;
};

struct Layer {
  const vocira_infer::Tensor *attn_norm, *attn_q, *attn_k, *attn_v, *attn_output, *attn_q_norm,
      *attn_k_norm, *post_attention_norm, *ffn_norm, *ffn_gate, *ffn_up, *ffn_down, *post_ffw_norm,
      *inp_gate, *proj, *post_norm;
  float output_scale = 1;
};

class Model {
 public:
  // Maps and checks the file. n_gpu_layers is accepted for the caller's
  // sake and ignored: this runtime computes on the CPU.
  static vocira_base::Result<std::unique_ptr<Model>> load(const std::string& path, int32_t n_gpu_layers = 0);
  // For files already in memory (tests, fuzzing); bytes must outlive the model.
  static vocira_base::Result<std::unique_ptr<Model>> from_file(vocira_infer::gguf::File file);

  const Config& config() const { return config_; }
  const Vocab& vocab() const { return vocab_; }
  const std::vector<Layer>& layers() const { return layers_; }
  const vocira_infer::gguf::File& file() const { return file_; }

  const vocira_infer::Tensor& token_embd() const { return *token_embd_; }
  const vocira_infer::Tensor& output() const { return *output_; }
  const vocira_infer::Tensor& per_layer_token_embd() const { return *per_layer_token_embd_; }
  const vocira_infer::Tensor& per_layer_model_proj() const { return *per_layer_model_proj_; }
  const float* per_layer_proj_norm() const;
  const float* output_norm() const;
  const float* rope_freqs() const;  // nullptr: no divisors

 private:
  Model() = default;
  vocira_base::Status check_and_bind();

  vocira_infer::gguf::File file_;
  Config config_;
  Vocab vocab_;
  std::vector<Layer> layers_;
  const vocira_infer::Tensor *token_embd_ = nullptr, *output_ = nullptr,
                             *per_layer_token_embd_ = nullptr, *per_layer_model_proj_ = nullptr,
                             *per_layer_proj_norm_ = nullptr, *output_norm_ = nullptr,
                             *rope_freqs_ = nullptr;
};

}  // namespace vocira_gemma
