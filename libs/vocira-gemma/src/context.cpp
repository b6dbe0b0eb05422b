#include "vocira/gemma/context.hpp"

#include <algorithm>
#include <cmath>
#include <new>

#include "vocira/infer/f16.hpp"

namespace vocira_gemma {
namespace {

using vocira_core::Err;
using vocira_core::Result;
using vocira_core::Status;

void rms_norm(float* x, int64_t n, float eps, const float* weight) {
  double sum = 0;
  for (int64_t i = 0; i < n; ++i) sum += double(x[i]) * x[i];
  const float scale = 1.0f / std::sqrt(float(sum / double(n)) + eps);
  for (int64_t i = 0; i < n; ++i) x[i] = weight ? x[i] * scale * weight[i] : x[i] * scale;
}

// The tanh form of GELU as the reference runtime evaluates it: through a
// table over half-precision inputs, saturating beyond |x| = 10.
float gelu(float x) {
  if (x >= 10) return x;
  if (x <= -10) return 0;
  static const std::vector<uint16_t> table = [] {
    std::vector<uint16_t> t(65536);
    for (uint32_t h = 0; h < 65536; ++h) {
      const float v = vocira_infer::f16_to_f32(uint16_t(h));
      t[h] = vocira_infer::f32_to_f16(0.5f * v * (1.0f + std::tanh(0.7978845608f * (v + 0.044715f * v * v * v))));
    }
    return t;
  }();
  return vocira_infer::f16_to_f32(table[vocira_infer::f32_to_f16(x)]);
}

// NeoX rotation of the first n_rot values (pairs i, i + n_rot/2).
void rope(float* v, int n_rot, uint32_t pos, float base, const float* divisors) {
  const float theta_scale = std::pow(base, -2.0f / float(n_rot));
  float theta = float(pos);
  const int half = n_rot / 2;
  for (int i = 0; i < half; ++i) {
    const float angle = divisors ? theta / divisors[i] : theta;
    const float c = std::cos(angle), s = std::sin(angle);
    const float a = v[i], b = v[i + half];
    v[i] = a * c - b * s;
    v[i + half] = a * s + b * c;
    theta *= theta_scale;
  }
}

}  // namespace

Context::Context(const Model& model, const ContextParams& params)
    : model_(model), params_(params), n_vocab_(model.vocab().size()), pool_(std::max(1, params.n_threads)) {}

Result<std::unique_ptr<Context>> Context::create(const Model& model, const ContextParams& params) {
  if (params.n_ctx == 0) return Err("context length must be at least 1");
  const Config& c = model.config();
  std::unique_ptr<Context> ctx(new Context(model, params));
  try {
    ctx->k_cache_.resize(size_t(c.first_shared));
    ctx->v_cache_.resize(size_t(c.first_shared));
    for (int l = 0; l < c.first_shared; ++l) {
      const size_t n = size_t(params.n_ctx) * size_t(c.n_head_kv[size_t(l)] * c.head_dim(l));
      ctx->k_cache_[size_t(l)].assign(n, 0.0f);
      ctx->v_cache_[size_t(l)].assign(n, 0.0f);
    }
  } catch (const std::bad_alloc&) {
    return Err("not enough memory for a context of " + std::to_string(params.n_ctx) + " tokens");
  }
  return ctx;
}

void Context::matmul(const vocira_infer::Tensor& w, const float* x, int64_t rows, float* y) {
  vocira_infer::gguf_matmul(w, x, rows, y, pool_, params_.n_threads, scratch_);
}

Status Context::decode(std::span<const Token> tokens, uint32_t pos0, bool all_logits) {
  if (tokens.empty()) return Err("decode: no tokens");
  if (pos0 != n_past_) return Err("decode: positions must follow the decoded ones");
  if (uint64_t(pos0) + tokens.size() > params_.n_ctx) return Err("decode: the context is full");
  for (Token t : tokens)
    if (t < 0 || t >= n_vocab_) return Err("decode: invalid token id " + std::to_string(t));
  logits_.clear();
  const size_t batch = std::max<uint32_t>(1, params_.n_batch);
  for (size_t start = 0; start < tokens.size(); start += batch) {
    const auto part = tokens.subspan(start, std::min(batch, tokens.size() - start));
    const bool last_part = start + part.size() == tokens.size();
    forward(part, n_past_, all_logits ? Logits::All : last_part ? Logits::Last : Logits::None);
    n_past_ += uint32_t(part.size());
  }
  return {};
}

void Context::forward(std::span<const Token> tokens, uint32_t pos0, Logits wanted) {
  const Config& c = model_.config();
  const int64_t T = int64_t(tokens.size()), E = c.n_embd, P = c.n_embd_per_layer, L = c.n_layer;
  const int n_threads = params_.n_threads;

  // Inputs: scaled embeddings and each layer's per-layer input.
  std::vector<float> x(size_t(T * E)), pl(size_t(T * P * L)), m(size_t(T * P * L));
  std::vector<float> e(size_t(P * L));
  const float sqrt_e = std::sqrt(float(E)), sqrt_p = std::sqrt(float(P));
  for (int64_t t = 0; t < T; ++t) {
    float* xt = x.data() + t * E;
    vocira_infer::gguf_row_to_float(model_.token_embd(), tokens[size_t(t)], xt);
    for (int64_t i = 0; i < E; ++i) xt[i] *= sqrt_e;
  }
  matmul(model_.per_layer_model_proj(), x.data(), T, m.data());
  for (int64_t t = 0; t < T; ++t) {
    vocira_infer::gguf_row_to_float(model_.per_layer_token_embd(), tokens[size_t(t)], e.data());
    for (int64_t l = 0; l < L; ++l) {
      float* ml = m.data() + (t * L + l) * P;
      for (int64_t i = 0; i < P; ++i) ml[i] /= sqrt_e;
      rms_norm(ml, P, c.eps, model_.per_layer_proj_norm());
      float* out = pl.data() + (t * L + l) * P;
      for (int64_t i = 0; i < P; ++i) out[i] = (ml[i] + e[size_t(l * P + i)] * sqrt_p) * float(M_SQRT1_2);
    }
  }

  std::vector<float> a(size_t(T * E)), o(size_t(T * E));
  std::vector<float> q, k, v, attn, ff_g, ff_u, z, zo;
  for (int layer = 0; layer < c.n_layer; ++layer) {
    const Layer& w = model_.layers()[size_t(layer)];
    const int hd = c.head_dim(layer), H = c.n_head[size_t(layer)], KV = c.n_head_kv[size_t(layer)];
    const bool sliding = c.sliding[size_t(layer)];
    const int n_rot = sliding ? c.n_rot_swa : c.n_rot_full;
    const float base = sliding ? c.rope_base_swa : c.rope_base_full;
    const float* divisors = sliding ? nullptr : model_.rope_freqs();

    a = x;
    for (int64_t t = 0; t < T; ++t) rms_norm(a.data() + t * E, E, c.eps, reinterpret_cast<const float*>(w.attn_norm->data));
    q.resize(size_t(T * H * hd));
    matmul(*w.attn_q, a.data(), T, q.data());
    for (int64_t t = 0; t < T; ++t)
      for (int h = 0; h < H; ++h) {
        float* qh = q.data() + (t * H + h) * hd;
        rms_norm(qh, hd, c.eps, reinterpret_cast<const float*>(w.attn_q_norm->data));
        rope(qh, n_rot, pos0 + uint32_t(t), base, divisors);
      }
    if (layer < c.first_shared) {
      const int64_t kv_width = int64_t(KV) * hd;
      k.resize(size_t(T * kv_width));
      v.resize(size_t(T * kv_width));
      matmul(*w.attn_k, a.data(), T, k.data());
      if (w.attn_v) matmul(*w.attn_v, a.data(), T, v.data());
      else v = k;
      std::vector<float>& kc = k_cache_[size_t(layer)];
      std::vector<float>& vc = v_cache_[size_t(layer)];
      for (int64_t t = 0; t < T; ++t)
        for (int h = 0; h < KV; ++h) {
          float* kh = k.data() + (t * KV + h) * hd;
          float* vh = v.data() + (t * KV + h) * hd;
          rms_norm(kh, hd, c.eps, reinterpret_cast<const float*>(w.attn_k_norm->data));
          rope(kh, n_rot, pos0 + uint32_t(t), base, divisors);
          rms_norm(vh, hd, c.eps, nullptr);
        }
      // The cache holds half-precision values, as the reference runtime's does.
      vocira_infer::round_to_f16(k.data(), T * kv_width);
      vocira_infer::round_to_f16(v.data(), T * kv_width);
      std::copy(k.begin(), k.end(), kc.begin() + int64_t(pos0) * kv_width);
      std::copy(v.begin(), v.end(), vc.begin() + int64_t(pos0) * kv_width);
    }

    // Attention: scale 1 (the Q and K norms take its place); sliding layers
    // see the last n_swa positions including their own.
    const int src = c.kv_source(layer);
    const float* kc = k_cache_[size_t(src)].data();
    const float* vc = v_cache_[size_t(src)].data();
    const int64_t kv_width = int64_t(KV) * hd;
    attn.assign(size_t(T * H * hd), 0.0f);
    pool_.parallel_for(T * H, n_threads, [&](int64_t begin, int64_t end) {
      std::vector<float> scores;
      for (int64_t job = begin; job < end; ++job) {
        const int64_t t = job / H;
        const int h = int(job % H);
        const int kvh = h / (H / KV);
        const int64_t p = int64_t(pos0) + t;
        const int64_t first = sliding ? std::max<int64_t>(0, p - c.n_swa + 1) : 0;
        const float* qh = q.data() + (t * H + h) * hd;
        scores.resize(size_t(p - first + 1));
        float max_score = -INFINITY;
        for (int64_t j = first; j <= p; ++j) {
          const float* kj = kc + j * kv_width + int64_t(kvh) * hd;
          float s = 0;
          for (int i = 0; i < hd; ++i) s += qh[i] * kj[i];
          scores[size_t(j - first)] = s;
          max_score = std::max(max_score, s);
        }
        double sum = 0;
        for (float& s : scores) {
          s = std::exp(s - max_score);
          sum += s;
        }
        float* out = attn.data() + (t * H + h) * hd;
        for (int64_t j = first; j <= p; ++j) {
          const float wj = float(scores[size_t(j - first)] / sum);
          const float* vj = vc + j * kv_width + int64_t(kvh) * hd;
          for (int i = 0; i < hd; ++i) out[i] += wj * vj[i];
        }
      }
    });
    matmul(*w.attn_output, attn.data(), T, o.data());
    for (int64_t t = 0; t < T; ++t) {
      float* ot = o.data() + t * E;
      rms_norm(ot, E, c.eps, reinterpret_cast<const float*>(w.post_attention_norm->data));
      for (int64_t i = 0; i < E; ++i) x[size_t(t * E + i)] += ot[i];
    }

    // Feed-forward with a GELU gate.
    const int64_t F = c.n_ff[size_t(layer)];
    a = x;
    for (int64_t t = 0; t < T; ++t) rms_norm(a.data() + t * E, E, c.eps, reinterpret_cast<const float*>(w.ffn_norm->data));
    ff_g.resize(size_t(T * F));
    ff_u.resize(size_t(T * F));
    matmul(*w.ffn_gate, a.data(), T, ff_g.data());
    matmul(*w.ffn_up, a.data(), T, ff_u.data());
    for (size_t i = 0; i < ff_g.size(); ++i) ff_g[i] = gelu(ff_g[i]) * ff_u[i];
    matmul(*w.ffn_down, ff_g.data(), T, o.data());
    for (int64_t t = 0; t < T; ++t) {
      float* ot = o.data() + t * E;
      rms_norm(ot, E, c.eps, reinterpret_cast<const float*>(w.post_ffw_norm->data));
      for (int64_t i = 0; i < E; ++i) x[size_t(t * E + i)] += ot[i];
    }

    // Per-layer embedding.
    z.resize(size_t(T * P));
    matmul(*w.inp_gate, x.data(), T, z.data());
    for (int64_t t = 0; t < T; ++t)
      for (int64_t i = 0; i < P; ++i)
        z[size_t(t * P + i)] = gelu(z[size_t(t * P + i)]) * pl[size_t((t * L + layer) * P + i)];
    matmul(*w.proj, z.data(), T, o.data());
    for (int64_t t = 0; t < T; ++t) {
      float* ot = o.data() + t * E;
      rms_norm(ot, E, c.eps, reinterpret_cast<const float*>(w.post_norm->data));
      for (int64_t i = 0; i < E; ++i) {
        float& xi = x[size_t(t * E + i)];
        xi = (xi + ot[i]) * w.output_scale;
      }
    }
  }

  // Output head for the rows wanted.
  if (wanted == Logits::None) return;
  const int64_t first_row = wanted == Logits::All ? 0 : T - 1;
  const int64_t rows = T - first_row;
  std::vector<float> y(x.begin() + first_row * E, x.end());
  for (int64_t r = 0; r < rows; ++r) rms_norm(y.data() + r * E, E, c.eps, model_.output_norm());
  const size_t old = logits_.size();
  logits_.resize(old + size_t(rows * n_vocab_));
  float* out = logits_.data() + old;
  matmul(model_.output(), y.data(), rows, out);
  if (c.logit_cap > 0)
    for (int64_t i = 0; i < rows * n_vocab_; ++i) out[i] = c.logit_cap * std::tanh(out[i] / c.logit_cap);
}

}  // namespace vocira_gemma
