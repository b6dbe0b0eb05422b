/*
 * Normalisation, activation, addition and rotary position steps on rows of floats. The row
 * versions cut the work into independent rows for the thread pool, and run on the calling thread
 * when there is a single row or, in some of them, little work. GELU goes through a table built on
 * first use, and softmax goes to the kernel chosen for this CPU.
 */
#include "vocira/infer/ops.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "dispatch.hpp"
#include "vocira/infer/f16.hpp"

namespace vocira_infer::ops {
namespace {

constexpr int kMaxRotHalf = 512;

// Holds the tanh form of GELU for each of the 65536 half-precision bit patterns, so the bits of a
// half index it directly.
const std::vector<uint16_t>& gelu_table() {
  static const std::vector<uint16_t> table = [] {
    std::vector<uint16_t> t(1 << 16);
    constexpr float kSqrt2OverPi = 0.79788456080286535587989211986876f;
    for (uint32_t i = 0; i < t.size(); ++i) {
      const float x = f16_to_f32(uint16_t(i));
      const float y = 0.5f * x * (1.0f + std::tanh(kSqrt2OverPi * x * (1.0f + 0.044715f * x * x)));
      t[i] = f32_to_f16(y);
    }
    return t;
  }();
  return table;
}

}  // namespace

// Centres the row into y, then scales it by the inverse standard deviation and applies w and b.
// Each x[i] is read before y[i] is written, so y may be x itself. For the row 1, 3 the mean is 2
// and the variance 1, giving about -1 and 1 before w and b.
void layer_norm(const float* x, const float* w, const float* b, float* y, int64_t n, float eps) {
  double sum = 0.0;
  for (int64_t i = 0; i < n; ++i) sum += x[i];
  const double mean = sum / double(n);
  double sum2 = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    const float v = float(double(x[i]) - mean);
    y[i] = v;
    sum2 += double(v * v);
  }
  const float variance = float(sum2 / double(n));
  // eps keeps the divisor above zero when all the values in the row are equal.
  const float scale = 1.0f / std::sqrt(variance + eps);
  for (int64_t i = 0; i < n; ++i) y[i] = y[i] * scale * w[i] + b[i];
}

void layer_norm_rows(Compute& c, const float* x, const float* w, const float* b, float* y, int64_t rows, int64_t n,
                     float eps) {
  auto run = [&](int64_t begin, int64_t end) {
    for (int64_t r = begin; r < end; ++r) layer_norm(x + r * n, w, b, y + r * n, n, eps);
  };
  if (rows == 1)
    run(0, 1);
  else
    c.pool().parallel_for(rows, c.n_threads(), run);
}

// Works in place and subtracts no mean. For 3, 4 the mean square is 12.5, so the scale is about
// 0.283 and the row becomes about 0.85, 1.13. A null weight means no further scaling.
void rms_norm(float* x, int64_t n, float eps, const float* weight) {
  double sum = 0;
  for (int64_t i = 0; i < n; ++i) sum += double(x[i]) * x[i];
  const float scale = 1.0f / std::sqrt(float(sum / double(n)) + eps);
  if (weight) {
    for (int64_t i = 0; i < n; ++i) x[i] = x[i] * scale * weight[i];
  } else {
    for (int64_t i = 0; i < n; ++i) x[i] = x[i] * scale;
  }
}

void rms_norm_rows(Compute& c, float* x, int64_t rows, int64_t n, float eps, const float* weight) {
  auto run = [&](int64_t begin, int64_t end) {
    for (int64_t r = begin; r < end; ++r) rms_norm(x + r * n, n, eps, weight);
  };
  // A single token's rows are too little work to share.
  if (rows * n <= 16384)
    run(0, rows);
  else
    c.pool().parallel_for(rows, c.n_threads(), run);
}

void gelu(float* x, int64_t n) {
  const std::vector<uint16_t>& table = gelu_table();
  constexpr int64_t kChunk = 256;
  uint16_t halves[kChunk];
  float looked_up[kChunk];
  for (int64_t start = 0; start < n; start += kChunk) {
    const int64_t len = std::min(kChunk, n - start);
    float* v = x + start;
    f32_to_f16_row(v, halves, len);
    for (int64_t i = 0; i < len; ++i) halves[i] = table[halves[i]];
    f16_to_f32_row(halves, looked_up, len);
    for (int64_t i = 0; i < len; ++i) {
      // The original v[i] decides, not its rounded half: low values become 0, and values from 10
      // up keep full precision. A NaN fails both tests and stays as it is.
      if (v[i] <= -10.0f) {
        v[i] = 0.0f;
      } else if (v[i] < 10.0f) {
        v[i] = looked_up[i];
      }
    }
  }
}

void softmax(float* x, int64_t n, float scale) { kernel_set().softmax(x, n, scale); }

void add(float* x, const float* y, int64_t n) {
  for (int64_t i = 0; i < n; ++i) x[i] += y[i];
}

void add_rows(Compute& c, float* x, const float* y, int64_t rows, int64_t n) {
  auto run = [&](int64_t begin, int64_t end) {
    for (int64_t r = begin; r < end; ++r) add(x + r * n, y, n);
  };
  if (rows * n <= 16384)
    run(0, rows);
  else
    c.pool().parallel_for(rows, c.n_threads(), run);
}

// Rotates v[i] with v[i + half] in each head, where row t stands at position pos0 + t. Values of a
// head from 2 * half on are left alone.
void rope_rows(Compute& c, const Rope& rope, float* x, int64_t rows, int heads, int head_dim, uint32_t pos0) {
  const int half = std::min(rope.n_rot / 2, kMaxRotHalf);
  // With n_rot = 4 and base 10000 the factor is 0.01, so position 3 uses angles 3 and 0.03 before
  // any divisors.
  const float theta_scale = std::pow(rope.base, -2.0f / float(rope.n_rot));
  auto run = [&](int64_t begin, int64_t end) {
    float cs[2 * kMaxRotHalf];
    for (int64_t t = begin; t < end; ++t) {
      // One angle table per position, shared by the heads.
      float theta = float(pos0 + uint32_t(t));
      for (int i = 0; i < half; ++i) {
        const float angle = rope.divisors ? theta / rope.divisors[i] : theta;
        cs[2 * i] = std::cos(angle);
        cs[2 * i + 1] = std::sin(angle);
        theta *= theta_scale;
      }
      for (int h = 0; h < heads; ++h) {
        float* v = x + (t * heads + h) * head_dim;
        for (int i = 0; i < half; ++i) {
          const float co = cs[2 * i], si = cs[2 * i + 1];
          const float a = v[i], b = v[i + half];
          v[i] = a * co - b * si;
          v[i + half] = a * si + b * co;
        }
      }
    }
  };
  if (rows == 1)
    run(0, 1);
  else
    c.pool().parallel_for(rows, c.n_threads(), run);
}

}  // namespace vocira_infer::ops
