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
  for (int half = 0; half < 2; ++half) {
    const uint8_t* ql = blk.ql + 64 * half;
    const uint8_t* qh = blk.qh + 32 * half;
    int8_t* out = q + 128 * half;
    for (int l = 0; l < 32; ++l) {
      out[l] = int8_t(((ql[l] & 15) | ((qh[l] & 3) << 4)) - 32);
      out[l + 32] = int8_t(((ql[l + 32] & 15) | (((qh[l] >> 2) & 3) << 4)) - 32);
      out[l + 64] = int8_t(((ql[l] >> 4) | (((qh[l] >> 4) & 3) << 4)) - 32);
      out[l + 96] = int8_t(((ql[l + 32] >> 4) | (((qh[l] >> 6) & 3) << 4)) - 32);
    }
  }
}

// The 256 unsigned quants (0..15 or 0..31) of a Q4_K or Q5_K block.
void q4_k_quants(const uint8_t* qs, const uint8_t* qh, uint8_t* q) {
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

float dot_k_sub_blocks(const uint8_t* q, const uint8_t* scales, float d, float dmin,
                       const BlockQ8_K& x) {
  int32_t sum_scaled = 0, sum_min = 0;
  for (int j = 0; j < 8; ++j) {
    uint8_t sc, m;
    kquant_scale_min(j, scales, sc, m);
    int32_t s = 0;
    for (int l = 0; l < 32; ++l) s += int32_t(q[32 * j + l]) * x.qs[32 * j + l];
    sum_scaled += sc * s;
    sum_min += m * (x.bsums[2 * j] + x.bsums[2 * j + 1]);
  }
  return x.d * (d * float(sum_scaled) - dmin * float(sum_min));
}

}  // namespace

void q6_k_to_float(const void* src, float* dst, int64_t n) {
  const auto* blocks = static_cast<const BlockQ6_K*>(src);
  int8_t q[kQK_K];
  for (int64_t b = 0; b < n / kQK_K; ++b) {
    const BlockQ6_K& blk = blocks[b];
    const float d = f16_to_f32(blk.d);
    q6_k_quants(blk, q);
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
      if (ax > amax) {
        amax = ax;
        max = x[j];
      }
    }
    if (amax == 0) {
      std::memset(&out, 0, sizeof out);
      continue;
    }
    const float iscale = -127.f / max;
    for (int j = 0; j < kQK_K; ++j) {
      const int v = int(std::nearbyint(iscale * x[j]));
      out.qs[j] = int8_t(v > 127 ? 127 : v);
    }
    for (int s = 0; s < kQK_K / 16; ++s) {
      int sum = 0;
      for (int i = 0; i < 16; ++i) sum += out.qs[16 * s + i];
      out.bsums[s] = int16_t(sum);
    }
    out.d = 1 / iscale;
  }
}

float dot_bf16(int64_t n, const void* w, const void* x) {
  const auto* a = static_cast<const uint16_t*>(w);
  const auto* b = static_cast<const uint16_t*>(x);
  float sum = 0;
  for (int64_t i = 0; i < n; ++i) sum += bf16_to_f32(a[i]) * bf16_to_f32(b[i]);
  return sum;
}

float dot_q4_k_q8_k(int64_t n, const void* w, const void* x) {
  const auto* wb = static_cast<const BlockQ4_K*>(w);
  const auto* xb = static_cast<const BlockQ8_K*>(x);
  uint8_t q[kQK_K];
  float sum = 0;
  for (int64_t b = 0; b < n / kQK_K; ++b) {
    q4_k_quants(wb[b].qs, nullptr, q);
    sum += dot_k_sub_blocks(q, wb[b].scales, f16_to_f32(wb[b].d), f16_to_f32(wb[b].dmin), xb[b]);
  }
  return sum;
}

float dot_q5_k_q8_k(int64_t n, const void* w, const void* x) {
  const auto* wb = static_cast<const BlockQ5_K*>(w);
  const auto* xb = static_cast<const BlockQ8_K*>(x);
  uint8_t q[kQK_K];
  float sum = 0;
  for (int64_t b = 0; b < n / kQK_K; ++b) {
    q4_k_quants(wb[b].qs, wb[b].qh, q);
    sum += dot_k_sub_blocks(q, wb[b].scales, f16_to_f32(wb[b].d), f16_to_f32(wb[b].dmin), xb[b]);
  }
  return sum;
}

float dot_q6_k_q8_k(int64_t n, const void* w, const void* x) {
  const auto* wb = static_cast<const BlockQ6_K*>(w);
  const auto* xb = static_cast<const BlockQ8_K*>(x);
  int8_t q[kQK_K];
  float sum = 0;
  for (int64_t b = 0; b < n / kQK_K; ++b) {
    q6_k_quants(wb[b], q);
    int32_t total = 0;
    for (int s = 0; s < kQK_K / 16; ++s) {
      int32_t part = 0;
      for (int i = 0; i < 16; ++i) part += int32_t(q[16 * s + i]) * xb[b].qs[16 * s + i];
      total += wb[b].scales[s] * part;
    }
    sum += xb[b].d * f16_to_f32(wb[b].d) * float(total);
  }
  return sum;
}

}  // namespace vocira_infer::kquants
