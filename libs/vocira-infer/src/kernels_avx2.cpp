// AVX2/FMA/F16C kernels. Each function carries its own target attribute so
// the rest of the library builds for the baseline CPU; callers check
// cpu_isa() first (only type_table.cpp picks kernels).
#if defined(__x86_64__)

#include <immintrin.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "blocks.hpp"
#include "kernels.hpp"
#include "vocira/infer/f16.hpp"

// GCC and Clang inline an intrinsic only into a function whose target includes the feature it
// needs, so every helper here carries the attribute as well as the kernels. The lambda in
// softmax_avx2 repeats it because its body is a function of its own.
#define VOCIRA_AVX2 __attribute__((target("avx2,fma,f16c")))

namespace vocira_infer::kernels {
namespace {

// Folds eight lanes to four, then two, then one. This order differs from a left-to-right scalar
// sum, so the last bits of a result may differ from those of the portable kernels.
VOCIRA_AVX2 inline float hsum(__m256 v) {
  __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  s = _mm_add_ps(s, _mm_movehl_ps(s, s));
  s = _mm_add_ss(s, _mm_movehdup_ps(s));
  return _mm_cvtss_f32(s);
}

// Reads one whole block of kQK floats. The and-not with -0.0f clears just the sign bit, which
// gives the absolute value without a branch.
VOCIRA_AVX2 inline float hmax_abs(const float* x) {
  const __m256 sign = _mm256_set1_ps(-0.0f);
  __m256 m = _mm256_setzero_ps();
  for (int j = 0; j < kQK; j += 8) m = _mm256_max_ps(m, _mm256_andnot_ps(sign, _mm256_loadu_ps(x + j)));
  __m128 s = _mm_max_ps(_mm256_castps256_ps128(m), _mm256_extractf128_ps(m, 1));
  s = _mm_max_ps(s, _mm_movehl_ps(s, s));
  s = _mm_max_ss(s, _mm_movehdup_ps(s));
  return _mm_cvtss_f32(s);
}

// Quantises 32 floats with scale 127/max, nearest-even; returns the 32 bytes.
VOCIRA_AVX2 inline __m256i quantize32(const float* x, float amax) {
  // A block of zeros has no usable scale; a multiplier of 0 gives zero bytes where 127/0 would
  // give infinity and then NaN. Otherwise amax = 2 gives 63.5, so 2 becomes 127 and 1 becomes
  // 63.5, which rounds to the even 64.
  const __m256 mul = _mm256_set1_ps(amax != 0.0f ? 127.0f / amax : 0.0f);
  __m256i i[4];
  for (int k = 0; k < 4; ++k) {
    // Rounding explicitly first means the conversion to integers below has no fraction left to
    // round, so the thread's current rounding mode does not matter.
    const __m256 v =
        _mm256_round_ps(_mm256_mul_ps(_mm256_loadu_ps(x + 8 * k), mul), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    i[k] = _mm256_cvtps_epi32(v);
  }
  // Pack 32-bit -> 8-bit; packs work per 128-bit lane, so restore the order after.
  const __m256i a = _mm256_packs_epi32(i[0], i[1]);
  const __m256i b = _mm256_packs_epi32(i[2], i[3]);
  const __m256i bytes = _mm256_packs_epi16(a, b);
  // After the packs the 4-byte groups lie as i0 low, i1 low, i2 low, i3 low, then the four high
  // halves. Taking groups 0, 4, 1, 5 and so on puts each low half next to its high half, so byte j
  // belongs to x[j] again.
  return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// e^x for x <= 0, as in the cephes single-precision exp: x = n ln 2 + r with
// |r| <= ln 2 / 2, a polynomial for e^r, then 2^n into the exponent. Below
// -87 (e^x under the smallest normal float) and for -inf it gives 0.
VOCIRA_AVX2 inline __m256 exp_nonpositive(__m256 x) {
  // Taken before the clamp, which would hide the lanes that were too small.
  const __m256 tiny = _mm256_cmp_ps(x, _mm256_set1_ps(-87.0f), _CMP_LT_OQ);
  // At -87, n is -126, so the exponent field built below is at least 1 and stays that of a normal
  // float.
  x = _mm256_max_ps(x, _mm256_set1_ps(-87.0f));
  const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)),
                                   _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  // ln 2 is subtracted in two parts, 0.693359375 and -2.12194440e-4. The first has few significant
  // bits, so n times it is exact and r keeps its low bits. For x = -1, n is -1 and r is about
  // -0.3069.
  __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
  r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
  __m256 p = _mm256_set1_ps(1.9875691500e-4f);
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.3981999507e-3f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(8.3334519073e-3f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.1665795894e-2f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.6666665459e-1f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(5.0000001201e-1f));
  // The last step forms 1 + r + r*r*p, with p holding the terms from 1/2 upwards. For r = -0.3069
  // this is about 0.7358.
  p = _mm256_fmadd_ps(p, _mm256_mul_ps(r, r), _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
  // Adding the bias 127 and shifting by 23 builds the float 2^n from its bits: n = -1 gives 126 in
  // the exponent field, which is 0.5. Then 0.7358 * 0.5 is 0.3679, which is e^-1.
  const __m256i pow2 = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
  return _mm256_andnot_ps(tiny, _mm256_mul_ps(p, _mm256_castsi256_ps(pow2)));
}

// Lanes of a partial row: the first `count` of eight.
VOCIRA_AVX2 inline __m256i first_lanes(int64_t count) {
  // A count of 3 sets lanes 0, 1 and 2 to all ones and the others to zero; a count of 0 gives an
  // empty mask. Masked loads, masked stores and blendv look at the top bit of each lane, so the
  // result serves all three.
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(int(count)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// Products of signed bytes summed in pairs of four into eight floats.
VOCIRA_AVX2 inline __m256 dot_i8(__m256i a, __m256i b) {
  // maddubs wants its first operand unsigned, so the sign of a moves over to b: -3 * 5 is computed
  // as 3 * -5. A byte of -128 in b cannot be negated, so b must stay within -127..127.
  const __m256i abs_a = _mm256_sign_epi8(a, a);
  const __m256i b_signed = _mm256_sign_epi8(b, a);
  // Two products of at most 127 * 127 add up to 32258, which fits in 16 bits, so the saturating
  // addition does not clip.
  const __m256i pairs = _mm256_maddubs_epi16(abs_a, b_signed);
  // Multiplying by ones adds neighbouring 16-bit sums into 32 bits. Each total is far below 2^24,
  // so the conversion to float is exact.
  return _mm256_cvtepi32_ps(_mm256_madd_epi16(pairs, _mm256_set1_epi16(1)));
}

// Products of unsigned bytes (0..31) with signed bytes.
VOCIRA_AVX2 inline __m256 dot_u8_i8(__m256i a, __m256i b) {
  // With a at most 31 and b within -127..127, a pair reaches at most 2 * 31 * 127 = 7874, so
  // nothing saturates and no sign has to be moved.
  const __m256i pairs = _mm256_maddubs_epi16(a, b);
  return _mm256_cvtepi32_ps(_mm256_madd_epi16(pairs, _mm256_set1_epi16(1)));
}

// 16 bytes of nibbles -> 32 bytes: low nibbles first, then high nibbles.
VOCIRA_AVX2 inline __m256i unpack_nibbles(const uint8_t* qs) {
  const __m128i packed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(qs));
  const __m256i both = _mm256_set_m128i(_mm_srli_epi16(packed, 4), packed);
  // The shift works on 16-bit units and drags bits of the neighbouring byte into the upper nibble;
  // the mask removes them. A first byte of 0xA7 gives 7 at position 0 and 10 at position 16.
  return _mm256_and_si256(both, _mm256_set1_epi8(0x0f));
}

// 32 bits -> 32 bytes, 0x10 where the bit is set.
VOCIRA_AVX2 inline __m256i fifth_bits(const uint8_t* qh) {
  uint32_t bits;
  std::memcpy(&bits, qh, 4);
  // Repeats byte k of the four over output bytes 8k to 8k + 7. The shuffle cannot cross 128-bit
  // lanes, so the word is first copied to every 32-bit position and each lane finds the bytes it
  // needs.
  const __m256i spread = _mm256_shuffle_epi8(
      _mm256_set1_epi32(int(bits)),
      _mm256_setr_epi64x(0x0000000000000000, 0x0101010101010101, 0x0202020202020202, 0x0303030303030303));
  // Byte j of each group of eight tests bit j: 0x01, 0x02, up to 0x80. Bit 9 of the input is thus
  // tested in output byte 9, as bit 1 of byte 1.
  const __m256i select = _mm256_set1_epi64x(int64_t(0x8040201008040201ULL));
  const __m256i set = _mm256_cmpeq_epi8(_mm256_and_si256(spread, select), select);
  // Keeps the value 16 from each matching byte, ready to be ORed onto a 4-bit code.
  return _mm256_and_si256(set, _mm256_set1_epi8(0x10));
}

VOCIRA_AVX2 inline float f16(uint16_t h) { return _cvtsh_ss(h); }

VOCIRA_AVX2 inline __m256 load(const uint16_t* p) {
  return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

VOCIRA_AVX2 inline __m256i load_i8(const int8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

}  // namespace

// Handles whole blocks only: elements past the last multiple of kQK are not converted. The bytes
// are computed with the full-precision scale, while the stored d is that scale rounded to f16.
VOCIRA_AVX2 void float_to_q8_0_avx2(const float* src, void* dst, int64_t n) {
  auto* blocks = static_cast<BlockQ8_0*>(dst);
  for (int64_t b = 0; b < n / kQK; ++b) {
    const float* x = src + b * kQK;
    const float amax = hmax_abs(x);
    blocks[b].d = uint16_t(_cvtss_sh(amax / 127.0f, _MM_FROUND_TO_NEAREST_INT));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(blocks[b].qs), quantize32(x, amax));
  }
}

// As float_to_q8_0_avx2, but each block also stores s, the scaled sum of its bytes. The q4_1 and
// q5_1 dot products need that sum to apply the weight offset without going over the bytes again.
VOCIRA_AVX2 void float_to_q8_1_avx2(const float* src, void* dst, int64_t n) {
  auto* blocks = static_cast<BlockQ8_1*>(dst);
  for (int64_t b = 0; b < n / kQK; ++b) {
    const float* x = src + b * kQK;
    const float amax = hmax_abs(x);
    const float d = amax / 127.0f;
    const __m256i q = quantize32(x, amax);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(blocks[b].qs), q);
    int sum = 0;
    for (int j = 0; j < kQK; ++j) sum += blocks[b].qs[j];
    blocks[b].d = uint16_t(_cvtss_sh(d, _MM_FROUND_TO_NEAREST_INT));
    // Uses d before it is rounded to f16, so s is rounded once and not twice. With d = 0.5 and a
    // byte sum of 100, s is 50.
    blocks[b].s = uint16_t(_cvtss_sh(d * float(sum), _MM_FROUND_TO_NEAREST_INT));
  }
}

VOCIRA_AVX2 float dot_f32_avx2(int64_t n, const void* w, const void* x) {
  const auto* a = static_cast<const float*>(w);
  const auto* b = static_cast<const float*>(x);
  // Each fused multiply-add takes several cycles before its result can be used again. Four
  // independent sums let further ones start meanwhile, where a single sum would make each wait for
  // the last.
  __m256 acc[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
  int64_t i = 0;
  for (; i + 32 <= n; i += 32) {
    for (int k = 0; k < 4; ++k) {
      acc[k] = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8 * k), _mm256_loadu_ps(b + i + 8 * k), acc[k]);
    }
  }
  // What is left goes in groups of eight and then singly: n = 45 takes one pass of 32, one of 8
  // and five scalar steps.
  for (; i + 8 <= n; i += 8) acc[0] = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), acc[0]);
  float sum = hsum(_mm256_add_ps(_mm256_add_ps(acc[0], acc[1]), _mm256_add_ps(acc[2], acc[3])));
  for (; i < n; ++i) {
    float v;
    // The weight row may be unaligned, so a single element is copied out and not read through the
    // float pointer.
    std::memcpy(&v, a + i, 4);
    sum += v * b[i];
  }
  return sum;
}

VOCIRA_AVX2 float dot_f16_avx2(int64_t n, const void* w, const void* x) {
  const auto* a = static_cast<const uint16_t*>(w);
  const auto* b = static_cast<const uint16_t*>(x);
  __m256 acc[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
  int64_t i = 0;
  for (; i + 32 <= n; i += 32) {
    // Both rows are f16 and are widened on each call; dots_f16_avx2 avoids repeating that for a
    // row shared by many products.
    for (int k = 0; k < 4; ++k) acc[k] = _mm256_fmadd_ps(load(a + i + 8 * k), load(b + i + 8 * k), acc[k]);
  }
  for (; i + 8 <= n; i += 8) acc[0] = _mm256_fmadd_ps(load(a + i), load(b + i), acc[0]);
  float sum = hsum(_mm256_add_ps(_mm256_add_ps(acc[0], acc[1]), _mm256_add_ps(acc[2], acc[3])));
  for (; i < n; ++i) {
    uint16_t h;
    std::memcpy(&h, a + i, 2);
    sum += f16(h) * f16(b[i]);
  }
  return sum;
}

// The steps of dot_f16_avx2, row after row, with the shared row already in floats.
VOCIRA_AVX2 void dots_f16_avx2(int64_t n, const uint16_t* rows, int64_t stride, int64_t count, const float* x,
                               float* out) {
  for (int64_t j = 0; j < count; ++j) {
    // Here stride counts f16 elements, unlike the byte stride of dot4_f16_f32_avx2.
    const uint16_t* a = rows + j * stride;
    // Float addition depends on order, so the split into 32, 8 and 1 and the way the sums are
    // joined have to match dot_f16_avx2 if both are to give the same result for a row.
    __m256 acc[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
    int64_t i = 0;
    for (; i + 32 <= n; i += 32) {
      for (int k = 0; k < 4; ++k) acc[k] = _mm256_fmadd_ps(load(a + i + 8 * k), _mm256_loadu_ps(x + i + 8 * k), acc[k]);
    }
    for (; i + 8 <= n; i += 8) acc[0] = _mm256_fmadd_ps(load(a + i), _mm256_loadu_ps(x + i), acc[0]);
    float sum = hsum(_mm256_add_ps(_mm256_add_ps(acc[0], acc[1]), _mm256_add_ps(acc[2], acc[3])));
    for (; i < n; ++i) sum += f16(a[i]) * x[i];
    out[j] = sum;
  }
}

VOCIRA_AVX2 float dot_q8_0_q8_0_avx2(int64_t n, const void* w, const void* x) {
  const auto* wb = static_cast<const uint8_t*>(w);
  const auto* xb = static_cast<const BlockQ8_0*>(x);
  __m256 acc = _mm256_setzero_ps();
  for (int64_t b = 0; b < n / kQK; ++b) {
    const uint8_t* block = wb + size_t(b) * sizeof(BlockQ8_0);
    uint16_t d;
    std::memcpy(&d, block, 2);
    // The f16 scale fills the first two bytes of the block and the signed bytes follow. Weights
    // are addressed by byte offsets because their rows need not be aligned.
    const __m256i qw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 2));
    // A value is its byte times the block scale, so both scales can be taken out of the integer
    // sum and applied once per block.
    const __m256 scale = _mm256_set1_ps(f16(d) * f16(xb[b].d));
    acc = _mm256_fmadd_ps(scale, dot_i8(qw, load_i8(xb[b].qs)), acc);
  }
  return hsum(acc);
}

VOCIRA_AVX2 float dot_q4_0_q8_0_avx2(int64_t n, const void* w, const void* x) {
  const auto* wb = static_cast<const uint8_t*>(w);
  const auto* xb = static_cast<const BlockQ8_0*>(x);
  __m256 acc = _mm256_setzero_ps();
  for (int64_t b = 0; b < n / kQK; ++b) {
    const uint8_t* block = wb + size_t(b) * sizeof(BlockQ4_0);
    uint16_t d;
    std::memcpy(&d, block, 2);
    // Codes 0..15 stand for -8..7. Subtracting 8 makes them signed, which is why this goes through
    // dot_i8 and not dot_u8_i8.
    const __m256i qw = _mm256_sub_epi8(unpack_nibbles(block + 2), _mm256_set1_epi8(8));
    const __m256 scale = _mm256_set1_ps(f16(d) * f16(xb[b].d));
    acc = _mm256_fmadd_ps(scale, dot_i8(qw, load_i8(xb[b].qs)), acc);
  }
  return hsum(acc);
}

VOCIRA_AVX2 float dot_q5_0_q8_0_avx2(int64_t n, const void* w, const void* x) {
  const auto* wb = static_cast<const uint8_t*>(w);
  const auto* xb = static_cast<const BlockQ8_0*>(x);
  __m256 acc = _mm256_setzero_ps();
  for (int64_t b = 0; b < n / kQK; ++b) {
    const uint8_t* block = wb + size_t(b) * sizeof(BlockQ5_0);
    uint16_t d;
    std::memcpy(&d, block, 2);
    // The block holds the scale at byte 0, the 32 fifth bits at byte 2 and the nibbles from byte
    // 6.
    const __m256i q5 = _mm256_or_si256(unpack_nibbles(block + 6), fifth_bits(block + 2));
    // Nibble 5 with its fifth bit set is 21 and stands for 5; with the bit clear it stands for
    // -11.
    const __m256i qw = _mm256_sub_epi8(q5, _mm256_set1_epi8(16));
    const __m256 scale = _mm256_set1_ps(f16(d) * f16(xb[b].d));
    acc = _mm256_fmadd_ps(scale, dot_i8(qw, load_i8(xb[b].qs)), acc);
  }
  return hsum(acc);
}

VOCIRA_AVX2 float dot_q4_1_q8_1_avx2(int64_t n, const void* w, const void* x) {
  const auto* wb = static_cast<const uint8_t*>(w);
  const auto* xb = static_cast<const BlockQ8_1*>(x);
  __m256 acc = _mm256_setzero_ps();
  float offsets = 0.0f;
  for (int64_t b = 0; b < n / kQK; ++b) {
    const uint8_t* block = wb + size_t(b) * sizeof(BlockQ4_1);
    uint16_t d, m;
    std::memcpy(&d, block, 2);
    std::memcpy(&m, block + 2, 2);
    const __m256 scale = _mm256_set1_ps(f16(d) * f16(xb[b].d));
    acc = _mm256_fmadd_ps(scale, dot_u8_i8(unpack_nibbles(block + 4), load_i8(xb[b].qs)), acc);
    // A weight is d * q + m, so its product with the activations splits into d times the byte
    // products and m times the scaled byte sum, which the activation block already has in s. The
    // codes can therefore stay unsigned.
    offsets += f16(m) * f16(xb[b].s);
  }
  return hsum(acc) + offsets;
}

VOCIRA_AVX2 float dot_q5_1_q8_1_avx2(int64_t n, const void* w, const void* x) {
  const auto* wb = static_cast<const uint8_t*>(w);
  const auto* xb = static_cast<const BlockQ8_1*>(x);
  __m256 acc = _mm256_setzero_ps();
  float offsets = 0.0f;
  for (int64_t b = 0; b < n / kQK; ++b) {
    const uint8_t* block = wb + size_t(b) * sizeof(BlockQ5_1);
    uint16_t d, m;
    std::memcpy(&d, block, 2);
    std::memcpy(&m, block + 2, 2);
    // With both a scale and an offset in front, the fifth bits start at byte 4 and the nibbles at
    // byte 8. Codes stay 0..31 because m carries the shift.
    const __m256i q5 = _mm256_or_si256(unpack_nibbles(block + 8), fifth_bits(block + 4));
    const __m256 scale = _mm256_set1_ps(f16(d) * f16(xb[b].d));
    acc = _mm256_fmadd_ps(scale, dot_u8_i8(q5, load_i8(xb[b].qs)), acc);
    offsets += f16(m) * f16(xb[b].s);
  }
  return hsum(acc) + offsets;
}

VOCIRA_AVX2 void dot4_f16_f32_avx2(int64_t n, const uint8_t* w, size_t stride, const float* x, float* out) {
  // The stride is in bytes, so it is added before the cast to f16 pointers.
  const auto* r0 = reinterpret_cast<const uint16_t*>(w);
  const auto* r1 = reinterpret_cast<const uint16_t*>(w + stride);
  const auto* r2 = reinterpret_cast<const uint16_t*>(w + 2 * stride);
  const auto* r3 = reinterpret_cast<const uint16_t*>(w + 3 * stride);
  // Two sums per row, eight in all, leave room in the sixteen vector registers for the two pieces
  // of x and the converted weights.
  __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
  __m256 b0 = _mm256_setzero_ps(), b1 = _mm256_setzero_ps(), b2 = _mm256_setzero_ps(), b3 = _mm256_setzero_ps();
  // The next four rows, a cache line of each per line read here: a product
  // with one activation row streams the matrix once, and the hardware
  // prefetcher alone leaves one thread short of the memory bandwidth.
  const char* ahead = reinterpret_cast<const char*>(w + 4 * stride);
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    // 32 f16 values take 64 bytes, one cache line, so every second pass prefetches.
    if (i % 32 == 0) {
      // For the last four rows these addresses lie past the matrix; a prefetch is only a hint and
      // raises no fault there.
      for (int r = 0; r < 4; ++r) _mm_prefetch(ahead + size_t(r) * stride + 2 * i, _MM_HINT_T0);
    }
    const __m256 x0 = _mm256_loadu_ps(x + i), x1 = _mm256_loadu_ps(x + i + 8);
    a0 = _mm256_fmadd_ps(load(r0 + i), x0, a0);
    a1 = _mm256_fmadd_ps(load(r1 + i), x0, a1);
    a2 = _mm256_fmadd_ps(load(r2 + i), x0, a2);
    a3 = _mm256_fmadd_ps(load(r3 + i), x0, a3);
    b0 = _mm256_fmadd_ps(load(r0 + i + 8), x1, b0);
    b1 = _mm256_fmadd_ps(load(r1 + i + 8), x1, b1);
    b2 = _mm256_fmadd_ps(load(r2 + i + 8), x1, b2);
    b3 = _mm256_fmadd_ps(load(r3 + i + 8), x1, b3);
  }
  float sums[4] = {hsum(_mm256_add_ps(a0, b0)), hsum(_mm256_add_ps(a1, b1)), hsum(_mm256_add_ps(a2, b2)),
                   hsum(_mm256_add_ps(a3, b3))};
  const uint16_t* rows[4] = {r0, r1, r2, r3};
  // Up to 15 elements remain, since the vector loop takes 16 at a time.
  for (; i < n; ++i) {
    for (int r = 0; r < 4; ++r) {
      uint16_t h;
      std::memcpy(&h, rows[r] + i, 2);
      sums[r] += f16(h) * x[i];
    }
  }
  for (int r = 0; r < 4; ++r) out[r] = sums[r];
}

// Four named accumulators: an array of them would live on the stack.
VOCIRA_AVX2 float dot_f32_f32_avx2(int64_t n, const float* a, const float* b) {
  __m256 s0 = _mm256_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
  int64_t i = 0;
  for (; i + 32 <= n; i += 32) {
    s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
    s1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), s1);
    s2 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 16), _mm256_loadu_ps(b + i + 16), s2);
    s3 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 24), _mm256_loadu_ps(b + i + 24), s3);
  }
  for (; i + 8 <= n; i += 8) s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
  float sum = hsum(_mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3)));
  for (; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

// Updates y in place. The vector part rounds once per element, as the multiply and add are fused.
// With n = 10, eight elements go through it and two through the scalar loop.
VOCIRA_AVX2 void axpy_f32_avx2(int64_t n, float a, const float* x, float* y) {
  const __m256 va = _mm256_set1_ps(a);
  int64_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm256_storeu_ps(y + i, _mm256_fmadd_ps(va, _mm256_loadu_ps(x + i), _mm256_loadu_ps(y + i)));
  for (; i < n; ++i) y[i] += a * x[i];
}

// The portable softmax with the exponentials eight at a time (within a few
// units in the last place of std::exp) and the sum in double lanes.
VOCIRA_AVX2 void softmax_avx2(float* x, int64_t n, float scale) {
  const __m256 vscale = _mm256_set1_ps(scale);
  const __m256 minus_inf = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
  // Rounds n down to a multiple of eight: n = 13 gives 8, and the other 5 go through the masked
  // tail.
  const int64_t whole = n & ~int64_t(7);
  const __m256i tail = first_lanes(n - whole);
  __m256 vmax = minus_inf;
  for (int64_t i = 0; i < whole; i += 8) {
    const __m256 v = _mm256_mul_ps(_mm256_loadu_ps(x + i), vscale);
    // The scaled scores are written back because the second pass reads them from x.
    _mm256_storeu_ps(x + i, v);
    // The operand order matters: maxps returns its second operand when either is NaN, so a NaN
    // score leaves the maximum as it was, like the comparison in the portable version.
    vmax = _mm256_max_ps(v, vmax);
  }
  if (whole < n) {
    // A masked load fills unused lanes with 0, which would beat a row of negative scores such as
    // -5 and -7. Minus infinity there cannot win.
    const __m256 v = _mm256_blendv_ps(minus_inf, _mm256_mul_ps(_mm256_maskload_ps(x + whole, tail), vscale),
                                      _mm256_castsi256_ps(tail));
    // The masked store leaves memory past x[n - 1] untouched.
    _mm256_maskstore_ps(x + whole, tail, v);
    vmax = _mm256_max_ps(v, vmax);
  }
  __m128 m = _mm_max_ps(_mm256_castps256_ps128(vmax), _mm256_extractf128_ps(vmax, 1));
  m = _mm_max_ps(m, _mm_movehl_ps(m, m));
  m = _mm_max_ss(m, _mm_movehdup_ps(m));
  // Subtracting the maximum keeps every exponent at or below 0, as exp_nonpositive requires, and
  // makes the largest term e^0 = 1, so a large score cannot overflow.
  const __m256 max = _mm256_broadcastss_ps(m);
  __m256d sum_lo = _mm256_setzero_pd(), sum_hi = _mm256_setzero_pd();
  // Also adds the exponentials to the running sums, so it has to run exactly once for each group
  // of lanes.
  const auto exp_lanes = [&](__m256 v) VOCIRA_AVX2 {
    const __m256 e = exp_nonpositive(_mm256_sub_ps(v, max));
    sum_lo = _mm256_add_pd(sum_lo, _mm256_cvtps_pd(_mm256_castps256_ps128(e)));
    sum_hi = _mm256_add_pd(sum_hi, _mm256_cvtps_pd(_mm256_extractf128_ps(e, 1)));
    return e;
  };
  for (int64_t i = 0; i < whole; i += 8) _mm256_storeu_ps(x + i, exp_lanes(_mm256_loadu_ps(x + i)));
  if (whole < n) {
    // The unused lanes become minus infinity again, whose exponential is 0, so they add nothing to
    // the sum.
    const __m256 v = _mm256_blendv_ps(minus_inf, _mm256_maskload_ps(x + whole, tail), _mm256_castsi256_ps(tail));
    _mm256_maskstore_ps(x + whole, tail, exp_lanes(v));
  }
  const __m256d sum4 = _mm256_add_pd(sum_lo, sum_hi);
  __m128d s = _mm_add_pd(_mm256_castpd256_pd128(sum4), _mm256_extractf128_pd(sum4, 1));
  s = _mm_add_sd(s, _mm_unpackhi_pd(s, s));
  // The reciprocal is taken in double and narrowed once, so normalising costs one multiplication
  // per element.
  const __m256 inv = _mm256_set1_ps(float(1.0 / _mm_cvtsd_f64(s)));
  for (int64_t i = 0; i < whole; i += 8) _mm256_storeu_ps(x + i, _mm256_mul_ps(_mm256_loadu_ps(x + i), inv));
  if (whole < n) _mm256_maskstore_ps(x + whole, tail, _mm256_mul_ps(_mm256_maskload_ps(x + whole, tail), inv));
}

}  // namespace vocira_infer::kernels

#endif  // __x86_64__
