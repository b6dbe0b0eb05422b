/*
 * Scalar kernels that turn rows of weights and activations into floats, quantise float rows, and
 * compute dot products, scaled additions and softmax. Quantised rows are walked block by block by
 * two templates, one for decoding and one for dot products, and each format supplies a lambda with
 * the arithmetic of a single block. Dot products sum integer codes first and apply the two block
 * scales afterwards. Weight rows are copied out with memcpy, while the activation side is read
 * through typed pointers and must be aligned. Block kernels handle whole blocks of kQK elements
 * and ignore a remainder.
 */
#include <cmath>
#include <cstring>
#include <limits>

#include "blocks.hpp"
#include "kernels.hpp"
#include "vocira/infer/f16.hpp"

namespace vocira_infer::kernels {
namespace {

// Fifth bit of element j of a q5 block.
int high_bit(const uint8_t qh[4], int j) {
  // Loaded as one little-endian word, element j sits at bit j: j = 9 is bit 1 of byte 1.
  uint32_t bits;
  std::memcpy(&bits, qh, 4);
  return int((bits >> j) & 1u);
}

// The first half of a block lies in the low nibbles and the second half in the high nibbles of the
// same bytes. In a block of 32, elements 3 and 19 share byte 3.
int nibble(const uint8_t* qs, int j) { return j < kQK / 2 ? (qs[j] & 0x0f) : (qs[j - kQK / 2] >> 4); }

// Activation quantisation as the reference's x86 path does it: scale from
// the largest magnitude, values multiplied by 127/max and rounded to nearest
// with ties to even.
float quantize_block_q8(const float* x, int8_t* qs) {
  float amax = 0.0f;
  for (int j = 0; j < kQK; ++j) amax = std::fmax(amax, std::fabs(x[j]));
  // A block of zeros gets multiplier 0, which yields zero bytes and avoids dividing by zero.
  const float id = amax != 0.0f ? 127.0f / amax : 0.0f;
  // nearbyint follows the current rounding mode, which is nearest-even unless the program changes
  // it.
  for (int j = 0; j < kQK; ++j) qs[j] = int8_t(std::nearbyint(x[j] * id));
  // The inverse of the multiplier, by which a byte is turned back into a value. With amax = 63.5
  // the multiplier is 2 and this is 0.5: 10.3 becomes 21 and decodes to 10.5.
  return amax / 127.0f;
}

}  // namespace

void f32_to_float(const void* src, float* dst, int64_t n) { std::memcpy(dst, src, size_t(n) * 4); }

void f16_to_float(const void* src, float* dst, int64_t n) {
  const auto* bytes = static_cast<const uint8_t*>(src);
  for (int64_t i = 0; i < n; ++i) {
    uint16_t h;
    std::memcpy(&h, bytes + 2 * i, 2);
    dst[i] = f16_to_f32(h);
  }
}

// Copies each block into a local before decoding, so src may have any alignment. The decoder must
// fill all kQK floats it is handed.
template <typename Block, typename Decode>
static void blocks_to_float(const void* src, float* dst, int64_t n, Decode decode) {
  const auto* bytes = static_cast<const uint8_t*>(src);
  for (int64_t b = 0; b < n / kQK; ++b) {
    Block block;
    std::memcpy(&block, bytes + size_t(b) * sizeof(Block), sizeof(Block));
    decode(block, dst + b * kQK);
  }
}

void q4_0_to_float(const void* src, float* dst, int64_t n) {
  blocks_to_float<BlockQ4_0>(src, dst, n, [](const BlockQ4_0& b, float* y) {
    const float d = f16_to_f32(b.d);
    // Codes are stored shifted up by 8: with d = 0.5, code 3 decodes to -2.5.
    for (int j = 0; j < kQK; ++j) y[j] = float(nibble(b.qs, j) - 8) * d;
  });
}

void q4_1_to_float(const void* src, float* dst, int64_t n) {
  blocks_to_float<BlockQ4_1>(src, dst, n, [](const BlockQ4_1& b, float* y) {
    const float d = f16_to_f32(b.d), m = f16_to_f32(b.m);
    // No shift here, since the offset m sets where code 0 lies: with d = 0.5 and m = -1, code 3
    // decodes to 0.5.
    for (int j = 0; j < kQK; ++j) y[j] = float(nibble(b.qs, j)) * d + m;
  });
}

void q5_0_to_float(const void* src, float* dst, int64_t n) {
  blocks_to_float<BlockQ5_0>(src, dst, n, [](const BlockQ5_0& b, float* y) {
    const float d = f16_to_f32(b.d);
    // The fifth bit is worth 16, and the combined code 0..31 is shifted down by 16: nibble 5 with
    // the bit set is 21 and decodes to 5 * d.
    for (int j = 0; j < kQK; ++j) y[j] = float((nibble(b.qs, j) | (high_bit(b.qh, j) << 4)) - 16) * d;
  });
}

void q5_1_to_float(const void* src, float* dst, int64_t n) {
  blocks_to_float<BlockQ5_1>(src, dst, n, [](const BlockQ5_1& b, float* y) {
    const float d = f16_to_f32(b.d), m = f16_to_f32(b.m);
    for (int j = 0; j < kQK; ++j) y[j] = float(nibble(b.qs, j) | (high_bit(b.qh, j) << 4)) * d + m;
  });
}

void q8_0_to_float(const void* src, float* dst, int64_t n) {
  blocks_to_float<BlockQ8_0>(src, dst, n, [](const BlockQ8_0& b, float* y) {
    const float d = f16_to_f32(b.d);
    for (int j = 0; j < kQK; ++j) y[j] = float(b.qs[j]) * d;
  });
}

// The stored sum s plays no part in decoding; only the dot products with offset formats use it.
void q8_1_to_float(const void* src, float* dst, int64_t n) {
  blocks_to_float<BlockQ8_1>(src, dst, n, [](const BlockQ8_1& b, float* y) {
    const float d = f16_to_f32(b.d);
    for (int j = 0; j < kQK; ++j) y[j] = float(b.qs[j]) * d;
  });
}

void float_to_f32(const float* src, void* dst, int64_t n) { std::memcpy(dst, src, size_t(n) * 4); }

void float_to_f16(const float* src, void* dst, int64_t n) {
  auto* bytes = static_cast<uint8_t*>(dst);
  for (int64_t i = 0; i < n; ++i) {
    const uint16_t h = f32_to_f16(src[i]);
    std::memcpy(bytes + 2 * i, &h, 2);
  }
}

void float_to_q8_0(const float* src, void* dst, int64_t n) {
  auto* blocks = static_cast<BlockQ8_0*>(dst);
  for (int64_t b = 0; b < n / kQK; ++b) {
    // The bytes are computed from the full-precision scale, and only the stored copy is rounded to
    // f16.
    blocks[b].d = f32_to_f16(quantize_block_q8(src + b * kQK, blocks[b].qs));
  }
}

void float_to_q8_1(const float* src, void* dst, int64_t n) {
  auto* blocks = static_cast<BlockQ8_1*>(dst);
  for (int64_t b = 0; b < n / kQK; ++b) {
    const float d = quantize_block_q8(src + b * kQK, blocks[b].qs);
    int sum = 0;
    for (int j = 0; j < kQK; ++j) sum += blocks[b].qs[j];
    blocks[b].d = f32_to_f16(d);
    // Multiplies by d as it was before rounding to f16, so s is rounded once. The byte sum is at
    // most 32 * 127 = 4064 in size for a block of 32.
    blocks[b].s = f32_to_f16(d * float(sum));
  }
}

float dot_f32(int64_t n, const void* w, const void* x) {
  const auto* a = static_cast<const uint8_t*>(w);
  const auto* b = static_cast<const float*>(x);
  float sum = 0.0f;
  for (int64_t i = 0; i < n; ++i) {
    float v;
    std::memcpy(&v, a + 4 * i, 4);  // weight rows may be unaligned in the file
    sum += v * b[i];
  }
  return sum;
}

// Widens both rows on each call. dots_f16 does the same sum for many rows against one that is
// already in floats.
float dot_f16(int64_t n, const void* w, const void* x) {
  const auto* a = static_cast<const uint8_t*>(w);
  const auto* b = static_cast<const uint16_t*>(x);
  float sum = 0.0f;
  for (int64_t i = 0; i < n; ++i) {
    uint16_t h;
    std::memcpy(&h, a + 2 * i, 2);
    sum += f16_to_f32(h) * f16_to_f32(b[i]);
  }
  return sum;
}

// Weight blocks are read with memcpy: rows in the file need not be aligned.
template <typename WBlock, typename XBlock, typename BlockDot>
static float dot_blocks(int64_t n, const void* w, const void* x, BlockDot block_dot) {
  const auto* wb = static_cast<const uint8_t*>(w);
  const auto* xb = static_cast<const XBlock*>(x);
  float sum = 0.0f;
  for (int64_t b = 0; b < n / kQK; ++b) {
    WBlock block;
    std::memcpy(&block, wb + size_t(b) * sizeof(WBlock), sizeof(WBlock));
    sum += block_dot(block, xb[b]);
  }
  return sum;
}

float dot_q4_0_q8_0(int64_t n, const void* w, const void* x) {
  return dot_blocks<BlockQ4_0, BlockQ8_0>(n, w, x, [](const BlockQ4_0& a, const BlockQ8_0& b) {
    int sumi = 0;
    for (int j = 0; j < kQK; ++j) sumi += (nibble(a.qs, j) - 8) * b.qs[j];
    // Every element of a block shares the two scales, so they are applied once, after an exact
    // integer sum.
    return f16_to_f32(a.d) * f16_to_f32(b.d) * float(sumi);
  });
}

float dot_q4_1_q8_1(int64_t n, const void* w, const void* x) {
  return dot_blocks<BlockQ4_1, BlockQ8_1>(n, w, x, [](const BlockQ4_1& a, const BlockQ8_1& b) {
    int sumi = 0;
    for (int j = 0; j < kQK; ++j) sumi += nibble(a.qs, j) * b.qs[j];
    // The weights are d * q + m. Multiplied out, the m part is m times the scaled sum of the
    // activation bytes, which float_to_q8_1 has stored in s.
    return f16_to_f32(a.d) * f16_to_f32(b.d) * float(sumi) + f16_to_f32(a.m) * f16_to_f32(b.s);
  });
}

float dot_q5_0_q8_0(int64_t n, const void* w, const void* x) {
  return dot_blocks<BlockQ5_0, BlockQ8_0>(n, w, x, [](const BlockQ5_0& a, const BlockQ8_0& b) {
    int sumi = 0;
    // The subtraction comes after the bits are joined, giving weights from -16 to 15.
    for (int j = 0; j < kQK; ++j) sumi += ((nibble(a.qs, j) | (high_bit(a.qh, j) << 4)) - 16) * b.qs[j];
    return f16_to_f32(a.d) * f16_to_f32(b.d) * float(sumi);
  });
}

float dot_q5_1_q8_1(int64_t n, const void* w, const void* x) {
  return dot_blocks<BlockQ5_1, BlockQ8_1>(n, w, x, [](const BlockQ5_1& a, const BlockQ8_1& b) {
    int sumi = 0;
    // Codes stay unsigned, 0..31; the term with m and s below accounts for the offset.
    for (int j = 0; j < kQK; ++j) sumi += (nibble(a.qs, j) | (high_bit(a.qh, j) << 4)) * b.qs[j];
    return f16_to_f32(a.d) * f16_to_f32(b.d) * float(sumi) + f16_to_f32(a.m) * f16_to_f32(b.s);
  });
}

float dot_q8_0_q8_0(int64_t n, const void* w, const void* x) {
  return dot_blocks<BlockQ8_0, BlockQ8_0>(n, w, x, [](const BlockQ8_0& a, const BlockQ8_0& b) {
    int sumi = 0;
    // For a block of 32 the sum is at most 32 * 128 * 128 = 524288 in size, so it fits an int and
    // converts to float exactly.
    for (int j = 0; j < kQK; ++j) sumi += a.qs[j] * b.qs[j];
    return f16_to_f32(a.d) * f16_to_f32(b.d) * float(sumi);
  });
}

}  // namespace vocira_infer::kernels

namespace vocira_infer::kernels {

void dot4_f16_f32(int64_t n, const uint8_t* w, size_t stride, const float* x, float* out) {
  for (int r = 0; r < 4; ++r) {
    // Here stride is a number of bytes and a row may start at any address, hence the memcpy below.
    const uint8_t* row = w + size_t(r) * stride;
    float sum = 0.0f;
    for (int64_t i = 0; i < n; ++i) {
      uint16_t h;
      std::memcpy(&h, row + 2 * i, 2);
      sum += f16_to_f32(h) * x[i];
    }
    out[r] = sum;
  }
}

void dots_f16(int64_t n, const uint16_t* rows, int64_t stride, int64_t count, const float* x, float* out) {
  for (int64_t j = 0; j < count; ++j) {
    // Here stride counts f16 elements, and the rows are read directly, so they must be aligned.
    const uint16_t* a = rows + j * stride;
    float sum = 0.0f;
    for (int64_t i = 0; i < n; ++i) sum += f16_to_f32(a[i]) * x[i];
    out[j] = sum;
  }
}

}  // namespace vocira_infer::kernels

namespace vocira_infer::kernels {

// Adds strictly from first to last, so its rounding can differ from that of the AVX2 version,
// which keeps several partial sums.
float dot_f32_f32(int64_t n, const float* a, const float* b) {
  float sum = 0.0f;
  for (int64_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

void axpy_f32(int64_t n, float a, const float* x, float* y) {
  for (int64_t i = 0; i < n; ++i) y[i] += a * x[i];
}

}  // namespace vocira_infer::kernels

namespace vocira_infer::kernels {

// Works in place in three passes: scale and find the maximum, exponentiate and sum, then
// normalise. With n = 0 nothing is written.
void softmax(float* x, int64_t n, float scale) {
  float max = -std::numeric_limits<float>::infinity();
  for (int64_t i = 0; i < n; ++i) {
    x[i] *= scale;
    // The comparison is false for NaN, so a NaN score does not become the maximum.
    max = x[i] > max ? x[i] : max;
  }
  // Summing in double keeps the small terms of a long row from being lost beside the larger ones.
  double sum = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    // An entry of minus infinity, as used to mask out a position, gets weight 0 without going
    // through exp. For the others, subtracting the maximum keeps the result at or below 1.
    const float e = x[i] == -std::numeric_limits<float>::infinity() ? 0.0f : std::exp(x[i] - max);
    x[i] = e;
    sum += e;
  }
  // Scores 1 and 0 with scale 1 give terms 1 and 0.368, a sum of 1.368, and results of about 0.731
  // and 0.269.
  const float inv = float(1.0 / sum);
  for (int64_t i = 0; i < n; ++i) x[i] *= inv;
}

}  // namespace vocira_infer::kernels
