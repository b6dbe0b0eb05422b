/*
 * Turns a GGUF file into a model that can be computed with, or into an error. load() opens the
 * file and from_file() takes it over, then check_and_bind() reads it in an order where each step
 * needs the ones before: scalar metadata, per-layer lists, vocabulary, tensors. The expected
 * tensor shapes are built from the metadata and the vocabulary size. The first failed check ends
 * the load, so callers never receive a partly bound model. The accessors depend on this and use
 * the required tensors without a null check.
 */
#include "vocira/gemma/model.hpp"

#include <cstring>
#include <set>

#include "vocira/infer/kquants.hpp"

namespace vocira_gemma {
namespace {

using vocira_base::Err;
using vocira_base::Result;
using vocira_base::Status;
using vocira_infer::Tensor;

constexpr int kMaxLayers = 256;
// The limits also keep int products in range: 1024 heads of 65536 values make 2^26.
constexpr uint32_t kMaxWidth = 1 << 16;

}  // namespace

// Shared layers read the last cache of their own kind. With 30 layers of which 10 are shared,
// first_shared is 20: full layers read layer 19 and sliding ones layer 18. check_and_bind() makes
// sure that those two layers have these kinds.
int Config::kv_source(int layer) const {
  if (layer < first_shared) return layer;
  return sliding[size_t(layer)] ? first_shared - 2 : first_shared - 1;
}

Result<std::unique_ptr<Model>> Model::load(const std::string& path, int32_t /*n_gpu_layers*/) {
  auto file = vocira_infer::gguf::File::open(path);
  if (!file) return Err("could not load the model: " + file.error());
  return from_file(std::move(*file));
}

Result<std::unique_ptr<Model>> Model::from_file(vocira_infer::gguf::File file) {
  std::unique_ptr<Model> model(new Model());
  // The file moves in before binding, so that the tensor pointers are looked up in the copy the
  // model keeps.
  model->file_ = std::move(file);
  if (auto ok = model->check_and_bind(); !ok) return Err("could not load the model: " + ok.error());
  return model;
}

Status Model::check_and_bind() {
  const auto& f = file_;
  auto arch = f.get_string("general.architecture");
  if (!arch) return Err(arch.error());
  if (*arch != "gemma4") return Err("unsupported architecture '" + std::string(*arch) + "'");

  Config& c = config_;
  // Reads a required number with inclusive bounds. The check is made on the unsigned value before
  // the cast, so a huge value cannot turn into a negative int.
  auto u32 = [&](const char* key, uint32_t lo, uint32_t hi, auto& out) -> Status {
    auto v = f.get_u32(key);
    if (!v) return Err(v.error());
    if (*v < lo || *v > hi) return Err(std::string("metadata '") + key + "' is out of range");
    out = static_cast<std::remove_reference_t<decltype(out)>>(*v);
    return {};
  };
  Status s;
  if (!(s = u32("gemma4.context_length", 1, UINT32_MAX, c.n_ctx_train))) return s;
  if (!(s = u32("gemma4.embedding_length", 1, kMaxWidth, c.n_embd))) return s;
  // At least two layers are needed, which also keeps n_layer - 2 below from wrapping.
  if (!(s = u32("gemma4.block_count", 2, kMaxLayers, c.n_layer))) return s;
  if (!(s = u32("gemma4.embedding_length_per_layer_input", 1, kMaxWidth, c.n_embd_per_layer))) return s;
  if (!(s = u32("gemma4.attention.key_length", 2, kMaxWidth, c.head_dim_full))) return s;
  if (!(s = u32("gemma4.attention.key_length_swa", 2, kMaxWidth, c.head_dim_swa))) return s;
  if (!(s = u32("gemma4.rope.dimension_count", 2, kMaxWidth, c.n_rot_full))) return s;
  if (!(s = u32("gemma4.rope.dimension_count_swa", 2, kMaxWidth, c.n_rot_swa))) return s;
  // The upper bound is the largest int, as n_swa is signed. Zero is refused because the attention
  // shape uses a window of 0 for full layers.
  if (!(s = u32("gemma4.attention.sliding_window", 1, UINT32_MAX >> 1, c.n_swa))) return s;
  // Without the key no layer is shared and first_shared equals n_layer. The upper bound leaves at
  // least two layers with a cache of their own.
  uint32_t shared = 0;
  if (f.find("gemma4.attention.shared_kv_layers") &&
      !(s = u32("gemma4.attention.shared_kv_layers", 0, uint32_t(c.n_layer) - 2, shared)))
    return s;
  c.first_shared = c.n_layer - int(shared);
  // One head size serves keys and values alike, so a value length that is given must agree with
  // it.
  for (auto [key, lo] : {std::pair{"gemma4.attention.value_length", c.head_dim_full},
                         std::pair{"gemma4.attention.value_length_swa", c.head_dim_swa}}) {
    if (!f.find(key)) continue;
    auto v = f.get_u32(key);
    if (!v || int(*v) != lo) return Err(std::string("metadata '") + key + "' must equal the key length");
  }
  // Rotation works on pairs of values, so the dimensions must be even and fit within one head.
  if (c.n_rot_full > c.head_dim_full || c.n_rot_swa > c.head_dim_swa || c.n_rot_full % 2 || c.n_rot_swa % 2)
    return Err("rotary dimensions do not fit the head size");
  // Optional values: a missing key keeps the default from Config, while a key that cannot be read
  // as a float is an error.
  auto f32 = [&](const char* key, float& out) -> Status {
    if (!f.find(key)) return {};
    auto v = f.get_f32(key);
    if (!v) return Err(v.error());
    out = *v;
    return {};
  };
  if (!(s = f32("gemma4.rope.freq_base", c.rope_base_full))) return s;
  if (!(s = f32("gemma4.rope.freq_base_swa", c.rope_base_swa))) return s;
  if (!(s = f32("gemma4.attention.layer_norm_rms_epsilon", c.eps))) return s;
  if (!(s = f32("gemma4.final_logit_softcapping", c.logit_cap))) return s;

  const size_t L = size_t(c.n_layer);
  // Like u32, but for one value per layer, each checked against the same bounds.
  auto per = [&](const char* key, std::vector<int>& out, uint32_t lo, uint32_t hi) -> Status {
    auto v = f.get_u32_per(key, L);
    if (!v) return Err(v.error());
    out.clear();
    for (uint32_t x : *v) {
      if (x < lo || x > hi) return Err(std::string("metadata '") + key + "' is out of range");
      out.push_back(int(x));
    }
    return {};
  };
  if (!(s = per("gemma4.feed_forward_length", c.n_ff, 1, 1 << 20))) return s;
  if (!(s = per("gemma4.attention.head_count", c.n_head, 1, 1024))) return s;
  if (!(s = per("gemma4.attention.head_count_kv", c.n_head_kv, 1, 1024))) return s;
  // Read as ints limited to 0 and 1, then turned into flags where 1 marks a sliding layer.
  std::vector<int> pattern;
  if (!(s = per("gemma4.attention.sliding_window_pattern", pattern, 0, 1))) return s;
  c.sliding.assign(pattern.begin(), pattern.end());
  // Each key/value head serves an equal group of query heads: 8 over 2 gives groups of 4, while 8
  // over 3 is refused. The lower bound of 1 above rules out division by zero.
  for (size_t l = 0; l < L; ++l)
    if (c.n_head[l] % c.n_head_kv[l] != 0) return Err("query heads are not a multiple of key/value heads");
  // kv_source() relies on this order, a sliding layer and then a full one just below first_shared.
  // Files without shared layers skip the test.
  if (c.first_shared < c.n_layer &&
      (c.first_shared < 2 || c.sliding[size_t(c.first_shared - 1)] || !c.sliding[size_t(c.first_shared - 2)]))
    return Err("shared key/value layers need a full and a sliding layer before them");
  // Attention steps through the source's cache with the shared layer's own row width, so the head
  // counts must match.
  for (int l = c.first_shared; l < c.n_layer; ++l)
    if (c.n_head_kv[size_t(l)] != c.n_head_kv[size_t(c.kv_source(l))])
      return Err("a shared layer's key/value heads differ from its source layer");

  // The vocabulary comes before the tensors because its size is one of their dimensions.
  auto vocab = Vocab::load(f);
  if (!vocab) return Err(vocab.error());
  vocab_ = std::move(*vocab);

  // Every tensor must be used, present when required, and of the right shape.
  std::set<std::string> used;
  // Looks a tensor up by name and compares all four dimensions; those not listed must be 1. An
  // absent optional tensor is a success with out set to null, so callers test the pointer. Names
  // found are recorded for the check at the end.
  auto bind = [&](const std::string& name, std::initializer_list<int64_t> shape, bool required,
                  const Tensor*& out) -> Status {
    out = f.tensor(name);
    if (!out) return required ? Status(Err("missing tensor '" + name + "'")) : Status();
    used.insert(name);
    int dims = 0;
    for (int64_t ne : shape) {
      if (out->ne[size_t(dims)] != ne) return Err("tensor '" + name + "' has the wrong shape");
      ++dims;
    }
    for (int d = dims; d < 4; ++d)
      if (out->ne[size_t(d)] != 1) return Err("tensor '" + name + "' has the wrong shape");
    return {};
  };
  // These tensors are later read directly as floats, so a quantized or half-precision type cannot
  // be accepted.
  auto vector_f32 = [&](const std::string& name, int64_t n, bool required, const Tensor*& out) -> Status {
    if (auto ok = bind(name, {n}, required, out); !ok) return ok;
    if (out && out->type != vocira_infer::DType::F32) return Err("tensor '" + name + "' must be F32");
    return {};
  };
  const int64_t E = c.n_embd, P = c.n_embd_per_layer, V = vocab_.size();
  if (!(s = bind("token_embd.weight", {E, V}, true, token_embd_))) return s;
  if (!(s = bind("output.weight", {E, V}, false, output_))) return s;
  // Without a separate output matrix the token embeddings serve as the output head too, so
  // output() is valid either way.
  if (!output_) output_ = token_embd_;
  if (!(s = bind("per_layer_token_embd.weight", {P * int64_t(L), V}, true, per_layer_token_embd_))) return s;
  if (!(s = bind("per_layer_model_proj.weight", {E, P * int64_t(L)}, true, per_layer_model_proj_))) return s;
  if (!(s = vector_f32("per_layer_proj_norm.weight", P, true, per_layer_proj_norm_))) return s;
  if (!(s = vector_f32("output_norm.weight", E, true, output_norm_))) return s;
  // One divisor per rotated pair: a full head size of 512 needs 256.
  if (!(s = vector_f32("rope_freqs.weight", c.head_dim_full / 2, false, rope_freqs_))) return s;

  layers_.resize(L);
  for (size_t l = 0; l < L; ++l) {
    Layer& y = layers_[l];
    const std::string p = "blk." + std::to_string(l) + ".";
    const int64_t hd = c.head_dim(int(l)), H = c.n_head[l], KV = c.n_head_kv[l], F = c.n_ff[l];
    const bool own_kv = int(l) < c.first_shared;
    if (!(s = vector_f32(p + "attn_norm.weight", E, true, y.attn_norm))) return s;
    // Matrix shapes give the input width first: {E, H * hd} takes a row of E values to H heads of
    // hd.
    if (!(s = bind(p + "attn_q.weight", {E, H * hd}, true, y.attn_q))) return s;
    // Layers that read another cache do not need key tensors, but any present must still have the
    // right shape. attn_v is optional everywhere; a layer with its own cache then takes its values
    // from the key product.
    if (!(s = bind(p + "attn_k.weight", {E, KV * hd}, own_kv, y.attn_k))) return s;
    if (!(s = bind(p + "attn_v.weight", {E, KV * hd}, false, y.attn_v))) return s;
    if (!(s = bind(p + "attn_output.weight", {H * hd, E}, true, y.attn_output))) return s;
    if (!(s = vector_f32(p + "attn_q_norm.weight", hd, true, y.attn_q_norm))) return s;
    if (!(s = vector_f32(p + "attn_k_norm.weight", hd, own_kv, y.attn_k_norm))) return s;
    if (!(s = vector_f32(p + "post_attention_norm.weight", E, true, y.post_attention_norm))) return s;
    if (!(s = vector_f32(p + "ffn_norm.weight", E, true, y.ffn_norm))) return s;
    if (!(s = bind(p + "ffn_gate.weight", {E, F}, true, y.ffn_gate))) return s;
    if (!(s = bind(p + "ffn_up.weight", {E, F}, true, y.ffn_up))) return s;
    if (!(s = bind(p + "ffn_down.weight", {F, E}, true, y.ffn_down))) return s;
    if (!(s = vector_f32(p + "post_ffw_norm.weight", E, true, y.post_ffw_norm))) return s;
    if (!(s = bind(p + "inp_gate.weight", {E, P}, true, y.inp_gate))) return s;
    if (!(s = bind(p + "proj.weight", {P, E}, true, y.proj))) return s;
    if (!(s = vector_f32(p + "post_norm.weight", E, true, y.post_norm))) return s;
    // The scale is copied into the layer rather than kept as a pointer, so a layer without this
    // tensor keeps the default of 1.
    const Tensor* scale = nullptr;
    if (!(s = vector_f32(p + "layer_output_scale.weight", 1, false, scale))) return s;
    if (scale) std::memcpy(&y.output_scale, scale->data, sizeof(float));
  }
  // Runs last, once all known names are recorded. A leftover tensor would be a part of the model
  // that the forward pass does not apply, so the file is refused.
  for (const Tensor& t : f.tensors())
    if (!used.count(t.name)) return Err("unexpected tensor '" + t.name + "'");
  return {};
}

const float* Model::per_layer_proj_norm() const {
  return reinterpret_cast<const float*>(per_layer_proj_norm_->data);
}
const float* Model::output_norm() const { return reinterpret_cast<const float*>(output_norm_->data); }
const float* Model::rope_freqs() const {
  return rope_freqs_ ? reinterpret_cast<const float*>(rope_freqs_->data) : nullptr;
}

}  // namespace vocira_gemma
