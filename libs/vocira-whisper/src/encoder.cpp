// The audio encoder: two convolutions, sinusoidal positions, pre-norm
// transformer blocks, final norm; then every decoder layer's cross-attention
// keys and values for the window.
#include <algorithm>
#include <cmath>

#include "ops.hpp"
#include "state_buffers.hpp"
#include "vocira/infer/f16.hpp"

namespace vocira_whisper {
namespace {

using vocira_infer::BLayout;
using vocira_infer::ThreadPool;

// Rows of `in_rows` x `channels` input turned into rows of channels * 3
// (channel-major, then tap), one per output position, for a kernel of 3
// with padding 1. Values are rounded to f16 as the reference lays them out.
// `at(row, c)` reads the input; rows outside [0, in_rows) are zero.
template <typename At>
void im2col(int out_rows, int stride, int in_rows, int channels, At at, float* out, ThreadPool& pool,
            int n_threads) {
  const int64_t width = int64_t(channels) * 3;
  pool.parallel_for(out_rows, n_threads, [&](int64_t begin, int64_t end) {
    for (int64_t t = begin; t < end; ++t) {
      float* row = out + t * width;
      for (int c = 0; c < channels; ++c) {
        for (int tap = 0; tap < 3; ++tap) {
          const int64_t src = t * stride + tap - 1;
          row[c * 3 + tap] = (src >= 0 && src < in_rows) ? at(src, c) : 0.0f;
        }
      }
      vocira_infer::round_to_f16(row, width);
    }
  });
}

void conv_bias_gelu(float* y, int64_t rows, const std::vector<float>& bias, ThreadPool& pool,
                    int n_threads) {
  const int64_t n = int64_t(bias.size());
  pool.parallel_for(rows, n_threads, [&](int64_t begin, int64_t end) {
    for (int64_t r = begin; r < end; ++r) {
      ops::add(y + r * n, bias.data(), n);
      ops::gelu(y + r * n, n);
    }
  });
}

void norm_rows(const float* x, const std::vector<float>& w, const std::vector<float>& b, float* y,
               int64_t rows, ThreadPool& pool, int n_threads) {
  const int64_t n = int64_t(w.size());
  pool.parallel_for(rows, n_threads, [&](int64_t begin, int64_t end) {
    for (int64_t r = begin; r < end; ++r) ops::layer_norm(x + r * n, w.data(), b.data(), y + r * n, n);
  });
}

void add_bias_rows(float* y, int64_t rows, const std::vector<float>& bias, ThreadPool& pool, int n_threads) {
  const int64_t n = int64_t(bias.size());
  pool.parallel_for(rows, n_threads, [&](int64_t begin, int64_t end) {
    for (int64_t r = begin; r < end; ++r) ops::add(y + r * n, bias.data(), n);
  });
}

void encoder_block(const EncoderLayer& l, StateBuffers& buf, int64_t ctx, int64_t s, int n_head,
                   ThreadPool& pool, int n_threads) {
  auto& gs = buf.gemm_scratch;
  const int64_t d = s / n_head;
  norm_rows(buf.x.data(), l.attn_ln_w, l.attn_ln_b, buf.cur.data(), ctx, pool, n_threads);
  vocira_infer::matmul_wide(l.q_w, buf.cur.data(), ctx, buf.q.data(), pool, n_threads, gs);
  vocira_infer::matmul_wide(l.k_w, buf.cur.data(), ctx, buf.k.data(), pool, n_threads, gs);
  vocira_infer::matmul_wide(l.v_w, buf.cur.data(), ctx, buf.v.data(), pool, n_threads, gs);
  add_bias_rows(buf.q.data(), ctx, l.q_b, pool, n_threads);
  add_bias_rows(buf.v.data(), ctx, l.v_b, pool, n_threads);
  // Keys, values and queries meet in f16 products.
  pool.parallel_for(ctx, n_threads, [&](int64_t begin, int64_t end) {
    for (int64_t r = begin; r < end; ++r) {
      for (auto* m : {&buf.q, &buf.k, &buf.v}) vocira_infer::round_to_f16(m->data() + r * s, s);
    }
  });
  const float scale = 1.0f / std::sqrt(float(d));
  for (int head = 0; head < n_head; ++head) {
    const int64_t off = head * d;
    vocira_infer::gemm_f32(ctx, ctx, d, buf.q.data() + off, s, buf.k.data() + off, s, BLayout::NK,
                           buf.scores.data(), ctx, pool, n_threads, gs);
    pool.parallel_for(ctx, n_threads, [&](int64_t begin, int64_t end) {
      for (int64_t r = begin; r < end; ++r) {
        ops::softmax(buf.scores.data() + r * ctx, ctx, scale);
        vocira_infer::round_to_f16(buf.scores.data() + r * ctx, ctx);
      }
    });
    vocira_infer::gemm_f32(ctx, d, ctx, buf.scores.data(), ctx, buf.v.data() + off, s, BLayout::KN,
                           buf.attn.data() + off, s, pool, n_threads, gs);
  }
  vocira_infer::matmul_wide(l.out_w, buf.attn.data(), ctx, buf.cur.data(), pool, n_threads, gs);
  pool.parallel_for(ctx, n_threads, [&](int64_t begin, int64_t end) {
    for (int64_t r = begin; r < end; ++r) {
      ops::add(buf.cur.data() + r * s, l.out_b.data(), s);
      ops::add(buf.x.data() + r * s, buf.cur.data() + r * s, s);
    }
  });

  norm_rows(buf.x.data(), l.mlp_ln_w, l.mlp_ln_b, buf.cur.data(), ctx, pool, n_threads);
  vocira_infer::matmul_wide(l.mlp0_w, buf.cur.data(), ctx, buf.hidden.data(), pool, n_threads, gs);
  conv_bias_gelu(buf.hidden.data(), ctx, l.mlp0_b, pool, n_threads);
  vocira_infer::matmul_wide(l.mlp1_w, buf.hidden.data(), ctx, buf.cur.data(), pool, n_threads, gs);
  pool.parallel_for(ctx, n_threads, [&](int64_t begin, int64_t end) {
    for (int64_t r = begin; r < end; ++r) {
      ops::add(buf.cur.data() + r * s, l.mlp1_b.data(), s);
      ops::add(buf.x.data() + r * s, buf.cur.data() + r * s, s);
    }
  });
}

}  // namespace

// Keys (scaled by d^-0.25) and values of every decoder layer's cross-attention.
void compute_cross_kv(const Model& model, StateBuffers& buf, int n_threads) {
  const Hparams& h = model.hparams();
  ThreadPool& pool = buf.pool(n_threads);
  const int64_t ctx = h.n_audio_ctx, s = h.n_audio_state;
  const float kscale = std::pow(float(s / h.n_text_head), -0.25f);
  const auto& w = model.weights();
  for (size_t i = 0; i < w.dec.size(); ++i) {
    const DecoderLayer& l = w.dec[i];
    vocira_infer::matmul_wide(l.cross_k_w, buf.enc_out.data(), ctx, buf.k.data(), pool, n_threads,
                              buf.gemm_scratch);
    vocira_infer::matmul_wide(l.cross_v_w, buf.enc_out.data(), ctx, buf.v.data(), pool, n_threads,
                              buf.gemm_scratch);
    uint16_t* keys = buf.cross_k[i].data();
    uint16_t* values_t = buf.cross_v[i].data();
    pool.parallel_for(ctx, n_threads, [&](int64_t begin, int64_t end) {
      std::vector<uint16_t> row(static_cast<size_t>(s));
      for (int64_t r = begin; r < end; ++r) {
        float* kr = buf.k.data() + r * s;
        for (int64_t c = 0; c < s; ++c) kr[c] *= kscale;
        vocira_infer::f32_to_f16_row(kr, keys + r * s, s);
        float* vr = buf.v.data() + r * s;
        ops::add(vr, l.cross_v_b.data(), s);
        vocira_infer::f32_to_f16_row(vr, row.data(), s);
        for (int64_t c = 0; c < s; ++c) values_t[c * ctx + r] = row[size_t(c)];
      }
    });
  }
}

void run_encoder(const Model& model, StateBuffers& buf, const Mel& mel, int offset, int n_threads) {
  const Hparams& h = model.hparams();
  const auto& w = model.weights();
  ThreadPool& pool = buf.pool(n_threads);
  const int64_t ctx = h.n_audio_ctx, s = h.n_audio_state;
  const int in_frames = int(2 * ctx);

  // conv1 over the mel window; frames past the end of the mel are zeros.
  im2col(in_frames, 1, in_frames, h.n_mels,
         [&](int64_t t, int c) {
           const int64_t frame = offset + t;
           return frame < mel.n_len ? mel.at(c, int(frame)) : 0.0f;
         },
         buf.im2col.data(), pool, n_threads);
  vocira_infer::matmul_wide(w.conv1_w, buf.im2col.data(), in_frames, buf.conv_out.data(), pool,
                            n_threads, buf.gemm_scratch);
  conv_bias_gelu(buf.conv_out.data(), in_frames, w.conv1_b, pool, n_threads);

  // conv2, stride 2.
  im2col(int(ctx), 2, in_frames, int(s),
         [&](int64_t t, int c) { return buf.conv_out[size_t(t * s + c)]; }, buf.im2col.data(), pool,
         n_threads);
  vocira_infer::matmul_wide(w.conv2_w, buf.im2col.data(), ctx, buf.x.data(), pool, n_threads,
                            buf.gemm_scratch);
  conv_bias_gelu(buf.x.data(), ctx, w.conv2_b, pool, n_threads);
  pool.parallel_for(ctx, n_threads, [&](int64_t begin, int64_t end) {
    for (int64_t r = begin; r < end; ++r) ops::add(buf.x.data() + r * s, w.enc_pos.data() + r * s, s);
  });

  for (const EncoderLayer& layer : w.enc) encoder_block(layer, buf, ctx, s, h.n_audio_head, pool, n_threads);
  norm_rows(buf.x.data(), w.enc_ln_w, w.enc_ln_b, buf.enc_out.data(), ctx, pool, n_threads);
  compute_cross_kv(model, buf, n_threads);
}

}  // namespace vocira_whisper
