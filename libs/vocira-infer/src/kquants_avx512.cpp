// AVX-512 (F and BW) tiles of the K-format products, 64 values per step:
// the same exact integer block sums and the same float steps per row as the
// AVX2 tiles (see kquants_avx2.cpp), so both give the same bits.
#if defined(__x86_64__)

// GCC 12's AVX-512 casts and inserts pass an undefined vector through,
// which its flow analysis reports as uninitialised.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include <algorithm>

#include "kquants_entries.hpp"
#include "kquants_kernels.hpp"
#include "kquants_x86.hpp"
#include "vocira/infer/kquants.hpp"

// The functions below that use these intrinsics carry this attribute, while the rest of the file
// is built for plain x86-64. AVX2, FMA and F16C are listed because the kernels fold to 256-bit
// vectors for their float steps. VNNI is left out, so madd_add writes that instruction by hand.
#define VOCIRA_AVX512 __attribute__((target("avx512f,avx512bw,avx2,fma,f16c")))

namespace vocira_infer::kquants {
namespace {

// The cast leaves the upper 256 bits undefined; the insert overwrites all of them, so the result
// is fully defined.
VOCIRA_AVX512 inline __m512i join(__m256i lo, __m256i hi) {
  return _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1);
}

// The eight lanes of a 512-bit sum folded to 256 bits.
VOCIRA_AVX512 inline __m256i fold(__m512i v) {
  // Lane i becomes lane i plus lane i + 8. After the block loops this equals lane i of the AVX2
  // sum: lane 0 gathers values 32j..32j+3 of every group j of 32.
  return _mm256_add_epi32(_mm512_castsi512_si256(v), _mm512_extracti64x4_epi64(v, 1));
}

// The order of these additions fixes the rounding: ((v0+v4)+(v2+v6)) + ((v1+v5)+(v3+v7)), as in
// the AVX2 version. Another order could change the last bits.
VOCIRA_AVX512 inline float hsum_f32(__m256 v) {
  __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  s = _mm_add_ps(s, _mm_movehl_ps(s, s));
  s = _mm_add_ss(s, _mm_movehdup_ps(s));
  return _mm_cvtss_f32(s);
}

// 16-bit lane indices for permutes: lane i of index(first, per) is first + i / per.
struct LaneIndex {
  // load_index uses an aligned load, which faults on an address that is not a multiple of 64.
  alignas(64) int16_t lane[32];
};
constexpr LaneIndex index(int first, int per) {
  LaneIndex l{};
  for (int i = 0; i < 32; ++i) l.lane[i] = int16_t(first + i / per);
  return l;
}
// Entry c picks scales 2c and 2c + 1, one for each run of 32 values; entry 1 is sixteen lanes of
// 2, then sixteen of 3.
constexpr LaneIndex kSubBlockScale[4] = {index(0, 16), index(2, 16), index(4, 16), index(6, 16)};
// Lanes 0..15 read 8, 8, 9, 9, up to 15, 15. Lanes 16..31 would index past the defined half of the
// source, so only the low 256 bits of the permuted result may be used.
constexpr LaneIndex kMinPairs = index(8, 2);
// One Q6_K scale covers 16 values, which are eight 16-bit lanes after maddubs, so each group of 64
// values needs four scales.
constexpr LaneIndex kQ6Scale[4] = {index(0, 8), index(4, 8), index(8, 8), index(12, 8)};

VOCIRA_AVX512 inline __m512i load_index(const LaneIndex& l) { return _mm512_load_si512(l.lane); }

// sum + madd(a, b), in one vpdpwssd with AVX-512 VNNI (inline assembly for
// the reason given in kquants_avx2.cpp).
template <bool kVnni>
VOCIRA_AVX512 inline __m512i madd_add(__m512i sum, __m512i a, __m512i b) {
  if constexpr (kVnni) {
    // The destination comes last in this operand order, and "+v" marks it as both read and
    // written. This form wraps like the add in the other branch, so the two agree bit for bit.
    __asm__("vpdpwssd %2, %1, %0" : "+v"(sum) : "v"(a), "v"(b));
    return sum;
  } else {
    return _mm512_add_epi32(sum, _mm512_madd_epi16(a, b));
  }
}

// Q4_K and Q5_K: q[c] holds values 64c..64c+63; scale[c] has sub-block
// 2c's scale in its low half and 2c+1's in its high half.
template <typename Block, bool kFifthBit, int kN, bool kVnni>
VOCIRA_AVX512 void tile_k(int64_t n, const Block* wb, const uint8_t* xr, size_t x_stride, float* out) {
  const __m256i low4 = _mm256_set1_epi8(15);
  const __m256i one = _mm256_set1_epi8(1);
  __m256 acc[kN];
#pragma GCC unroll 8
  for (int r = 0; r < kN; ++r) acc[r] = _mm256_setzero_ps();
  // Only whole blocks are processed, so n has to be a multiple of kQK_K; a remainder would not
  // enter the result.
  for (int64_t b = 0; b < n / kQK_K; ++b) {
    const Block& blk = wb[b];
    prefetch_ahead(blk);
    __m512i q[4], scale[4];
    __m256i hbits = _mm256_setzero_si256();
    if constexpr (kFifthBit) hbits = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blk.qh));
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blk.qs + 32 * c));
      __m256i lo = _mm256_and_si256(v, low4);
      // The shift works on 16-bit lanes and drags in bits of the neighbouring byte, which the mask
      // removes. A byte 0xB7 gives lo 7 and hi 11.
      __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), low4);
      if constexpr (kFifthBit) {
        // Bit 2c of each qh byte belongs to the low nibble and bit 2c + 1 to the high one. Moved
        // up to bit 4 it adds 16, so a nibble of 7 becomes 23.
        lo = _mm256_or_si256(lo, _mm256_slli_epi16(_mm256_and_si256(_mm256_srli_epi16(hbits, 2 * c), one), 4));
        hi = _mm256_or_si256(hi, _mm256_slli_epi16(_mm256_and_si256(_mm256_srli_epi16(hbits, 2 * c + 1), one), 4));
      }
      q[c] = join(lo, hi);
    }
    // Lanes 0..7 hold the scales and 8..15 the mins; the lanes above are undefined, and the index
    // tables must keep them out of any value used.
    const __m512i sm16 = _mm512_castsi256_si512(_mm256_cvtepu8_epi16(scales_mins(blk.scales)));
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) scale[c] = _mm512_permutexvar_epi16(load_index(kSubBlockScale[c]), sm16);
    const __m256i min_pairs = _mm512_castsi512_si256(_mm512_permutexvar_epi16(load_index(kMinPairs), sm16));
    const __m256 d = _mm256_set1_ps(_cvtsh_ss(blk.d)), dmin = _mm256_set1_ps(_cvtsh_ss(blk.dmin));
#pragma GCC unroll 8
    for (int r = 0; r < kN; ++r) {
      const BlockQ8_K& xb = reinterpret_cast<const BlockQ8_K*>(xr + size_t(r) * x_stride)[b];
      __m512i sum = _mm512_setzero_si512();
#pragma GCC unroll 4
      for (int c = 0; c < 4; ++c) {
        const __m512i xv = _mm512_loadu_si512(xb.qs + 64 * c);
        // maddubs takes its first operand as unsigned and its second as signed, so the order
        // matters. A pair sum is at most 2 * 31 * 128 = 7936 in magnitude, so it cannot saturate.
        sum = madd_add<kVnni>(sum, _mm512_maddubs_epi16(q[c], xv), scale[c]);
      }
      // Each bsums entry covers 16 values but each min covers 32, so every min is doubled and lane
      // j becomes min j * (bsums[2j] + bsums[2j + 1]).
      const __m256i mins = _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(xb.bsums)), min_pairs);
      // A single lane has no meaning of its own, since its part of the scaled sum spans all
      // sub-blocks while its min term belongs to one. Only the total of the eight lanes is the
      // block's product.
      const __m256 block =
          _mm256_fnmadd_ps(dmin, _mm256_cvtepi32_ps(mins), _mm256_mul_ps(d, _mm256_cvtepi32_ps(fold(sum))));
      acc[r] = _mm256_fmadd_ps(_mm256_set1_ps(xb.d), block, acc[r]);
    }
  }
#pragma GCC unroll 8
  for (int r = 0; r < kN; ++r) out[r] = hsum_f32(acc[r]);
}

// Quants are rebuilt from four low and two high bits as 0..63, because maddubs needs an unsigned
// operand, and the excess is taken off the integer sum through bsums.
template <int kN, bool kVnni>
VOCIRA_AVX512 void tile_q6(int64_t n, const BlockQ6_K* wb, const uint8_t* xr, size_t x_stride, float* out) {
  const __m256i low4 = _mm256_set1_epi8(15);
  // The value 3 masks two bits.
  const __m256i two = _mm256_set1_epi8(3);
  __m256 acc[kN];
#pragma GCC unroll 8
  for (int r = 0; r < kN; ++r) acc[r] = _mm256_setzero_ps();
  for (int64_t b = 0; b < n / kQK_K; ++b) {
    const BlockQ6_K& blk = wb[b];
    prefetch_ahead(blk);
    __m256i q8[8];
#pragma GCC unroll 2
    for (int half = 0; half < 2; ++half) {
      const uint8_t* ql = blk.ql + 64 * half;
      const __m256i qh = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blk.qh + 32 * half));
      const __m256i l0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ql));
      const __m256i l1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ql + 32));
      // Each qh byte serves four values 32 apart, two bits each from the bottom up, so q8 ends in
      // value order: q8[6] holds values 192..223.
      q8[4 * half] = _mm256_or_si256(_mm256_and_si256(l0, low4), _mm256_slli_epi16(_mm256_and_si256(qh, two), 4));
      q8[4 * half + 1] = _mm256_or_si256(_mm256_and_si256(l1, low4),
                                         _mm256_slli_epi16(_mm256_and_si256(_mm256_srli_epi16(qh, 2), two), 4));
      q8[4 * half + 2] = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(l0, 4), low4),
                                         _mm256_slli_epi16(_mm256_and_si256(_mm256_srli_epi16(qh, 4), two), 4));
      q8[4 * half + 3] = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(l1, 4), low4),
                                         _mm256_slli_epi16(_mm256_and_si256(_mm256_srli_epi16(qh, 6), two), 4));
    }
    // These scales are signed, so they are sign-extended, unlike the zero-extended ones in tile_k.
    const __m256i scales16 = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blk.scales)));
    const __m512i s512 = _mm512_castsi256_si512(scales16);
    __m512i q[4], scale[4];
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) {
      q[c] = join(q8[2 * c], q8[2 * c + 1]);
      scale[c] = _mm512_permutexvar_epi16(load_index(kQ6Scale[c]), s512);
    }
    const float d = _cvtsh_ss(blk.d);
#pragma GCC unroll 8
    for (int r = 0; r < kN; ++r) {
      const BlockQ8_K& xb = reinterpret_cast<const BlockQ8_K*>(xr + size_t(r) * x_stride)[b];
      __m512i sum = _mm512_setzero_si512();
#pragma GCC unroll 4
      for (int c = 0; c < 4; ++c) {
        const __m512i xv = _mm512_loadu_si512(xb.qs + 64 * c);
        sum = madd_add<kVnni>(sum, _mm512_maddubs_epi16(q[c], xv), scale[c]);
      }
      // The quants were taken as 0..63; remove the offset of 32.
      const __m256i offset =
          _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(xb.bsums)), scales16);
      // The shift multiplies by 32. With stored quant 37, activation 10 and scale 2, 740 - 32 * 20
      // = 100, which is 5 * 10 * 2. The sum is folded first because offset has only eight lanes.
      const __m256i total = _mm256_sub_epi32(fold(sum), _mm256_slli_epi32(offset, 5));
      acc[r] = _mm256_fmadd_ps(_mm256_set1_ps(xb.d * d), _mm256_cvtepi32_ps(total), acc[r]);
    }
  }
#pragma GCC unroll 8
  for (int r = 0; r < kN; ++r) out[r] = hsum_f32(acc[r]);
}

// Fixes the VNNI choice so that kformat_entries can name the kernels by block type and row count
// alone.
template <bool kVnni>
struct Tiles {
  template <typename Block, bool kFifthBit, int kN>
  VOCIRA_AVX512 static void k(int64_t n, const Block* w, const uint8_t* x, size_t x_stride, float* out) {
    tile_k<Block, kFifthBit, kN, kVnni>(n, w, x, x_stride, out);
  }
  template <int kN>
  VOCIRA_AVX512 static void q6(int64_t n, const BlockQ6_K* w, const uint8_t* x, size_t x_stride, float* out) {
    tile_q6<kN, kVnni>(n, w, x, x_stride, out);
  }
};

}  // namespace

// Only function addresses are collected here; the AVX-512 code runs when an entry is called.
KFormatKernels kformats_avx512() { return kformat_entries<Tiles<false>>(); }
KFormatKernels kformats_avx512_vnni() { return kformat_entries<Tiles<true>>(); }

}  // namespace vocira_infer::kquants

#endif
