// The text decoder: token + position embedding, pre-norm blocks of causal
// self-attention (with the key/value cache), cross-attention to the encoded
// window and MLP, final norm, logits against the token embedding.
#include <algorithm>
#include <cmath>

#include "state_buffers.hpp"
#include "vocira/infer/attention.hpp"
#include "vocira/infer/f16.hpp"
#include "vocira/infer/matmul.hpp"
#include "vocira/infer/ops.hpp"

namespace vocira_whisper {
namespace {

using vocira_infer::Compute;
namespace ops = vocira_infer::ops;

// Added to the variance inside each layer norm, which keeps the division finite for a constant
// row.
constexpr float kLayerNormEps = 1e-5f;

// Computes y = x · w plus the bias for each row. Output rows are w.ne[1] wide, so y needs rows *
// w.ne[1] floats; a null bias skips the addition.
void linear(Compute& c, const vocira_infer::Tensor& w, const std::vector<float>* bias, const float* x, int64_t rows,
            float* y) {
  vocira_infer::matmul(c, w, x, rows, y);
  if (bias) ops::add_rows(c, y, bias->data(), rows, w.ne[1]);
}

}  // namespace

// Runs n_tokens tokens at positions n_past onwards and leaves their logits in buf.logits. The
// caller needs at least one token, n_past + n_tokens within n_text_ctx, cache entries for all
// earlier positions, and cross-attention keys and values already filled by compute_cross_kv.
void run_decoder(const Model& model, StateBuffers& buf, const int32_t* tokens, int n_tokens, int n_past, int n_threads,
                 bool all_logits) {
  const Hparams& h = model.hparams();
  const auto& w = model.weights();
  Compute& c = buf.compute(n_threads);
  const int64_t s = h.n_text_state, n = n_tokens;
  const int64_t d = s / h.n_text_head;
  const int64_t text_ctx = h.n_text_ctx, audio_ctx = h.n_audio_ctx;
  // Applied to queries and keys alike, it gives their product the usual 1/sqrt(d): for d = 64 each
  // factor is about 0.354, together 0.125.
  const float qk_scale = std::pow(float(d), -0.25f);

  // Embeddings.
  for (int64_t i = 0; i < n; ++i) {
    float* row = buf.dx.data() + i * s;
    vocira_infer::row_to_float(w.token_emb, tokens[i], row);
    ops::add(row, w.dec_pos.data() + (n_past + i) * s, s);
  }

  vocira_infer::AttentionShape self_shape;
  self_shape.n_head = self_shape.n_head_kv = h.n_text_head;
  self_shape.head_dim = int(d);
  self_shape.causal = true;
  vocira_infer::AttentionShape cross_shape = self_shape;
  cross_shape.causal = false;
  // The cached cross keys already carry their d^-0.25 and the cross queries do not, so the other
  // half goes in here. Self-attention sets no scale because both sides are scaled in the layer
  // loop.
  cross_shape.scale = qk_scale;

  float* x = buf.dx.data();
  float* cur = buf.dcur.data();
  for (size_t li = 0; li < w.dec.size(); ++li) {
    const DecoderLayer& l = w.dec[li];

    // Causal self-attention; the cache keeps keys as rows and values
    // transposed, both in f16.
    ops::layer_norm_rows(c, x, l.attn_ln_w.data(), l.attn_ln_b.data(), cur, n, s, kLayerNormEps);
    // The three projections share one normalised input. Keys get no bias afterwards; queries and
    // values do.
    const vocira_infer::Product qkv[] = {{&l.q_w, buf.dq.data()}, {&l.k_w, buf.dk.data()}, {&l.v_w, buf.dv.data()}};
    vocira_infer::matmul(c, qkv, cur, n);
    ops::add_rows(c, buf.dq.data(), l.q_b.data(), n, l.q_w.ne[1]);
    ops::add_rows(c, buf.dv.data(), l.v_b.data(), n, l.v_w.ne[1]);
    uint16_t* cache_k = buf.self_k[li].data();
    uint16_t* cache_v = buf.self_v[li].data();
    // The new rows must enter the cache before attention runs, since tokens of one batch also
    // attend to each other. Values are stored by channel: with text_ctx 448, channel 2 of position
    // 5 lands at 2 * 448 + 5 = 901.
    for (int64_t i = 0; i < n; ++i) {
      for (int64_t ch = 0; ch < s; ++ch) {
        buf.dq[size_t(i * s + ch)] *= qk_scale;
        buf.dk[size_t(i * s + ch)] *= qk_scale;
      }
      vocira_infer::f32_to_f16_row(buf.dk.data() + i * s, cache_k + (n_past + i) * s, s);
      for (int64_t ch = 0; ch < s; ++ch)
        cache_v[ch * text_ctx + n_past + i] = vocira_infer::f32_to_f16(buf.dv[size_t(i * s + ch)]);
    }
    vocira_infer::KvView self_kv;
    self_kv.k16 = cache_k;
    self_kv.v16 = cache_v;
    self_kv.k_stride = s;
    self_kv.v_stride = text_ctx;
    // Covers cached and new positions. With n_past = 10 and n = 3 there are 13 entries, and the
    // causal mask lets the first new row see positions 0 to 10.
    self_kv.n = n_past + n;
    vocira_infer::attention(c, self_shape, buf.dq.data(), n, s, uint32_t(n_past), self_kv, buf.dattn.data(), s);
    linear(c, l.out_w, &l.out_b, buf.dattn.data(), n, cur);
    ops::add(x, cur, n * s);

    // Cross-attention to the encoded window.
    ops::layer_norm_rows(c, x, l.cross_ln_w.data(), l.cross_ln_b.data(), cur, n, s, kLayerNormEps);
    linear(c, l.cross_q_w, &l.cross_q_b, cur, n, buf.dq.data());
    vocira_infer::KvView cross_kv;
    cross_kv.k16 = buf.cross_k[li].data();
    cross_kv.v16 = buf.cross_v[li].data();
    cross_kv.k_stride = s;
    cross_kv.v_stride = audio_ctx;
    cross_kv.n = audio_ctx;
    vocira_infer::attention(c, cross_shape, buf.dq.data(), n, s, 0, cross_kv, buf.dattn.data(), s);
    linear(c, l.cross_out_w, &l.cross_out_b, buf.dattn.data(), n, cur);
    ops::add(x, cur, n * s);

    // MLP.
    ops::layer_norm_rows(c, x, l.mlp_ln_w.data(), l.mlp_ln_b.data(), cur, n, s, kLayerNormEps);
    linear(c, l.mlp0_w, &l.mlp0_b, cur, n, buf.dhidden.data());
    ops::gelu(buf.dhidden.data(), n * 4 * s);
    linear(c, l.mlp1_w, &l.mlp1_b, buf.dhidden.data(), n, cur);
    ops::add(x, cur, n * s);
  }

  // Final norm and logits, for every row or only the last.
  const int64_t first = all_logits ? 0 : n - 1;
  // Without all_logits this is 1, and the last token's logits sit in row 0 of the buffer, not in
  // row n - 1.
  const int64_t rows = n - first;
  ops::layer_norm_rows(c, x + first * s, w.dec_ln_w.data(), w.dec_ln_b.data(), cur, rows, s, kLayerNormEps);
  buf.logits.resize(size_t(rows * h.n_vocab));  // grows to the longest batch once
  vocira_infer::matmul(c, w.token_emb, cur, rows, buf.logits.data());
}

}  // namespace vocira_whisper
