/*
 * Converts between 32-bit floats and 16-bit half floats, one value at a time or by rows. The
 * scalar pair f16_to_f32 and f32_to_f16 works on the bit patterns with integer arithmetic,
 * rounding to nearest with ties to even. The F16C variants take eight values per step and hand a
 * tail of up to seven to other conversion functions. The row functions at the end go through
 * kernel_set(), which holds the variants chosen for this CPU.
 */
#include "vocira/infer/f16.hpp"

#include <cstring>

#include "dispatch.hpp"
#include "kernels.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vocira_infer {

float f16_to_f32(uint16_t h) {
  const uint32_t sign = uint32_t(h & 0x8000) << 16;
  const uint32_t exp = (h >> 10) & 0x1f;
  uint32_t mant = h & 0x3ff;
  uint32_t bits;
  if (exp == 0x1f) {
    bits = sign | 0x7f800000 | (mant << 13);  // inf / nan
  } else if (exp != 0) {
    // Rebias the exponent from 15 to 127 and widen the mantissa from 10 to 23 bits. 1.0 is 0x3c00:
    // exponent 15 becomes 127, giving 0x3f800000.
    bits = sign | ((exp + 112) << 23) | (mant << 13);
  } else if (mant == 0) {
    bits = sign;
  } else {
    // Subnormal: shift the mantissa up until its leading bit is the implicit one.
    uint32_t e = 113;
    // Ends because mant is nonzero here. For mant = 1, ten shifts reach 0x400 and leave e = 103,
    // which is 2^-24.
    while ((mant & 0x400) == 0) {
      mant <<= 1;
      --e;
    }
    bits = sign | (e << 23) | ((mant & 0x3ff) << 13);
  }
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

uint16_t f32_to_f16(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  const uint16_t sign = uint16_t((bits >> 16) & 0x8000);
  const uint32_t abs = bits & 0x7fffffff;
  if (abs >= 0x7f800000) {  // inf or nan
    // The 0x200 bit keeps a NaN's mantissa nonzero; without it a NaN with only low payload bits
    // would turn into infinity.
    return uint16_t(sign | 0x7c00 | (abs > 0x7f800000 ? 0x200 | ((abs >> 13) & 0x3ff) : 0));
  }
  // 0x477ff000 is 65520, halfway between the largest half, 65504, and 65536; the tie goes up to
  // even.
  if (abs >= 0x477ff000) return uint16_t(sign | 0x7c00);  // rounds to infinity
  if (abs < 0x38800000) {
    // Result is subnormal or zero: scale so that the half's last bit is the
    // float's unit and let the float adder round to nearest even.
    if (abs < 0x33000000) return sign;  // below half the smallest subnormal
    const uint32_t e = abs >> 23;
    const uint32_t mant = (abs & 0x7fffff) | 0x800000;
    // 2^-24 has e = 103, so shift is 23 and the mantissa 0x800000 becomes 1, the smallest
    // subnormal.
    const uint32_t shift = 126 - e;  // 14..24
    uint32_t half = mant >> shift;
    const uint32_t rest = mant & ((1u << shift) - 1);
    const uint32_t halfway = 1u << (shift - 1);
    // 2^-25 gives half = 0 and rest == halfway, and the tie stays at the even 0. Going up from
    // 0x3ff gives 0x400, the smallest normal half.
    if (rest > halfway || (rest == halfway && (half & 1))) ++half;
    return uint16_t(sign | half);
  }
  // Rebias in place: 1.0 gives 0x1fc00 - 0x1c000 = 0x3c00.
  uint32_t half = ((abs >> 13) - (112u << 10));
  const uint32_t rest = abs & 0x1fff;
  if (rest > 0x1000 || (rest == 0x1000 && (half & 1))) ++half;  // may carry into the exponent: correct
  return uint16_t(sign | half);
}

#if defined(__x86_64__)
namespace kernels {

__attribute__((target("avx2,fma,f16c"))) void f16_to_f32_row_f16c(const uint16_t* src, float* dst, int64_t n) {
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    _mm256_storeu_ps(dst + i, _mm256_cvtph_ps(h));
  }
  for (; i < n; ++i) dst[i] = f16_to_f32(src[i]);
}

__attribute__((target("avx2,fma,f16c"))) void f32_to_f16_row_f16c(const float* src, uint16_t* dst, int64_t n) {
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i h = _mm256_cvtps_ph(_mm256_loadu_ps(src + i), _MM_FROUND_TO_NEAREST_INT);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), h);
  }
  for (; i < n; ++i) dst[i] = f32_to_f16(src[i]);
}

__attribute__((target("avx2,fma,f16c"))) void round_to_f16_f16c(float* values, int64_t n) {
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i h = _mm256_cvtps_ph(_mm256_loadu_ps(values + i), _MM_FROUND_TO_NEAREST_INT);
    _mm256_storeu_ps(values + i, _mm256_cvtph_ps(h));
  }
  for (; i < n; ++i) values[i] = f16_to_f32(f32_to_f16(values[i]));
}

// The f16 rows of the type table, which may start at any byte of a file.
__attribute__((target("avx2,fma,f16c"))) void f16_to_float_f16c(const void* src, float* dst, int64_t n) {
  const auto* bytes = static_cast<const uint8_t*>(src);
  int64_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm256_storeu_ps(dst + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 2 * i))));
  // The source can sit at an odd address, so the tail is passed on as bytes and not through a
  // uint16_t pointer.
  f16_to_float(bytes + 2 * i, dst + i, n - i);
}

__attribute__((target("avx2,fma,f16c"))) void float_to_f16_f16c(const float* src, void* dst, int64_t n) {
  auto* bytes = static_cast<uint8_t*>(dst);
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i h = _mm256_cvtps_ph(_mm256_loadu_ps(src + i), _MM_FROUND_TO_NEAREST_INT);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 2 * i), h);
  }
  float_to_f16(src + i, bytes + 2 * i, n - i);
}
}  // namespace kernels
#endif

namespace kernels {

void f16_to_f32_row(const uint16_t* src, float* dst, int64_t n) {
  for (int64_t i = 0; i < n; ++i) dst[i] = f16_to_f32(src[i]);
}

void f32_to_f16_row(const float* src, uint16_t* dst, int64_t n) {
  for (int64_t i = 0; i < n; ++i) dst[i] = f32_to_f16(src[i]);
}

void round_to_f16(float* values, int64_t n) {
  for (int64_t i = 0; i < n; ++i) values[i] = f16_to_f32(f32_to_f16(values[i]));
}

}  // namespace kernels

void f16_to_f32_row(const uint16_t* src, float* dst, int64_t n) { kernel_set().f16_to_f32_row(src, dst, n); }

void f32_to_f16_row(const float* src, uint16_t* dst, int64_t n) { kernel_set().f32_to_f16_row(src, dst, n); }

void round_to_f16(float* values, int64_t n) { kernel_set().round_to_f16(values, n); }

}  // namespace vocira_infer
