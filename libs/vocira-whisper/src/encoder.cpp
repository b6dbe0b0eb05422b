// The audio encoder: two convolutions, sinusoidal positions, pre-norm
// transformer blocks, final norm; then every decoder layer's cross-attention
// keys and values for the window.
#include <algorithm>
#include <cmath>
#include <vector>

#include "state_buffers.hpp"
#include "vocira/infer/attention.hpp"
#include "vocira/infer/f16.hpp"
#include "vocira/infer/ops.hpp"

namespace vocira_whisper {
namespace {

using vocira_infer::Compute;
namespace ops = vocira_infer::ops;

constexpr float kLayerNormEps = 1e-5f;

// Rows of `in_rows` x `channels` input turned into rows of channels * 3
// (channel-major, then tap), one per output position, for a kernel of 3
// with padding 1. Values are rounded to f16 as the reference lays them out.
// `at(row, c)` reads the input; rows outside [0, in_rows) are zero.
template <typename At>
void im2col(int out_rows, int stride, int in_rows, int channels, At at, float* out, Compute& c) {
  // The channel-major order matches the kernels as bind_tensors reshapes them, so a convolution
  // becomes one plain matrix product.
  const int64_t width = int64_t(channels) * 3;
  c.pool().parallel_for(out_rows, c.n_threads(), [&](int64_t begin, int64_t end) {
    for (int64_t t = begin; t < end; ++t) {
      float* row = out + t * width;
      for (int ch = 0; ch < channels; ++ch) {
        for (int tap = 0; tap < 3; ++tap) {
          // Padding 1 centres the kernel on t * stride: with stride 2, output 0 reads rows -1, 0,
          // 1 and output 1 reads rows 1, 2, 3. Row -1 is then filled with zeros.
          const int64_t src = t * stride + tap - 1;
          row[ch * 3 + tap] = (src >= 0 && src < in_rows) ? at(src, ch) : 0.0f;
        }
      }
      vocira_infer::round_to_f16(row, width);
    }
  });
}

// The row width comes from the bias, so bias.size() must equal the width of the rows in y. Both
// steps work in place.
void bias_gelu_rows(float* y, int64_t rows, const std::vector<float>& bias, Compute& c) {
  const int64_t n = int64_t(bias.size());
  c.pool().parallel_for(rows, c.n_threads(), [&](int64_t begin, int64_t end) {
    for (int64_t r = begin; r < end; ++r) {
      ops::add(y + r * n, bias.data(), n);
      ops::gelu(y + r * n, n);
    }
  });
}

// x += y + bias, row by row.
void residual_rows(float* x, float* y, const std::vector<float>& bias, int64_t rows, Compute& c) {
  // The bias is added into y itself, so y is scratch afterwards and must not be read as the plain
  // product.
  const int64_t n = int64_t(bias.size());
  c.pool().parallel_for(rows, c.n_threads(), [&](int64_t begin, int64_t end) {
    for (int64_t r = begin; r < end; ++r) {
      float* yr = y + r * n;
      ops::add(yr, bias.data(), n);
      ops::add(x + r * n, yr, n);
    }
  });
}

// Updates buf.x in place by two residual steps, attention and then MLP. Each normalises x into
// buf.cur, works from that copy, and writes its output back to buf.cur before adding it to x; q,
// k, v, attn and hidden are overwritten by every block.
void encoder_block(const EncoderLayer& l, StateBuffers& buf, int64_t ctx, int64_t s, int n_head, Compute& c) {
  ops::layer_norm_rows(c, buf.x.data(), l.attn_ln_w.data(), l.attn_ln_b.data(), buf.cur.data(), ctx, s, kLayerNormEps);
  vocira_infer::matmul_wide(c, l.q_w, buf.cur.data(), ctx, buf.q.data());
  vocira_infer::matmul_wide(c, l.k_w, buf.cur.data(), ctx, buf.k.data());
  vocira_infer::matmul_wide(c, l.v_w, buf.cur.data(), ctx, buf.v.data());
  // Keys have no bias in this model, so only queries and values are adjusted.
  ops::add_rows(c, buf.q.data(), l.q_b.data(), ctx, s);
  ops::add_rows(c, buf.v.data(), l.v_b.data(), ctx, s);
  // Keys, values and queries meet in f16 products.
  c.pool().parallel_for(ctx, c.n_threads(), [&](int64_t begin, int64_t end) {
    for (int64_t r = begin; r < end; ++r) {
      for (auto* m : {&buf.q, &buf.k, &buf.v}) vocira_infer::round_to_f16(m->data() + r * s, s);
    }
  });
  vocira_infer::AttentionShape shape;
  shape.n_head = shape.n_head_kv = n_head;
  shape.head_dim = int(s / n_head);
  // Queries and keys are unscaled here, so the whole 1/sqrt(d) is applied at once, unlike in the
  // decoder, where it is split into two factors.
  shape.scale = 1.0f / std::sqrt(float(shape.head_dim));
  shape.round_probs_f16 = true;
  vocira_infer::KvView kv;
  // These are float views with both keys and values stored as rows of s, so both strides are s.
  // The decoder's caches are f16 and hold values transposed.
  kv.k = buf.k.data();
  kv.v = buf.v.data();
  kv.k_stride = kv.v_stride = s;
  kv.n = ctx;
  vocira_infer::attention(c, shape, buf.q.data(), ctx, s, 0, kv, buf.attn.data(), s);
  vocira_infer::matmul_wide(c, l.out_w, buf.attn.data(), ctx, buf.cur.data());
  residual_rows(buf.x.data(), buf.cur.data(), l.out_b, ctx, c);

  ops::layer_norm_rows(c, buf.x.data(), l.mlp_ln_w.data(), l.mlp_ln_b.data(), buf.cur.data(), ctx, s, kLayerNormEps);
  vocira_infer::matmul_wide(c, l.mlp0_w, buf.cur.data(), ctx, buf.hidden.data());
  bias_gelu_rows(buf.hidden.data(), ctx, l.mlp0_b, c);
  vocira_infer::matmul_wide(c, l.mlp1_w, buf.hidden.data(), ctx, buf.cur.data());
  residual_rows(buf.x.data(), buf.cur.data(), l.mlp1_b, ctx, c);
}

}  // namespace

// Keys (scaled by d^-0.25) and values of every decoder layer's cross-attention.
void compute_cross_kv(const Model& model, StateBuffers& buf, int n_threads) {
  // Reads buf.enc_out, so it must follow the encoder's final norm. It reuses buf.k and buf.v as
  // scratch, which is possible because the encoder blocks are finished with them by then.
  const Hparams& h = model.hparams();
  Compute& c = buf.compute(n_threads);
  const int64_t ctx = h.n_audio_ctx, s = h.n_audio_state;
  // Only half of the attention scale is stored in the keys; run_decoder supplies the other half
  // through cross_shape.scale. Changing one without the other alters every cross-attention weight.
  const float kscale = std::pow(float(s / h.n_text_head), -0.25f);
  const auto& w = model.weights();
  for (size_t i = 0; i < w.dec.size(); ++i) {
    const DecoderLayer& l = w.dec[i];
    vocira_infer::matmul_wide(c, l.cross_k_w, buf.enc_out.data(), ctx, buf.k.data());
    vocira_infer::matmul_wide(c, l.cross_v_w, buf.enc_out.data(), ctx, buf.v.data());
    uint16_t* keys = buf.cross_k[i].data();
    uint16_t* values_t = buf.cross_v[i].data();
    c.pool().parallel_for(ctx, c.n_threads(), [&](int64_t begin, int64_t end) {
      // Allocated inside the task so that each range of rows converts into its own buffer and no
      // two threads share one.
      std::vector<uint16_t> value_row(static_cast<size_t>(s));
      for (int64_t r = begin; r < end; ++r) {
        float* kr = buf.k.data() + r * s;
        for (int64_t ch = 0; ch < s; ++ch) kr[ch] *= kscale;
        vocira_infer::f32_to_f16_row(kr, keys + r * s, s);
        float* vr = buf.v.data() + r * s;
        ops::add(vr, l.cross_v_b.data(), s);
        vocira_infer::f32_to_f16_row(vr, value_row.data(), s);
        // Values are laid out channel by channel, the layout run_decoder reads with v_stride =
        // audio_ctx. For ctx = 1500, channel 2 of row 10 goes to 2 * 1500 + 10 = 3010. Tasks own
        // different r, so their writes never meet.
        for (int64_t ch = 0; ch < s; ++ch) values_t[ch * ctx + r] = value_row[size_t(ch)];
      }
    });
  }
}

// Encodes the window that starts at mel frame `offset` and fills the cross-attention caches. It
// returns false only when cancelled; enc_out and the caches then still hold the previous window,
// because nothing writes them before the last check.
bool run_encoder(const Model& model, StateBuffers& buf, const Mel& mel, int offset, int n_threads,
                 const CancelCheck& cancel) {
  // An empty callback means the run cannot be cancelled.
  const auto cancelled = [&] { return cancel && cancel(); };
  if (cancelled()) return false;
  const Hparams& h = model.hparams();
  const auto& w = model.weights();
  Compute& c = buf.compute(n_threads);
  const int64_t ctx = h.n_audio_ctx, s = h.n_audio_state;
  // The second convolution has stride 2 and halves the length, so ctx = 1500 positions need 3000
  // mel frames.
  const int in_frames = int(2 * ctx);

  // conv1 over the mel window; frames past the end of the mel are zeros.
  im2col(
      in_frames, 1, in_frames, h.n_mels,
      [&](int64_t t, int ch) {
        // Frames are counted from the window start. The padding row before t = 0 never gets here:
        // im2col makes it zero even when the mel has a frame before `offset`.
        const int64_t frame = offset + t;
        return frame < mel.n_len ? mel.at(ch, int(frame)) : 0.0f;
      },
      buf.im2col.data(), c);
  vocira_infer::matmul_wide(c, w.conv1_w, buf.im2col.data(), in_frames, buf.conv_out.data());
  bias_gelu_rows(buf.conv_out.data(), in_frames, w.conv1_b, c);

  // conv2, stride 2.
  im2col(
      int(ctx), 2, in_frames, int(s), [&](int64_t t, int ch) { return buf.conv_out[size_t(t * s + ch)]; },
      buf.im2col.data(), c);
  // buf.im2col now holds the second convolution's input; the first product had to be finished
  // before that buffer was refilled.
  vocira_infer::matmul_wide(c, w.conv2_w, buf.im2col.data(), ctx, buf.x.data());
  bias_gelu_rows(buf.x.data(), ctx, w.conv2_b, c);
  c.pool().parallel_for(ctx, c.n_threads(), [&](int64_t begin, int64_t end) {
    for (int64_t r = begin; r < end; ++r) ops::add(buf.x.data() + r * s, w.enc_pos.data() + r * s, s);
  });

  for (const EncoderLayer& layer : w.enc) {
    // Asked once per layer, so a cancelled run stops after at most one more block.
    if (cancelled()) return false;
    encoder_block(layer, buf, ctx, s, h.n_audio_head, c);
  }
  if (cancelled()) return false;
  ops::layer_norm_rows(c, buf.x.data(), w.enc_ln_w.data(), w.enc_ln_b.data(), buf.enc_out.data(), ctx, s,
                       kLayerNormEps);
  // Done once per window, so that decoding any number of tokens reuses the same keys and values.
  compute_cross_kv(model, buf, n_threads);
  return true;
}

}  // namespace vocira_whisper
