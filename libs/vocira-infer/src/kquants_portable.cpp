/*
 * Converts between floats and the BF16 and K-quant layouts, and multiplies quantized weight rows
 * with Q8_K activation rows in plain C++. Activations first go through float_to_q8_k, which also
 * stores the sum of every 16 quants; the Q4_K and Q5_K products need those sums for their min
 * terms. The tile functions decode each weight block once and apply it to all activation rows, and
 * the K-format dot functions are tiles of one row. K-format loops handle whole blocks only, so n
 * has to be a multiple of kQK_K. Nothing is kept between calls, and callers own all buffers.
 */
#include <cmath>
#include <cstring>

#include "kquants_kernels.hpp"
#include "vocira/infer/f16.hpp"
#include "vocira/infer/kquants.hpp"

namespace vocira_infer::kquants {

void bf16_to_float(const void* src, float* dst, int64_t n) {
  const auto* s = static_cast<const uint16_t*>(src);
  for (int64_t i = 0; i < n; ++i) dst[i] = bf16_to_f32(s[i]);
}

void float_to_bf16(const float* src, void* dst, int64_t n) {
  auto* d = static_cast<uint16_t*>(dst);
  for (int64_t i = 0; i < n; ++i) d[i] = f32_to_bf16(src[i]);
}

void q4_k_to_float(const void* src, float* dst, int64_t n) {
  const auto* blocks = static_cast<const BlockQ4_K*>(src);
  for (int64_t b = 0; b < n / kQK_K; ++b) {
    const BlockQ4_K& blk = blocks[b];
    const float d = f16_to_f32(blk.d), dmin = f16_to_f32(blk.dmin);
    float* y = dst + b * kQK_K;
    for (int c = 0; c < 4; ++c) {
      uint8_t sc0, m0, sc1, m1;
      kquant_scale_min(2 * c, blk.scales, sc0, m0);
      kquant_scale_min(2 * c + 1, blk.scales, sc1, m1);
      const uint8_t* q = blk.qs + 32 * c;
      for (int l = 0; l < 32; ++l) {
        // A value is d * scale * quant - dmin * min. With d 0.5, scale 4, quant 7, dmin 0.25 and
        // min 8 that is 14 - 2 = 12. The two nibbles of a byte are 32 values apart.
        y[64 * c + l] = d * sc0 * (q[l] & 15) - dmin * m0;
        y[64 * c + 32 + l] = d * sc1 * (q[l] >> 4) - dmin * m1;
      }
    }
  }
}

void q5_k_to_float(const void* src, float* dst, int64_t n) {
  const auto* blocks = static_cast<const BlockQ5_K*>(src);
  for (int64_t b = 0; b < n / kQK_K; ++b) {
    const BlockQ5_K& blk = blocks[b];
    const float d = f16_to_f32(blk.d), dmin = f16_to_f32(blk.dmin);
    float* y = dst + b * kQK_K;
    for (int c = 0; c < 4; ++c) {
      uint8_t sc0, m0, sc1, m1;
      kquant_scale_min(2 * c, blk.scales, sc0, m0);
      kquant_scale_min(2 * c + 1, blk.scales, sc1, m1);
      const uint8_t* q = blk.qs + 32 * c;
      for (int l = 0; l < 32; ++l) {
        // Each qh byte holds the fifth bits of eight values, one per sub-block. For c = 1 and l =
        // 3, bits 2 and 3 of qh[3] complete values 67 and 99.
        const int lo = (q[l] & 15) | (((blk.qh[l] >> (2 * c)) & 1) << 4);
        const int hi = (q[l] >> 4) | (((blk.qh[l] >> (2 * c + 1)) & 1) << 4);
        y[64 * c + l] = d * sc0 * lo - dmin * m0;
        y[64 * c + 32 + l] = d * sc1 * hi - dmin * m1;
      }
    }
  }
}

namespace {

// The 256 signed 6-bit quants of a Q6_K block, in value order.
void q6_k_quants(const BlockQ6_K& blk, int8_t* q) {
  // Each half turns 64 bytes of low bits and 32 bytes of high bits into 128 values.
  for (int half = 0; half < 2; ++half) {
    const uint8_t* ql = blk.ql + 64 * half;
    const uint8_t* qh = blk.qh + 32 * half;
    int8_t* out = q + 128 * half;
    for (int l = 0; l < 32; ++l) {
      // The stored 0..63 is shifted to -32..31: low bits 15 with high bits 3 give 63, hence 31.
      out[l] = int8_t(((ql[l] & 15) | ((qh[l] & 3) << 4)) - 32);
      out[l + 32] = int8_t(((ql[l + 32] & 15) | (((qh[l] >> 2) & 3) << 4)) - 32);
      out[l + 64] = int8_t(((ql[l] >> 4) | (((qh[l] >> 4) & 3) << 4)) - 32);
      out[l + 96] = int8_t(((ql[l + 32] >> 4) | (((qh[l] >> 6) & 3) << 4)) - 32);
    }
  }
}

// The 256 unsigned quants (0..15 or 0..31) of a Q4_K or Q5_K block.
void q4_k_quants(const uint8_t* qs, const uint8_t* qh, uint8_t* q) {
  // A null qh selects Q4_K, which has no fifth bit. The nibbles are assigned before the bit is
  // or-ed in, so q may arrive uninitialised.
  for (int c = 0; c < 4; ++c) {
    for (int l = 0; l < 32; ++l) {
      q[64 * c + l] = qs[32 * c + l] & 15;
      q[64 * c + 32 + l] = qs[32 * c + l] >> 4;
      if (qh) {
        q[64 * c + l] |= ((qh[l] >> (2 * c)) & 1) << 4;
        q[64 * c + 32 + l] |= ((qh[l] >> (2 * c + 1)) & 1) << 4;
      }
    }
  }
}

}  // namespace

void q6_k_to_float(const void* src, float* dst, int64_t n) {
  const auto* blocks = static_cast<const BlockQ6_K*>(src);
  int8_t q[kQK_K];
  for (int64_t b = 0; b < n / kQK_K; ++b) {
    const BlockQ6_K& blk = blocks[b];
    const float d = f16_to_f32(blk.d);
    q6_k_quants(blk, q);
    // Each scale covers 16 consecutive values.
    for (int v = 0; v < kQK_K; ++v) dst[b * kQK_K + v] = d * blk.scales[v / 16] * q[v];
  }
}

void q8_k_to_float(const void* src, float* dst, int64_t n) {
  const auto* blocks = static_cast<const BlockQ8_K*>(src);
  for (int64_t b = 0; b < n / kQK_K; ++b)
    for (int v = 0; v < kQK_K; ++v) dst[b * kQK_K + v] = blocks[b].d * blocks[b].qs[v];
}

void float_to_q8_k(const float* src, void* dst, int64_t n) {
  auto* blocks = static_cast<BlockQ8_K*>(dst);
  for (int64_t b = 0; b < n / kQK_K; ++b) {
    const float* x = src + b * kQK_K;
    BlockQ8_K& out = blocks[b];
    float amax = 0, max = 0;
    for (int j = 0; j < kQK_K; ++j) {
      const float ax = std::fabs(x[j]);
      // The strict comparison keeps the first of equal magnitudes, sign included.
      // float_to_q8_k_avx2 makes the same choice, which its identical bytes depend on.
      if (ax > amax) {
        amax = ax;
        max = x[j];
      }
    }
    // An all-zero block would divide by zero below; clearing it also zeroes the scale and the
    // sums.
    if (amax == 0) {
      std::memset(&out, 0, sizeof out);
      continue;
    }
    // The chosen value maps to -127 whatever its sign. If it is -2, iscale is 63.5, and an input
    // of 1 becomes 63.5, which rounds to the even 64.
    const float iscale = -127.f / max;
    for (int j = 0; j < kQK_K; ++j) {
      const int v = int(std::nearbyint(iscale * x[j]));
      out.qs[j] = int8_t(v > 127 ? 127 : v);
    }
    for (int s = 0; s < kQK_K / 16; ++s) {
      int sum = 0;
      for (int i = 0; i < 16; ++i) sum += out.qs[16 * s + i];
      // Sixteen 8-bit values sum to at most 2048 in magnitude, so 16 bits are enough.
      out.bsums[s] = int16_t(sum);
    }
    // The inverse is stored so that d * qs gives back the approximate input; it is negative when
    // the chosen value was positive.
    out.d = 1 / iscale;
  }
}

// Adds one product at a time, while dot_bf16_avx2 fuses them into eight lanes, so the last bits of
// the two can differ.
float dot_bf16(int64_t n, const void* w, const void* x) {
  const auto* a = static_cast<const uint16_t*>(w);
  const auto* b = static_cast<const uint16_t*>(x);
  float sum = 0;
  for (int64_t i = 0; i < n; ++i) sum += bf16_to_f32(a[i]) * bf16_to_f32(b[i]);
  return sum;
}

namespace {

// One weight block's quants decoded once, then dotted with every row.
template <typename Block, bool kFifthBit>
void tile_k(int64_t n, const void* w, const void* x, size_t x_stride, int n_x, float* out) {
  const auto* wb = static_cast<const Block*>(w);
  const auto* xr = static_cast<const uint8_t*>(x);
  uint8_t q[kQK_K];
  uint8_t sc[8], m[8];
  // Rows are accumulated block by block, so they start at zero; they stay zero when n is less than
  // a block.
  for (int r = 0; r < n_x; ++r) out[r] = 0;
  for (int64_t b = 0; b < n / kQK_K; ++b) {
    if constexpr (kFifthBit)
      q4_k_quants(wb[b].qs, wb[b].qh, q);
    else
      q4_k_quants(wb[b].qs, nullptr, q);
    for (int j = 0; j < 8; ++j) kquant_scale_min(j, wb[b].scales, sc[j], m[j]);
    const float d = f16_to_f32(wb[b].d), dmin = f16_to_f32(wb[b].dmin);
    for (int r = 0; r < n_x; ++r) {
      // x_stride counts bytes, so the row offset is applied before the cast to blocks.
      const BlockQ8_K& xb = reinterpret_cast<const BlockQ8_K*>(xr + size_t(r) * x_stride)[b];
      int32_t sum_scaled = 0, sum_min = 0;
      for (int j = 0; j < 8; ++j) {
        int32_t s = 0;
        for (int l = 0; l < 32; ++l) s += int32_t(q[32 * j + l]) * xb.qs[32 * j + l];
        // Even with a scale of 255, eight groups of 32 * 31 * 128 stay near 259 million, so 32
        // bits hold the sum exactly.
        sum_scaled += sc[j] * s;
        // The min is the same for 32 values, so it multiplies their sum, taken from two bsums
        // entries, instead of each value.
        sum_min += m[j] * (xb.bsums[2 * j] + xb.bsums[2 * j + 1]);
      }
      out[r] += xb.d * (d * float(sum_scaled) - dmin * float(sum_min));
    }
  }
}

}  // namespace

void tile_q4_k_q8_k(int64_t n, const void* w, const void* x, size_t x_stride, int n_x, float* out) {
  tile_k<BlockQ4_K, false>(n, w, x, x_stride, n_x, out);
}

void tile_q5_k_q8_k(int64_t n, const void* w, const void* x, size_t x_stride, int n_x, float* out) {
  tile_k<BlockQ5_K, true>(n, w, x, x_stride, n_x, out);
}

// Works on signed quants directly, so it needs no bsums correction, unlike the vector kernels.
void tile_q6_k_q8_k(int64_t n, const void* w, const void* x, size_t x_stride, int n_x, float* out) {
  const auto* wb = static_cast<const BlockQ6_K*>(w);
  const auto* xr = static_cast<const uint8_t*>(x);
  int8_t q[kQK_K];
  for (int r = 0; r < n_x; ++r) out[r] = 0;
  for (int64_t b = 0; b < n / kQK_K; ++b) {
    q6_k_quants(wb[b], q);
    const float d = f16_to_f32(wb[b].d);
    for (int r = 0; r < n_x; ++r) {
      const BlockQ8_K& xb = reinterpret_cast<const BlockQ8_K*>(xr + size_t(r) * x_stride)[b];
      int32_t total = 0;
      for (int s = 0; s < kQK_K / 16; ++s) {
        int32_t part = 0;
        for (int i = 0; i < 16; ++i) part += int32_t(q[16 * s + i]) * xb.qs[16 * s + i];
        total += wb[b].scales[s] * part;
      }
      out[r] += xb.d * d * float(total);
    }
  }
}

// With one row the stride is multiplied by zero, so 0 serves; the tile clears out before adding to
// it.
float dot_q4_k_q8_k(int64_t n, const void* w, const void* x) {
  float out;
  tile_q4_k_q8_k(n, w, x, 0, 1, &out);
  return out;
}

float dot_q5_k_q8_k(int64_t n, const void* w, const void* x) {
  float out;
  tile_q5_k_q8_k(n, w, x, 0, 1, &out);
  return out;
}

float dot_q6_k_q8_k(int64_t n, const void* w, const void* x) {
  float out;
  tile_q6_k_q8_k(n, w, x, 0, 1, &out);
  return out;
}

}  // namespace vocira_infer::kquants
