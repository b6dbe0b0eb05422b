/*
 * Provides the row operations of the network: layer norm, GELU, bias addition and softmax. They
 * keep no state between calls except the GELU table, which is built on the first use and then only
 * read.
 */
#include "ops.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "vocira/infer/f16.hpp"

namespace vocira_whisper::ops {
namespace {

const std::vector<uint16_t>& gelu_table() {
  static const std::vector<uint16_t> table = [] {
    // One entry for each of the 65536 possible f16 bit patterns, so the bits of x serve directly
    // as the index.
    std::vector<uint16_t> t(1 << 16);
    constexpr float kSqrt2OverPi = 0.79788456080286535587989211986876f;
    for (uint32_t i = 0; i < t.size(); ++i) {
      const float x = vocira_infer::f16_to_f32(uint16_t(i));
      const float y = 0.5f * x * (1.0f + std::tanh(kSqrt2OverPi * x * (1.0f + 0.044715f * x * x)));
      t[i] = vocira_infer::f32_to_f16(y);
    }
    return t;
  }();
  return table;
}

}  // namespace

void layer_norm(const float* x, const float* w, const float* b, float* y, int64_t n) {
  double sum = 0.0;
  for (int64_t i = 0; i < n; ++i) sum += x[i];
  const double mean = sum / double(n);
  double sum2 = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    const float v = float(double(x[i]) - mean);
    // The mean is complete before the first write, and each x[i] is read before y[i] is stored,
    // which is what lets y alias x. w and b are read later and must not overlap y.
    y[i] = v;
    sum2 += double(v * v);
  }
  const float variance = float(sum2 / double(n));
  // The epsilon keeps the scale finite for a constant row: its variance is 0, the centred values
  // are 0, and the result is just b.
  const float scale = 1.0f / std::sqrt(variance + kLayerNormEps);
  for (int64_t i = 0; i < n; ++i) y[i] = y[i] * scale * w[i] + b[i];
}

void gelu(float* x, int64_t n) {
  const std::vector<uint16_t>& table = gelu_table();
  constexpr int64_t kChunk = 256;
  uint16_t halves[kChunk];
  float looked_up[kChunk];
  for (int64_t start = 0; start < n; start += kChunk) {
    const int64_t len = std::min(kChunk, n - start);
    float* v = x + start;
    vocira_infer::f32_to_f16_row(v, halves, len);
    for (int64_t i = 0; i < len; ++i) halves[i] = table[halves[i]];
    vocira_infer::f16_to_f32_row(halves, looked_up, len);
    for (int64_t i = 0; i < len; ++i) {
      // The range tests use the original value, still held in v, not its f16 rounding. A NaN fails
      // both tests and stays as it is.
      if (v[i] <= -10.0f) {
        v[i] = 0.0f;
      } else if (v[i] < 10.0f) {
        v[i] = looked_up[i];
      }
    }
  }
}

void add(float* x, const float* bias, int64_t n) {
  for (int64_t i = 0; i < n; ++i) x[i] += bias[i];
}

void softmax(float* x, int64_t n, float scale) {
  float max = -std::numeric_limits<float>::infinity();
  for (int64_t i = 0; i < n; ++i) {
    x[i] *= scale;
    max = x[i] > max ? x[i] : max;
  }
  double sum = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    // With the maximum subtracted, the largest entry gives exp(0) = 1, so nothing overflows. At
    // least one entry has to be finite, because the sum is used as a divisor below.
    const float e = x[i] == -std::numeric_limits<float>::infinity() ? 0.0f : std::exp(x[i] - max);
    x[i] = e;
    sum += e;
  }
  const float inv = float(1.0 / sum);
  for (int64_t i = 0; i < n; ++i) x[i] *= inv;
}

}  // namespace vocira_whisper::ops
