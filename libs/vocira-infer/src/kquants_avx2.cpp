// AVX2 kernels of the K-quant and BF16 products. Each function carries its
// own target attribute; only type_table.cpp picks them, after cpu_isa().
#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kquants_entries.hpp"
#include "kquants_kernels.hpp"
#include "kquants_x86.hpp"
#include "vocira/infer/f16.hpp"
#include "vocira/infer/kquants.hpp"

#define VOCIRA_AVX2 __attribute__((target("avx2,fma,f16c")))

namespace vocira_infer::kquants {
namespace {

VOCIRA_AVX2 inline float hsum_f32(__m256 v) {
  __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  s = _mm_add_ps(s, _mm_movehl_ps(s, s));
  s = _mm_add_ss(s, _mm_movehdup_ps(s));
  return _mm_cvtss_f32(s);
}

VOCIRA_AVX2 inline float f16_value(uint16_t h) { return _cvtsh_ss(h); }

VOCIRA_AVX2 inline int32_t hsum_i32(__m256i v) {
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4e));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xb1));
  return _mm_cvtsi128_si32(s);
}

// Byte-shuffle controls that spread 16-bit lanes of a 128-bit half:
// kPair[j] puts lane 2j in the low half and 2j + 1 in the high half
// (j = 0..3); kDouble puts lanes 0..3 twice each in the low half and
// lanes 4..7 twice each in the high half.
struct ByteControl {
  alignas(32) int8_t b[32];
};
constexpr ByteControl pair_control(int j) {
  ByteControl c{};
  for (int i = 0; i < 32; ++i) c.b[i] = int8_t(4 * j + 2 * (i / 16) + i % 2);
  return c;
}
constexpr ByteControl double_control() {
  ByteControl c{};
  for (int i = 0; i < 32; ++i) c.b[i] = int8_t(2 * (i / 4) + i % 2);
  return c;
}
constexpr ByteControl kPair[4] = {pair_control(0), pair_control(1), pair_control(2), pair_control(3)};
constexpr ByteControl kDouble = double_control();

VOCIRA_AVX2 inline __m256i load_control(const ByteControl& c) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(c.b));
}

// Eight 16-bit lanes in both halves of a 256-bit vector.
VOCIRA_AVX2 inline __m256i both_halves(__m128i v) { return _mm256_inserti128_si256(_mm256_castsi128_si256(v), v, 1); }

// sum + madd(a, b), in one vpdpwssd with AVX-VNNI. Inline assembly: the
// intrinsic would need the whole kernel built for AVX-VNNI, and the compiler
// could then use it in the kernel that runs without.
template <bool kVnni>
VOCIRA_AVX2 inline __m256i madd_add(__m256i sum, __m256i a, __m256i b) {
  if constexpr (kVnni) {
    __asm__("%{vex%} vpdpwssd %2, %1, %0" : "+x"(sum) : "x"(a), "x"(b));
    return sum;
  } else {
    return _mm256_add_epi32(sum, _mm256_madd_epi16(a, b));
  }
}

// Products of one weight row with up to kRowGroup rows, each weight block
// decoded once: the quants as unsigned bytes in value order (q[j] = values
// 32j..32j+31) and the scales as 16-bit lanes. A block's integer sums are
// exact; each row accumulates its scaled block sums in the lanes of a float
// vector and adds the lanes once at the end, the same steps for that row
// whatever the number of rows beside it.

// Q4_K and Q5_K share everything but the fifth bit.
template <typename Block, bool kFifthBit, int kN, bool kVnni>
VOCIRA_AVX2 void tile_k(int64_t n, const Block* wb, const uint8_t* xr, size_t x_stride, float* out) {
  const __m256i low4 = _mm256_set1_epi8(15);
  const __m256i one = _mm256_set1_epi8(1);
  __m256 acc[kN];
#pragma GCC unroll 8
  for (int r = 0; r < kN; ++r) acc[r] = _mm256_setzero_ps();
  for (int64_t b = 0; b < n / kQK_K; ++b) {
    const Block& blk = wb[b];
    prefetch_ahead(blk);
    __m256i q[8], scale[8];
    __m256i hbits = _mm256_setzero_si256();
    if constexpr (kFifthBit) hbits = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blk.qh));
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blk.qs + 32 * c));
      __m256i lo = _mm256_and_si256(v, low4);
      __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), low4);
      if constexpr (kFifthBit) {
        lo = _mm256_or_si256(lo, _mm256_slli_epi16(_mm256_and_si256(_mm256_srli_epi16(hbits, 2 * c), one), 4));
        hi = _mm256_or_si256(hi, _mm256_slli_epi16(_mm256_and_si256(_mm256_srli_epi16(hbits, 2 * c + 1), one), 4));
      }
      q[2 * c] = lo;
      q[2 * c + 1] = hi;
    }
    const __m256i sm16 = _mm256_cvtepu8_epi16(scales_mins(blk.scales));
    const __m256i scales16 = _mm256_permute2x128_si256(sm16, sm16, 0x00);
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j)
      scale[j] = _mm256_shuffle_epi8(scales16, _mm256_set1_epi16(int16_t(0x0100 + 0x0202 * j)));
    const __m256i min_pairs = _mm256_shuffle_epi8(_mm256_permute2x128_si256(sm16, sm16, 0x11), load_control(kDouble));
    const __m256 d = _mm256_set1_ps(f16_value(blk.d)), dmin = _mm256_set1_ps(f16_value(blk.dmin));
#pragma GCC unroll 8
    for (int r = 0; r < kN; ++r) {
      const BlockQ8_K& xb = reinterpret_cast<const BlockQ8_K*>(xr + size_t(r) * x_stride)[b];
      __m256i sum = _mm256_setzero_si256();
#pragma GCC unroll 8
      for (int j = 0; j < 8; ++j) {
        const __m256i xv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xb.qs + 32 * j));
        sum = madd_add<kVnni>(sum, _mm256_maddubs_epi16(q[j], xv), scale[j]);
      }
      const __m256i mins = _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(xb.bsums)), min_pairs);
      const __m256 block = _mm256_fnmadd_ps(dmin, _mm256_cvtepi32_ps(mins), _mm256_mul_ps(d, _mm256_cvtepi32_ps(sum)));
      acc[r] = _mm256_fmadd_ps(_mm256_set1_ps(xb.d), block, acc[r]);
    }
  }
#pragma GCC unroll 8
  for (int r = 0; r < kN; ++r) out[r] = hsum_f32(acc[r]);
}

template <int kN, bool kVnni>
VOCIRA_AVX2 void tile_q6(int64_t n, const BlockQ6_K* wb, const uint8_t* xr, size_t x_stride, float* out) {
  const __m256i low4 = _mm256_set1_epi8(15);
  const __m256i two = _mm256_set1_epi8(3);
  __m256 acc[kN];
#pragma GCC unroll 8
  for (int r = 0; r < kN; ++r) acc[r] = _mm256_setzero_ps();
  for (int64_t b = 0; b < n / kQK_K; ++b) {
    const BlockQ6_K& blk = wb[b];
    prefetch_ahead(blk);
    __m256i q[8], scale[8];
#pragma GCC unroll 2
    for (int half = 0; half < 2; ++half) {
      const uint8_t* ql = blk.ql + 64 * half;
      const __m256i qh = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blk.qh + 32 * half));
      const __m256i l0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ql));
      const __m256i l1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ql + 32));
      q[4 * half] = _mm256_or_si256(_mm256_and_si256(l0, low4), _mm256_slli_epi16(_mm256_and_si256(qh, two), 4));
      q[4 * half + 1] = _mm256_or_si256(_mm256_and_si256(l1, low4),
                                        _mm256_slli_epi16(_mm256_and_si256(_mm256_srli_epi16(qh, 2), two), 4));
      q[4 * half + 2] = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(l0, 4), low4),
                                        _mm256_slli_epi16(_mm256_and_si256(_mm256_srli_epi16(qh, 4), two), 4));
      q[4 * half + 3] = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(l1, 4), low4),
                                        _mm256_slli_epi16(_mm256_and_si256(_mm256_srli_epi16(qh, 6), two), 4));
    }
    // Values 32j..32j+15 take scale 2j, 32j+16..32j+31 scale 2j + 1.
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blk.scales));
    const __m256i first = both_halves(_mm_cvtepi8_epi16(bytes));
    const __m256i second = both_halves(_mm_cvtepi8_epi16(_mm_unpackhi_epi64(bytes, bytes)));
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
      scale[j] = _mm256_shuffle_epi8(first, load_control(kPair[j]));
      scale[4 + j] = _mm256_shuffle_epi8(second, load_control(kPair[j]));
    }
    const __m256i scales16 = _mm256_cvtepi8_epi16(bytes);
    const float d = f16_value(blk.d);
#pragma GCC unroll 8
    for (int r = 0; r < kN; ++r) {
      const BlockQ8_K& xb = reinterpret_cast<const BlockQ8_K*>(xr + size_t(r) * x_stride)[b];
      __m256i sum = _mm256_setzero_si256();
#pragma GCC unroll 8
      for (int j = 0; j < 8; ++j) {
        const __m256i xv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xb.qs + 32 * j));
        sum = madd_add<kVnni>(sum, _mm256_maddubs_epi16(q[j], xv), scale[j]);
      }
      // The quants were taken as 0..63; remove the offset of 32.
      const __m256i offset =
          _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(xb.bsums)), scales16);
      sum = _mm256_sub_epi32(sum, _mm256_slli_epi32(offset, 5));
      acc[r] = _mm256_fmadd_ps(_mm256_set1_ps(xb.d * d), _mm256_cvtepi32_ps(sum), acc[r]);
    }
  }
#pragma GCC unroll 8
  for (int r = 0; r < kN; ++r) out[r] = hsum_f32(acc[r]);
}

template <bool kVnni>
struct Tiles {
  template <typename Block, bool kFifthBit, int kN>
  VOCIRA_AVX2 static void k(int64_t n, const Block* w, const uint8_t* x, size_t x_stride, float* out) {
    tile_k<Block, kFifthBit, kN, kVnni>(n, w, x, x_stride, out);
  }
  template <int kN>
  VOCIRA_AVX2 static void q6(int64_t n, const BlockQ6_K* w, const uint8_t* x, size_t x_stride, float* out) {
    tile_q6<kN, kVnni>(n, w, x, x_stride, out);
  }
};

}  // namespace

KFormatKernels kformats_avx2() { return kformat_entries<Tiles<false>>(); }
KFormatKernels kformats_avx2_vnni() { return kformat_entries<Tiles<true>>(); }

// The activations of a K-format product as 8-bit blocks, the same bytes as
// the portable float_to_q8_k: the scale comes from the first value of the
// largest magnitude, and the rounding is to nearest even. A block holding a
// NaN or an infinity, or too small for a finite scale, goes through the
// portable code, whose integer conversion of the non-finite products the
// vector one does not share.
VOCIRA_AVX2 void float_to_q8_k_avx2(const float* src, void* dst, int64_t n) {
  auto* blocks = static_cast<BlockQ8_K*>(dst);
  const __m256 sign = _mm256_set1_ps(-0.0f);
  const __m256i limit = _mm256_set1_epi32(127);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  for (int64_t b = 0; b < n / kQK_K; ++b) {
    const float* x = src + b * kQK_K;
    BlockQ8_K& out = blocks[b];
    __m256 largest = _mm256_setzero_ps();
    __m256 unordered = _mm256_setzero_ps();
    for (int j = 0; j < kQK_K; j += 8) {
      const __m256 v = _mm256_loadu_ps(x + j);
      largest = _mm256_max_ps(_mm256_andnot_ps(sign, v), largest);
      unordered = _mm256_or_ps(unordered, _mm256_cmp_ps(v, v, _CMP_UNORD_Q));
    }
    __m128 m = _mm_max_ps(_mm256_castps256_ps128(largest), _mm256_extractf128_ps(largest, 1));
    m = _mm_max_ps(m, _mm_movehl_ps(m, m));
    m = _mm_max_ss(m, _mm_movehdup_ps(m));
    const float amax = _mm_cvtss_f32(m);
    if (_mm256_movemask_ps(unordered) != 0 || std::isinf(amax)) {
      float_to_q8_k(x, &out, kQK_K);
      continue;
    }
    if (amax == 0) {
      std::memset(&out, 0, sizeof out);
      continue;
    }
    int first = 0;
    while (std::fabs(x[first]) != amax) ++first;
    const float iscale = -127.f / x[first];
    if (std::isinf(iscale)) {  // the largest value is below about 4e-37
      float_to_q8_k(x, &out, kQK_K);
      continue;
    }
    const __m256 vscale = _mm256_set1_ps(iscale);
    for (int j = 0; j < kQK_K; j += 32) {
      __m256i q[4];
      for (int k = 0; k < 4; ++k) {
        const __m256 scaled = _mm256_mul_ps(vscale, _mm256_loadu_ps(x + j + 8 * k));
        const __m256 rounded = _mm256_round_ps(scaled, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        q[k] = _mm256_min_epi32(_mm256_cvtps_epi32(rounded), limit);
      }
      const __m256i bytes = _mm256_packs_epi16(_mm256_packs_epi32(q[0], q[1]), _mm256_packs_epi32(q[2], q[3]));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.qs + j), _mm256_permutevar8x32_epi32(bytes, order));
    }
    for (int s = 0; s < kQK_K / 16; ++s) {
      const __m256i wide = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(out.qs + 16 * s)));
      out.bsums[s] = int16_t(hsum_i32(_mm256_madd_epi16(wide, _mm256_set1_epi16(1))));
    }
    out.d = 1 / iscale;
  }
}

VOCIRA_AVX2 float dot_bf16_avx2(int64_t n, const void* w, const void* x) {
  const auto* a = static_cast<const uint16_t*>(w);
  const auto* b = static_cast<const uint16_t*>(x);
  __m256 acc = _mm256_setzero_ps();
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i wa =
        _mm256_slli_epi32(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i))), 16);
    const __m256i xb =
        _mm256_slli_epi32(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i))), 16);
    acc = _mm256_fmadd_ps(_mm256_castsi256_ps(wa), _mm256_castsi256_ps(xb), acc);
  }
  float sum = hsum_f32(acc);
  for (; i < n; ++i) sum += bf16_to_f32(a[i]) * bf16_to_f32(b[i]);
  return sum;
}

}  // namespace vocira_infer::kquants

#endif
