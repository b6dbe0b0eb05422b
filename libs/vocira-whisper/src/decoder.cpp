// The text decoder: token + position embedding, pre-norm blocks of causal
// self-attention (with the key/value cache), cross-attention to the encoded
// window and MLP, final norm, logits against the token embedding.
#include <algorithm>
#include <cmath>
#include <limits>

#include "ops.hpp"
#include "state_buffers.hpp"
#include "vocira/infer/f16.hpp"

namespace vocira_whisper {
namespace {

using vocira_infer::ThreadPool;

void linear(const vocira_infer::Tensor& w, const std::vector<float>* bias, const float* x, int64_t rows,
            float* y, StateBuffers& buf, ThreadPool& pool, int n_threads) {
  vocira_infer::matmul(w, x, rows, y, pool, n_threads, buf.matmul_scratch);
  if (!bias) return;
  const int64_t n = w.ne[1];
  for (int64_t r = 0; r < rows; ++r) ops::add(y + r * n, bias->data(), n);
}

float dot_f16(const uint16_t* a, const uint16_t* b, int64_t n) {
  return vocira_infer::type_traits(vocira_infer::DType::F16)->vec_dot(n, a, b);
}

// One attention pass for query rows [0, rows): scores against n_keys keys
// (f16 rows of n_state at stride s), softmax with `scale`, weighted sum of
// values (f16, transposed: [n_state][values_stride]). Query row r may see
// keys [0, visible(r)).
template <typename Visible>
void attend(const float* q, int64_t rows, const uint16_t* keys, const uint16_t* values_t,
            int64_t values_stride, int64_t n_keys, int64_t s, int n_head, float scale,
            Visible visible, float* out, ThreadPool& pool, int n_threads) {
  const int64_t d = s / n_head;
  pool.parallel_for(rows * n_head, n_threads, [&](int64_t begin, int64_t end) {
    std::vector<uint16_t> q16(static_cast<size_t>(d));
    std::vector<float> scores(static_cast<size_t>(n_keys));
    std::vector<uint16_t> probs(static_cast<size_t>(n_keys));
    for (int64_t job = begin; job < end; ++job) {
      const int64_t r = job / n_head, head = job % n_head;
      const int64_t n_vis = visible(r);
      vocira_infer::f32_to_f16_row(q + r * s + head * d, q16.data(), d);
      for (int64_t k = 0; k < n_vis; ++k) scores[size_t(k)] = dot_f16(keys + k * s + head * d, q16.data(), d);
      ops::softmax(scores.data(), n_vis, scale);
      vocira_infer::f32_to_f16_row(scores.data(), probs.data(), n_vis);
      for (int64_t c = 0; c < d; ++c) {
        out[r * s + head * d + c] = dot_f16(values_t + (head * d + c) * values_stride, probs.data(), n_vis);
      }
    }
  });
}

}  // namespace

void run_decoder(const Model& model, StateBuffers& buf, const int32_t* tokens, int n_tokens, int n_past,
                 int n_threads, bool all_logits) {
  const Hparams& h = model.hparams();
  const auto& w = model.weights();
  ThreadPool& pool = buf.pool(n_threads);
  const int64_t s = h.n_text_state, n = n_tokens;
  const int64_t d = s / h.n_text_head;
  const int64_t text_ctx = h.n_text_ctx, audio_ctx = h.n_audio_ctx;
  const float qk_scale = std::pow(float(d), -0.25f);

  // Embeddings.
  const auto* emb_traits = vocira_infer::type_traits(w.token_emb.type);
  for (int64_t i = 0; i < n; ++i) {
    float* row = buf.dx.data() + i * s;
    emb_traits->to_float(w.token_emb.row(tokens[i]), row, s);
    ops::add(row, w.dec_pos.data() + (n_past + i) * s, s);
  }

  // Self-attention keys/values of the cache are stored transposed for the
  // weighted sum; we keep them as rows and read values through a transposed
  // copy per call (small: at most n_text_ctx x n_state).
  std::vector<uint16_t> values_t;
  for (size_t li = 0; li < w.dec.size(); ++li) {
    const DecoderLayer& l = w.dec[li];
    float* x = buf.dx.data();
    float* cur = buf.dcur.data();

    // Causal self-attention.
    for (int64_t i = 0; i < n; ++i) ops::layer_norm(x + i * s, l.attn_ln_w.data(), l.attn_ln_b.data(), cur + i * s, s);
    linear(l.q_w, &l.q_b, cur, n, buf.dq.data(), buf, pool, n_threads);
    linear(l.k_w, nullptr, cur, n, buf.dk.data(), buf, pool, n_threads);
    linear(l.v_w, &l.v_b, cur, n, buf.dv.data(), buf, pool, n_threads);
    uint16_t* cache_k = buf.self_k[li].data();
    uint16_t* cache_v = buf.self_v[li].data();
    for (int64_t i = 0; i < n; ++i) {
      for (int64_t c = 0; c < s; ++c) {
        buf.dq[size_t(i * s + c)] *= qk_scale;
        buf.dk[size_t(i * s + c)] *= qk_scale;
      }
      vocira_infer::f32_to_f16_row(buf.dk.data() + i * s, cache_k + (n_past + i) * s, s);
      vocira_infer::f32_to_f16_row(buf.dv.data() + i * s, cache_v + (n_past + i) * s, s);
    }
    const int64_t n_kv = n_past + n;
    values_t.resize(size_t(s * n_kv));
    for (int64_t k = 0; k < n_kv; ++k) {
      for (int64_t c = 0; c < s; ++c) values_t[size_t(c * n_kv + k)] = cache_v[k * s + c];
    }
    attend(buf.dq.data(), n, cache_k, values_t.data(), n_kv, n_kv, s, h.n_text_head, 1.0f,
           [&](int64_t r) { return n_past + r + 1; }, buf.dattn.data(), pool, n_threads);
    linear(l.out_w, &l.out_b, buf.dattn.data(), n, cur, buf, pool, n_threads);
    for (int64_t i = 0; i < n * s; ++i) x[i] += cur[i];

    // Cross-attention to the encoded window.
    for (int64_t i = 0; i < n; ++i) ops::layer_norm(x + i * s, l.cross_ln_w.data(), l.cross_ln_b.data(), cur + i * s, s);
    linear(l.cross_q_w, &l.cross_q_b, cur, n, buf.dq.data(), buf, pool, n_threads);
    attend(buf.dq.data(), n, buf.cross_k[li].data(), buf.cross_v[li].data(), audio_ctx, audio_ctx, s,
           h.n_text_head, qk_scale, [&](int64_t) { return audio_ctx; }, buf.dattn.data(), pool, n_threads);
    linear(l.cross_out_w, &l.cross_out_b, buf.dattn.data(), n, cur, buf, pool, n_threads);
    for (int64_t i = 0; i < n * s; ++i) x[i] += cur[i];

    // MLP.
    for (int64_t i = 0; i < n; ++i) ops::layer_norm(x + i * s, l.mlp_ln_w.data(), l.mlp_ln_b.data(), cur + i * s, s);
    linear(l.mlp0_w, &l.mlp0_b, cur, n, buf.dhidden.data(), buf, pool, n_threads);
    ops::gelu(buf.dhidden.data(), n * 4 * s);
    linear(l.mlp1_w, &l.mlp1_b, buf.dhidden.data(), n, cur, buf, pool, n_threads);
    for (int64_t i = 0; i < n * s; ++i) x[i] += cur[i];
  }

  // Final norm and logits, for every row or only the last.
  const int64_t first = all_logits ? 0 : n - 1;
  const int64_t rows = n - first;
  float* cur = buf.dcur.data();
  for (int64_t i = first; i < n; ++i) {
    ops::layer_norm(buf.dx.data() + i * s, w.dec_ln_w.data(), w.dec_ln_b.data(), cur + (i - first) * s, s);
  }
  buf.logits.resize(size_t(rows * h.n_vocab));
  vocira_infer::matmul(w.token_emb, cur, rows, buf.logits.data(), pool, n_threads, buf.matmul_scratch);
  (void)text_ctx;
}

}  // namespace vocira_whisper
