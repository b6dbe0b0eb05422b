// AVX-512 (F and BW) tiles of the K-quant products: the same integer sums
// and float steps as the AVX2 and portable tiles, 64 values per step.
#if defined(__x86_64__)

// GCC 12's AVX-512 casts and inserts pass an undefined vector through,
// which its flow analysis reports as uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <immintrin.h>

#include "kquants_kernels.hpp"
#include "vocira/infer/kquants.hpp"

#define VOCIRA_AVX512 __attribute__((target("avx512f,avx512bw,avx2,fma,f16c")))

namespace vocira_infer::kquants {
namespace {

VOCIRA_AVX512 inline int32_t hsum_i32(__m256i v) {
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4e));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xb1));
  return _mm_cvtsi128_si32(s);
}

VOCIRA_AVX512 inline int32_t hsum_i32(__m512i v) {
  return hsum_i32(_mm256_add_epi32(_mm512_castsi512_si256(v), _mm512_maskz_extracti64x4_epi64(0xff, v, 1)));
}

// Eight 16-bit a's then eight 16-bit b's.
VOCIRA_AVX512 inline __m256i halves16(int16_t a, int16_t b) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_set1_epi16(a)), _mm_set1_epi16(b), 1);
}

// A 512-bit vector of two 256-bit halves.
VOCIRA_AVX512 inline __m512i join(__m256i lo, __m256i hi) {
  return _mm512_maskz_inserti64x4(0xff, _mm512_zextsi256_si512(lo), hi, 1);
}

// Q4_K and Q5_K: q[c] holds values 64c..64c+63, scale[c] sub-block 2c's
// scale in its low half and 2c+1's in its high half.
template <typename Block, bool kFifthBit>
VOCIRA_AVX512 void tile_k(int64_t n, const void* w, const void* x, size_t x_stride, int n_x, float* out) {
  const auto* wb = static_cast<const Block*>(w);
  const auto* xr = static_cast<const uint8_t*>(x);
  const __m256i low4 = _mm256_set1_epi8(15);
  const __m256i one = _mm256_set1_epi8(1);
  for (int r = 0; r < n_x; ++r) out[r] = 0;
  for (int64_t b = 0; b < n / kQK_K; ++b) {
    const Block& blk = wb[b];
    __m512i q[4], scale[4];
    int16_t mins[16];
    __m256i hbits = _mm256_setzero_si256();
    if constexpr (kFifthBit) hbits = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blk.qh));
    for (int c = 0; c < 4; ++c) {
      uint8_t sc0, m0, sc1, m1;
      kquant_scale_min(2 * c, blk.scales, sc0, m0);
      kquant_scale_min(2 * c + 1, blk.scales, sc1, m1);
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blk.qs + 32 * c));
      __m256i lo = _mm256_and_si256(v, low4);
      __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), low4);
      if constexpr (kFifthBit) {
        lo = _mm256_or_si256(lo, _mm256_slli_epi16(_mm256_and_si256(_mm256_srli_epi16(hbits, 2 * c), one), 4));
        hi = _mm256_or_si256(hi, _mm256_slli_epi16(_mm256_and_si256(_mm256_srli_epi16(hbits, 2 * c + 1), one), 4));
      }
      q[c] = join(lo, hi);
      scale[c] = join(_mm256_set1_epi16(sc0), _mm256_set1_epi16(sc1));
      mins[4 * c] = mins[4 * c + 1] = m0;
      mins[4 * c + 2] = mins[4 * c + 3] = m1;
    }
    const __m256i min16 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mins));
    const float d = _cvtsh_ss(blk.d), dmin = _cvtsh_ss(blk.dmin);
    for (int r = 0; r < n_x; ++r) {
      const BlockQ8_K& xb = reinterpret_cast<const BlockQ8_K*>(xr + size_t(r) * x_stride)[b];
      __m512i acc = _mm512_setzero_si512();
      for (int c = 0; c < 4; ++c) {
        const __m512i xv = _mm512_loadu_si512(xb.qs + 64 * c);
        acc = _mm512_add_epi32(acc, _mm512_madd_epi16(_mm512_maddubs_epi16(q[c], xv), scale[c]));
      }
      const __m256i bsums = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xb.bsums));
      const int32_t sum_min = hsum_i32(_mm256_madd_epi16(bsums, min16));
      out[r] += xb.d * (d * float(hsum_i32(acc)) - dmin * float(sum_min));
    }
  }
}

}  // namespace

VOCIRA_AVX512 void tile_q4_k_q8_k_avx512(int64_t n, const void* w, const void* x, size_t x_stride,
                                         int n_x, float* out) {
  tile_k<BlockQ4_K, false>(n, w, x, x_stride, n_x, out);
}

VOCIRA_AVX512 void tile_q5_k_q8_k_avx512(int64_t n, const void* w, const void* x, size_t x_stride,
                                         int n_x, float* out) {
  tile_k<BlockQ5_K, true>(n, w, x, x_stride, n_x, out);
}

VOCIRA_AVX512 void tile_q6_k_q8_k_avx512(int64_t n, const void* w, const void* x, size_t x_stride,
                                         int n_x, float* out) {
  const auto* wb = static_cast<const BlockQ6_K*>(w);
  const auto* xr = static_cast<const uint8_t*>(x);
  const __m256i low4 = _mm256_set1_epi8(15);
  const __m256i two = _mm256_set1_epi8(3);
  for (int r = 0; r < n_x; ++r) out[r] = 0;
  for (int64_t b = 0; b < n / kQK_K; ++b) {
    const BlockQ6_K& blk = wb[b];
    __m256i q8[8];
    for (int half = 0; half < 2; ++half) {
      const uint8_t* ql = blk.ql + 64 * half;
      const __m256i qh = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blk.qh + 32 * half));
      const __m256i l0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ql));
      const __m256i l1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ql + 32));
      q8[4 * half] = _mm256_or_si256(_mm256_and_si256(l0, low4), _mm256_slli_epi16(_mm256_and_si256(qh, two), 4));
      q8[4 * half + 1] = _mm256_or_si256(_mm256_and_si256(l1, low4),
                                         _mm256_slli_epi16(_mm256_and_si256(_mm256_srli_epi16(qh, 2), two), 4));
      q8[4 * half + 2] = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(l0, 4), low4),
                                         _mm256_slli_epi16(_mm256_and_si256(_mm256_srli_epi16(qh, 4), two), 4));
      q8[4 * half + 3] = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(l1, 4), low4),
                                         _mm256_slli_epi16(_mm256_and_si256(_mm256_srli_epi16(qh, 6), two), 4));
    }
    __m512i q[4], scale[4];
    for (int c = 0; c < 4; ++c) {
      q[c] = join(q8[2 * c], q8[2 * c + 1]);
      scale[c] = join(halves16(blk.scales[4 * c], blk.scales[4 * c + 1]),
                      halves16(blk.scales[4 * c + 2], blk.scales[4 * c + 3]));
    }
    const __m256i scale16 = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blk.scales)));
    const float d = _cvtsh_ss(blk.d);
    for (int r = 0; r < n_x; ++r) {
      const BlockQ8_K& xb = reinterpret_cast<const BlockQ8_K*>(xr + size_t(r) * x_stride)[b];
      __m512i acc = _mm512_setzero_si512();
      for (int c = 0; c < 4; ++c) {
        const __m512i xv = _mm512_loadu_si512(xb.qs + 64 * c);
        acc = _mm512_add_epi32(acc, _mm512_madd_epi16(_mm512_maddubs_epi16(q[c], xv), scale[c]));
      }
      // The quants were taken as 0..63; remove the offset of 32.
      const __m256i bsums = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xb.bsums));
      const int32_t offset = hsum_i32(_mm256_madd_epi16(bsums, scale16));
      out[r] += xb.d * d * float(hsum_i32(acc) - 32 * offset);
    }
  }
}

VOCIRA_AVX512 float dot_q4_k_q8_k_avx512(int64_t n, const void* w, const void* x) {
  float out;
  tile_q4_k_q8_k_avx512(n, w, x, 0, 1, &out);
  return out;
}

VOCIRA_AVX512 float dot_q5_k_q8_k_avx512(int64_t n, const void* w, const void* x) {
  float out;
  tile_q5_k_q8_k_avx512(n, w, x, 0, 1, &out);
  return out;
}

VOCIRA_AVX512 float dot_q6_k_q8_k_avx512(int64_t n, const void* w, const void* x) {
  float out;
  tile_q6_k_q8_k_avx512(n, w, x, 0, 1, &out);
  return out;
}

}  // namespace vocira_infer::kquants

#endif
