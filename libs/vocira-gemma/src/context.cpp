/*
 * decode() checks a whole request first, then cuts it into pieces no longer than the batch buffers
 * and passes each to forward(). That fills the residual stream through embed(), runs layer() over
 * it in index order and applies the output head to the rows wanted. These methods share the member
 * buffers and work on them in place, so two threads must not decode on one context together. Layer
 * order matters, because layers from first_shared read cache rows that an earlier layer wrote in
 * the same pass. n_past_ advances after each piece and is the position the next call must start
 * at.
 */
#include "vocira/gemma/context.hpp"

#include <algorithm>
#include <cmath>
#include <new>

#include "vocira/infer/attention.hpp"
#include "vocira/infer/f16.hpp"
#include "vocira/infer/matmul.hpp"
#include "vocira/infer/ops.hpp"

namespace vocira_gemma {
namespace {

using vocira_base::Err;
using vocira_base::Result;
using vocira_base::Status;
namespace ops = vocira_infer::ops;

const float* f32_data(const vocira_infer::Tensor* t) { return reinterpret_cast<const float*>(t->data); }

// Rows of n values spread over the threads when there are enough of them.
template <typename Fn>
void for_rows(vocira_infer::Compute& c, int64_t rows, int64_t n, Fn fn) {
  auto run = [&](int64_t begin, int64_t end) {
    for (int64_t r = begin; r < end; ++r) fn(r);
  };
  // Small jobs stay on the calling thread: 10 rows of 1536 values make 15360 and run inline, 11
  // rows make 16896 and go to the pool. Rows may then run at the same time, so fn must write only
  // to its own row.
  if (rows * n <= 16384)
    run(0, rows);
  else
    c.pool().parallel_for(rows, c.n_threads(), run);
}

// x += norm(o) for each row, the branch output normed before the residual add.
void add_normed(vocira_infer::Compute& c, float* x, float* o, int64_t rows, int64_t n, float eps, const float* weight) {
  // o is normed in place, so its raw values are gone afterwards.
  for_rows(c, rows, n, [&](int64_t r) {
    ops::rms_norm(o + r * n, n, eps, weight);
    ops::add(x + r * n, o + r * n, n);
  });
}

}  // namespace

Context::Context(const Model& model, const ContextParams& params)
    : model_(model), params_(params), n_vocab_(model.vocab().size()), compute_(std::max(1, params.n_threads)) {}

Result<std::unique_ptr<Context>> Context::create(const Model& model, const ContextParams& params) {
  if (params.n_ctx == 0) return Err("context length must be at least 1");
  const Config& c = model.config();
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<Context> ctx(new Context(model, params));
  try {
    // Only layers below first_shared get a cache; the others find theirs through kv_source().
    ctx->k_cache_.resize(size_t(c.first_shared));
    ctx->v_cache_.resize(size_t(c.first_shared));
    for (int l = 0; l < c.first_shared; ++l) {
      // For example, 512 positions with 2 key/value heads of 256 take 512 * 512 = 262144 floats
      // for the keys and as many for the values.
      const size_t n = size_t(params.n_ctx) * size_t(c.n_head_kv[size_t(l)] * c.head_dim(l));
      ctx->k_cache_[size_t(l)].assign(n, 0.0f);
      ctx->v_cache_[size_t(l)].assign(n, 0.0f);
    }
    // Activations for the longest batch a forward pass takes.
    const size_t T = std::min<size_t>(std::max<uint32_t>(1, params.n_batch), params.n_ctx);
    const size_t E = size_t(c.n_embd), P = size_t(c.n_embd_per_layer), L = size_t(c.n_layer);
    // One set of scratch buffers serves all layers, so each is sized for the widest. A narrower
    // layer packs its rows at its own width from the start of the buffer.
    size_t q_width = 0, kv_width = 0, ff = 0;
    int head_dim = 0;
    for (int l = 0; l < c.n_layer; ++l) {
      q_width = std::max(q_width, size_t(c.n_head[size_t(l)] * c.head_dim(l)));
      kv_width = std::max(kv_width, size_t(c.n_head_kv[size_t(l)] * c.head_dim(l)));
      ff = std::max(ff, size_t(c.n_ff[size_t(l)]));
      head_dim = std::max(head_dim, c.head_dim(l));
    }
    // decode() gets the batch length back as x_.size() / n_embd, so x_ must hold exactly T rows. T
    // is at least 1, which keeps the loop there moving even when n_batch is 0.
    for (auto* b : {&ctx->x_, &ctx->a_, &ctx->o_}) b->resize(T * E);
    for (auto* b : {&ctx->q_, &ctx->attn_}) b->resize(T * q_width);
    for (auto* b : {&ctx->k_, &ctx->v_}) b->resize(T * kv_width);
    for (auto* b : {&ctx->gate_, &ctx->up_}) b->resize(T * ff);
    ctx->z_.resize(T * P);
    ctx->per_layer_.resize(T * P * L);
    ctx->per_layer_proj_.resize(T * P * L);
    ctx->per_layer_row_.resize(P * L);
    ctx->logits_.reserve(size_t(ctx->n_vocab_));
    ctx->compute_.reserve_attention(int64_t(params.n_ctx), head_dim);
  } catch (const std::bad_alloc&) {
    return Err("not enough memory for a context of " + std::to_string(params.n_ctx) + " tokens");
  }
  return ctx;
}

void Context::matmul(const vocira_infer::Tensor& w, const float* x, int64_t rows, float* y) {
  vocira_infer::matmul(compute_, w, x, rows, y);
}

// All checks come before any state changes, so a rejected call leaves the earlier logits and the
// position as they were. The sum is taken in 64 bits so that it cannot wrap: with n_ctx 512 and
// 500 positions decoded, 12 more tokens pass and 13 fail.
Status Context::decode(std::span<const Token> tokens, uint32_t pos0, bool all_logits) {
  if (tokens.empty()) return Err("decode: no tokens");
  if (pos0 != n_past_) return Err("decode: positions must follow the decoded ones");
  if (uint64_t(pos0) + tokens.size() > params_.n_ctx) return Err("decode: the context is full");
  for (Token t : tokens)
    if (t < 0 || t >= n_vocab_) return Err("decode: invalid token id " + std::to_string(t));
  // Rows of the previous call are dropped here, once per call, because each forward() appends its
  // own.
  logits_.clear();
  const size_t batch = x_.size() / size_t(model_.config().n_embd);
  // With a batch of 512, 1200 tokens run as 512, 512 and 176. Without all_logits only the third
  // piece yields a row; with it the pieces append 1200 rows in token order.
  for (size_t start = 0; start < tokens.size(); start += batch) {
    const auto part = tokens.subspan(start, std::min(batch, tokens.size() - start));
    const bool last_part = start + part.size() == tokens.size();
    forward(part, n_past_, all_logits ? Logits::All : last_part ? Logits::Last : Logits::None);
    n_past_ += uint32_t(part.size());
  }
  return {};
}

// Scaled token embeddings into x_, and each layer's per-layer input into per_layer_.
void Context::embed(std::span<const Token> tokens) {
  const Config& c = model_.config();
  const int64_t T = int64_t(tokens.size()), E = c.n_embd, P = c.n_embd_per_layer, L = c.n_layer;
  const float sqrt_e = std::sqrt(float(E)), sqrt_p = std::sqrt(float(P));
  for (int64_t t = 0; t < T; ++t) {
    float* xt = x_.data() + t * E;
    // The token id is used directly as a row index, which relies on the range check in decode().
    vocira_infer::row_to_float(model_.token_embd(), tokens[size_t(t)], xt);
    for (int64_t i = 0; i < E; ++i) xt[i] *= sqrt_e;
  }
  float* m = per_layer_proj_.data();
  // The projection reads the embeddings after scaling, so the division by sqrt_e below takes that
  // factor out again. It gives L blocks of P values per token: token 2, layer 3 with L = 30 starts
  // at row 2 * 30 + 3 = 63.
  matmul(model_.per_layer_model_proj(), x_.data(), T, m);
  for (int64_t t = 0; t < T; ++t) {
    float* e = per_layer_row_.data();
    vocira_infer::row_to_float(model_.per_layer_token_embd(), tokens[size_t(t)], e);
    for (int64_t l = 0; l < L; ++l) {
      float* ml = m + (t * L + l) * P;
      for (int64_t i = 0; i < P; ++i) ml[i] /= sqrt_e;
      ops::rms_norm(ml, P, c.eps, model_.per_layer_proj_norm());
      float* out = per_layer_.data() + (t * L + l) * P;
      // Both inputs count equally; the factor 1/sqrt(2) offsets the growth from adding two terms
      // of similar size.
      for (int64_t i = 0; i < P; ++i) out[i] = (ml[i] + e[l * P + i] * sqrt_p) * float(M_SQRT1_2);
    }
  }
}

// Updates the T rows of x_ in place through three residual branches: attention, feed-forward and
// per-layer embedding. pos0 places the rows in the cache and sets their rotary angles.
void Context::layer(int index, int64_t T, uint32_t pos0) {
  const Config& c = model_.config();
  const Layer& w = model_.layers()[size_t(index)];
  vocira_infer::Compute& cc = compute_;
  const int64_t E = c.n_embd, P = c.n_embd_per_layer, L = c.n_layer;
  const int hd = c.head_dim(index), H = c.n_head[size_t(index)], KV = c.n_head_kv[size_t(index)];
  const bool sliding = c.sliding[size_t(index)];
  ops::Rope rope;
  rope.n_rot = sliding ? c.n_rot_swa : c.n_rot_full;
  rope.base = sliding ? c.rope_base_swa : c.rope_base_full;
  // The divisors are sized for the full layers' heads, so sliding layers go without them.
  rope.divisors = sliding ? nullptr : model_.rope_freqs();

  // Attention: queries, and this layer's keys and values into its cache
  // (layers from first_shared read an earlier layer's cache).
  std::copy(x_.begin(), x_.begin() + T * E, a_.begin());
  // The norm works on the copy in a_; x_ keeps the unnormed stream to which the branch output is
  // added.
  ops::rms_norm_rows(cc, a_.data(), T, E, c.eps, f32_data(w.attn_norm));
  // The query, key and value products in one parallel step.
  const bool own_cache = index < c.first_shared;
  // One product for a layer that reads another's cache, two for its own cache without attn_v,
  // three with it.
  vocira_infer::Product products[3] = {{w.attn_q, q_.data()}, {}, {}};
  size_t n_products = 1;
  if (own_cache) products[n_products++] = {w.attn_k, k_.data()};
  if (own_cache && w.attn_v) products[n_products++] = {w.attn_v, v_.data()};
  vocira_infer::matmul(cc, std::span<const vocira_infer::Product>(products, n_products), a_.data(), T);
  // Each head is normed separately, hence T * H rows of hd values.
  ops::rms_norm_rows(cc, q_.data(), T * H, hd, c.eps, f32_data(w.attn_q_norm));
  ops::rope_rows(cc, rope, q_.data(), T, H, hd, pos0);
  const int64_t kv_width = int64_t(KV) * hd;
  if (own_cache) {
    const float* v = w.attn_v ? v_.data() : k_.data();
    // decode() has checked that pos0 + T stays within n_ctx, which keeps these writes inside the
    // cache.
    float* kc = k_cache_[size_t(index)].data() + int64_t(pos0) * kv_width;
    float* vc = v_cache_[size_t(index)].data() + int64_t(pos0) * kv_width;
    // The values are normed without weight before the keys are normed in
    // place, since without attn_v both come from the same product.
    std::copy(v, v + T * kv_width, vc);
    ops::rms_norm_rows(cc, vc, T * KV, hd, c.eps, nullptr);
    std::copy(k_.data(), k_.data() + T * kv_width, kc);
    ops::rms_norm_rows(cc, kc, T * KV, hd, c.eps, f32_data(w.attn_k_norm));
    // Keys are stored already rotated by their absolute position, so later batches can use them as
    // they are.
    ops::rope_rows(cc, rope, kc, T, KV, hd, pos0);
    // The cache holds half-precision values, as the reference runtime's does.
    vocira_infer::round_to_f16(kc, T * kv_width);
    vocira_infer::round_to_f16(vc, T * kv_width);
  }

  // Scale 1 (the Q and K norms take its place); sliding layers see the last
  // n_swa positions including their own.
  vocira_infer::AttentionShape shape;
  shape.n_head = H;
  shape.n_head_kv = KV;
  shape.head_dim = hd;
  shape.causal = true;
  shape.window = sliding ? c.n_swa : 0;
  // The stride from this layer's own widths also fits the source cache: the source is of the same
  // kind, sliding or full, so head sizes agree, and loading checks that the key/value head counts
  // match.
  const int src = c.kv_source(index);
  vocira_infer::KvView kv;
  kv.k = k_cache_[size_t(src)].data();
  kv.v = v_cache_[size_t(src)].data();
  kv.k_stride = kv.v_stride = kv_width;
  // The rows of this batch count too, since this layer or its lower-numbered source has just
  // written them.
  kv.n = int64_t(pos0) + T;
  vocira_infer::attention(cc, shape, q_.data(), T, int64_t(H) * hd, pos0, kv, attn_.data(), int64_t(H) * hd);
  matmul(*w.attn_output, attn_.data(), T, o_.data());
  add_normed(cc, x_.data(), o_.data(), T, E, c.eps, f32_data(w.post_attention_norm));

  // Feed-forward with a GELU gate.
  const int64_t F = c.n_ff[size_t(index)];
  std::copy(x_.begin(), x_.begin() + T * E, a_.begin());
  ops::rms_norm_rows(cc, a_.data(), T, E, c.eps, f32_data(w.ffn_norm));
  const vocira_infer::Product gate_up[] = {{w.ffn_gate, gate_.data()}, {w.ffn_up, up_.data()}};
  vocira_infer::matmul(cc, gate_up, a_.data(), T);
  // Only the gate goes through GELU. The product replaces it in gate_, which ffn_down then reads.
  for_rows(cc, T, F, [&](int64_t t) {
    float* g = gate_.data() + t * F;
    const float* u = up_.data() + t * F;
    ops::gelu(g, F);
    for (int64_t i = 0; i < F; ++i) g[i] *= u[i];
  });
  matmul(*w.ffn_down, gate_.data(), T, o_.data());
  add_normed(cc, x_.data(), o_.data(), T, E, c.eps, f32_data(w.post_ffw_norm));

  // Per-layer embedding.
  matmul(*w.inp_gate, x_.data(), T, z_.data());
  for_rows(cc, T, P, [&](int64_t t) {
    float* zt = z_.data() + t * P;
    const float* pl = per_layer_.data() + (t * L + index) * P;
    ops::gelu(zt, P);
    for (int64_t i = 0; i < P; ++i) zt[i] *= pl[i];
  });
  matmul(*w.proj, z_.data(), T, o_.data());
  // add_normed() does not fit here, because output_scale multiplies the whole sum, residual
  // included.
  for_rows(cc, T, E, [&](int64_t t) {
    float* ot = o_.data() + t * E;
    float* xt = x_.data() + t * E;
    ops::rms_norm(ot, E, c.eps, f32_data(w.post_norm));
    for (int64_t i = 0; i < E; ++i) xt[i] = (xt[i] + ot[i]) * w.output_scale;
  });
}

void Context::forward(std::span<const Token> tokens, uint32_t pos0, Logits wanted) {
  const Config& c = model_.config();
  const int64_t T = int64_t(tokens.size()), E = c.n_embd;
  embed(tokens);
  for (int l = 0; l < c.n_layer; ++l) layer(l, T, pos0);

  // Output head for the rows wanted.
  if (wanted == Logits::None) return;
  // For T = 176, Last gives first_row 175 and one row, All gives 0 and 176 rows.
  const int64_t first_row = wanted == Logits::All ? 0 : T - 1;
  const int64_t rows = T - first_row;
  std::copy(x_.begin() + first_row * E, x_.begin() + T * E, a_.begin());
  ops::rms_norm_rows(compute_, a_.data(), rows, E, c.eps, model_.output_norm());
  // The output pointer is taken after the resize, which may move the storage.
  const size_t old = logits_.size();
  logits_.resize(old + size_t(rows * n_vocab_));
  float* out = logits_.data() + old;
  matmul(model_.output(), a_.data(), rows, out);
  if (c.logit_cap > 0)
    for (int64_t i = 0; i < rows * n_vocab_; ++i) out[i] = c.logit_cap * std::tanh(out[i] / c.logit_cap);
}

}  // namespace vocira_gemma
