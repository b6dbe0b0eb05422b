// AVX2 kernels of the K-quant and BF16 products. Each function carries its
// own target attribute; callers check cpu_has_avx2_fma_f16c() first.
#if defined(__x86_64__)

#include <immintrin.h>

#include "kquants_kernels.hpp"
#include "vocira/infer/f16.hpp"
#include "vocira/infer/kquants.hpp"

#define VOCIRA_AVX2 __attribute__((target("avx2,fma,f16c")))

namespace vocira_infer::kquants {
namespace {

VOCIRA_AVX2 inline int32_t hsum_i32(__m256i v) {
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4e));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xb1));
  return _mm_cvtsi128_si32(s);
}

VOCIRA_AVX2 inline float hsum_f32(__m256 v) {
  __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  s = _mm_add_ps(s, _mm_movehl_ps(s, s));
  s = _mm_add_ss(s, _mm_movehdup_ps(s));
  return _mm_cvtss_f32(s);
}

// Eight int32 sums of u8 x s8 products, four bytes each.
VOCIRA_AVX2 inline __m256i dot_u8_s8(__m256i u, __m256i s) {
  return _mm256_madd_epi16(_mm256_maddubs_epi16(u, s), _mm256_set1_epi16(1));
}

// Q4_K and Q5_K share everything but the fifth bit.
template <bool kFifthBit>
VOCIRA_AVX2 inline float dot_k(const uint8_t* qs, const uint8_t* qh, const uint8_t* scales,
                               uint16_t d16, uint16_t dmin16, const BlockQ8_K& x) {
  const __m256i low4 = _mm256_set1_epi8(15);
  const __m256i one = _mm256_set1_epi8(1);
  __m256i acc = _mm256_setzero_si256();
  int32_t sum_min = 0;
  const __m256i hbits = kFifthBit ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(qh))
                                  : _mm256_setzero_si256();
  for (int c = 0; c < 4; ++c) {
    uint8_t sc0, m0, sc1, m1;
    kquant_scale_min(2 * c, scales, sc0, m0);
    kquant_scale_min(2 * c + 1, scales, sc1, m1);
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(qs + 32 * c));
    __m256i lo = _mm256_and_si256(v, low4);
    __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), low4);
    if (kFifthBit) {
      const __m256i b0 = _mm256_and_si256(_mm256_srli_epi16(hbits, 2 * c), one);
      const __m256i b1 = _mm256_and_si256(_mm256_srli_epi16(hbits, 2 * c + 1), one);
      lo = _mm256_or_si256(lo, _mm256_slli_epi16(b0, 4));
      hi = _mm256_or_si256(hi, _mm256_slli_epi16(b1, 4));
    }
    const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x.qs + 64 * c));
    const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x.qs + 64 * c + 32));
    acc = _mm256_add_epi32(acc, _mm256_mullo_epi32(dot_u8_s8(lo, x0), _mm256_set1_epi32(sc0)));
    acc = _mm256_add_epi32(acc, _mm256_mullo_epi32(dot_u8_s8(hi, x1), _mm256_set1_epi32(sc1)));
    sum_min += m0 * (x.bsums[4 * c] + x.bsums[4 * c + 1]) + m1 * (x.bsums[4 * c + 2] + x.bsums[4 * c + 3]);
  }
  return x.d * (f16_to_f32(d16) * float(hsum_i32(acc)) - f16_to_f32(dmin16) * float(sum_min));
}

}  // namespace

VOCIRA_AVX2 float dot_q4_k_q8_k_avx2(int64_t n, const void* w, const void* x) {
  const auto* wb = static_cast<const BlockQ4_K*>(w);
  const auto* xb = static_cast<const BlockQ8_K*>(x);
  float sum = 0;
  for (int64_t b = 0; b < n / kQK_K; ++b)
    sum += dot_k<false>(wb[b].qs, nullptr, wb[b].scales, wb[b].d, wb[b].dmin, xb[b]);
  return sum;
}

VOCIRA_AVX2 float dot_q5_k_q8_k_avx2(int64_t n, const void* w, const void* x) {
  const auto* wb = static_cast<const BlockQ5_K*>(w);
  const auto* xb = static_cast<const BlockQ8_K*>(x);
  float sum = 0;
  for (int64_t b = 0; b < n / kQK_K; ++b)
    sum += dot_k<true>(wb[b].qs, wb[b].qh, wb[b].scales, wb[b].d, wb[b].dmin, xb[b]);
  return sum;
}

VOCIRA_AVX2 float dot_q6_k_q8_k_avx2(int64_t n, const void* w, const void* x) {
  const auto* wb = static_cast<const BlockQ6_K*>(w);
  const auto* xb = static_cast<const BlockQ8_K*>(x);
  const __m256i low4 = _mm256_set1_epi8(15);
  const __m256i two = _mm256_set1_epi8(3);
  float sum = 0;
  for (int64_t b = 0; b < n / kQK_K; ++b) {
    const BlockQ6_K& blk = wb[b];
    const BlockQ8_K& xq = xb[b];
    __m256i acc = _mm256_setzero_si256();
    for (int half = 0; half < 2; ++half) {
      const uint8_t* ql = blk.ql + 64 * half;
      const __m256i qh = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blk.qh + 32 * half));
      const __m256i l0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ql));
      const __m256i l1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ql + 32));
      const __m256i q[4] = {
          _mm256_or_si256(_mm256_and_si256(l0, low4), _mm256_slli_epi16(_mm256_and_si256(qh, two), 4)),
          _mm256_or_si256(_mm256_and_si256(l1, low4),
                          _mm256_slli_epi16(_mm256_and_si256(_mm256_srli_epi16(qh, 2), two), 4)),
          _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(l0, 4), low4),
                          _mm256_slli_epi16(_mm256_and_si256(_mm256_srli_epi16(qh, 4), two), 4)),
          _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(l1, 4), low4),
                          _mm256_slli_epi16(_mm256_and_si256(_mm256_srli_epi16(qh, 6), two), 4)),
      };
      for (int k = 0; k < 4; ++k) {
        const int v0 = 128 * half + 32 * k;  // first value of this run of 32
        const __m256i xv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xq.qs + v0));
        const __m256i scale = _mm256_setr_epi32(blk.scales[v0 / 16], blk.scales[v0 / 16], blk.scales[v0 / 16],
                                                blk.scales[v0 / 16], blk.scales[v0 / 16 + 1],
                                                blk.scales[v0 / 16 + 1], blk.scales[v0 / 16 + 1],
                                                blk.scales[v0 / 16 + 1]);
        acc = _mm256_add_epi32(acc, _mm256_mullo_epi32(dot_u8_s8(q[k], xv), scale));
      }
    }
    // The quants were taken as 0..63; remove the offset of 32.
    int32_t offset = 0;
    for (int s = 0; s < 16; ++s) offset += blk.scales[s] * xq.bsums[s];
    sum += xq.d * f16_to_f32(blk.d) * float(hsum_i32(acc) - 32 * offset);
  }
  return sum;
}

VOCIRA_AVX2 float dot_bf16_avx2(int64_t n, const void* w, const void* x) {
  const auto* a = static_cast<const uint16_t*>(w);
  const auto* b = static_cast<const uint16_t*>(x);
  __m256 acc = _mm256_setzero_ps();
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i wa = _mm256_slli_epi32(
        _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i))), 16);
    const __m256i xb = _mm256_slli_epi32(
        _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i))), 16);
    acc = _mm256_fmadd_ps(_mm256_castsi256_ps(wa), _mm256_castsi256_ps(xb), acc);
  }
  float sum = hsum_f32(acc);
  for (; i < n; ++i) sum += bf16_to_f32(a[i]) * bf16_to_f32(b[i]);
  return sum;
}

}  // namespace vocira_infer::kquants

#endif
