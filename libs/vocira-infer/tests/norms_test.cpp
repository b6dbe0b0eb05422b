// The norms and GELU of the ops layer against plain double-precision
// versions written from their formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "vocira/infer/ops.hpp"

namespace vocira_infer {
namespace {

std::vector<float> random_values(size_t n, unsigned seed, float spread = 3.0f, float offset = 0.0f) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> normal(offset, spread);
  std::vector<float> v(n);
  for (float& x : v) x = normal(rng);
  return v;
}

std::vector<double> plain_layer_norm(const float* x, const float* w, const float* b, size_t n, double eps) {
  double mean = 0;
  for (size_t i = 0; i < n; ++i) mean += x[i];
  mean /= double(n);
  double var = 0;
  for (size_t i = 0; i < n; ++i) var += (x[i] - mean) * (x[i] - mean);
  var /= double(n);
  std::vector<double> y(n);
  for (size_t i = 0; i < n; ++i) y[i] = (x[i] - mean) / std::sqrt(var + eps) * w[i] + b[i];
  return y;
}

std::vector<double> plain_rms_norm(const float* x, const float* w, size_t n, double eps) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += double(x[i]) * x[i];
  const double scale = 1.0 / std::sqrt(sum / double(n) + eps);
  std::vector<double> y(n);
  for (size_t i = 0; i < n; ++i) y[i] = x[i] * scale * (w ? w[i] : 1.0);
  return y;
}

double plain_gelu(double x) {
  const double k = std::sqrt(2.0 / M_PI);
  return 0.5 * x * (1.0 + std::tanh(k * (x + 0.044715 * x * x * x)));
}

// Row lengths of one value, odd, and the model widths; a mean far from 0
// (where a float sum would lose digits) and a tiny spread (where eps counts).
TEST(LayerNorm, MatchesThePlainFormula) {
  struct Case {
    size_t n;
    float spread, offset, eps;
  };
  const Case cases[] = {{1, 1.0f, 0.0f, 1e-5f},    {7, 2.0f, 0.0f, 1e-5f},    {384, 3.0f, 0.0f, 1e-5f},
                        {1280, 1.0f, 1e4f, 1e-5f}, {512, 1e-3f, 0.5f, 1e-5f}, {64, 0.5f, 0.0f, 1e-2f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "n " << c.n << " spread " << c.spread << " offset " << c.offset);
    const auto x = random_values(c.n, 1, c.spread, c.offset);
    const auto w = random_values(c.n, 2), b = random_values(c.n, 3);
    const auto want = plain_layer_norm(x.data(), w.data(), b.data(), c.n, c.eps);
    std::vector<float> y(c.n);
    ops::layer_norm(x.data(), w.data(), b.data(), y.data(), int64_t(c.n), c.eps);
    for (size_t i = 0; i < c.n; ++i) {
      EXPECT_NEAR(y[i], want[i], 1e-4 * (std::abs(want[i]) + std::abs(w[i]) + 1.0)) << i;
    }
    // In place gives the same bits.
    std::vector<float> in_place = x;
    ops::layer_norm(in_place.data(), w.data(), b.data(), in_place.data(), int64_t(c.n), c.eps);
    EXPECT_EQ(in_place, y);
  }
}

TEST(RmsNorm, MatchesThePlainFormulaWithAndWithoutWeights) {
  for (size_t n : {size_t(1), size_t(5), size_t(256), size_t(2560)}) {
    for (bool weighted : {true, false}) {
      SCOPED_TRACE(::testing::Message() << "n " << n << (weighted ? " weighted" : " unweighted"));
      const auto x = random_values(n, 4);
      const auto w = random_values(n, 5);
      const float* weight = weighted ? w.data() : nullptr;
      const auto want = plain_rms_norm(x.data(), weight, n, 1e-6);
      std::vector<float> y = x;
      ops::rms_norm(y.data(), int64_t(n), 1e-6f, weight);
      for (size_t i = 0; i < n; ++i) EXPECT_NEAR(y[i], want[i], 1e-5 * (std::abs(want[i]) + 1.0)) << i;
    }
  }
  // All zeros: eps keeps the scale finite.
  std::vector<float> zeros(16, 0.0f);
  ops::rms_norm(zeros.data(), 16, 1e-6f, nullptr);
  for (float v : zeros) EXPECT_EQ(v, 0.0f);
}

// The row forms give every row the bits of the one-row call, on one thread
// and spread over several (rms_norm shares only rows of enough work).
TEST(Norms, RowFormsEqualOneRowAtATime) {
  Compute compute(3);
  for (int64_t rows : {1, 2, 9}) {
    for (int64_t n : {int64_t(64), int64_t(4096)}) {
      SCOPED_TRACE(::testing::Message() << rows << " rows of " << n);
      const auto x = random_values(size_t(rows * n), 6);
      const auto w = random_values(size_t(n), 7), b = random_values(size_t(n), 8);
      std::vector<float> rows_out(x.size()), one_out(x.size());
      ops::layer_norm_rows(compute, x.data(), w.data(), b.data(), rows_out.data(), rows, n, 1e-5f);
      for (int64_t r = 0; r < rows; ++r) {
        ops::layer_norm(x.data() + r * n, w.data(), b.data(), one_out.data() + r * n, n, 1e-5f);
      }
      EXPECT_EQ(rows_out, one_out);

      std::vector<float> rms_rows = x, rms_one = x;
      ops::rms_norm_rows(compute, rms_rows.data(), rows, n, 1e-6f, w.data());
      for (int64_t r = 0; r < rows; ++r) ops::rms_norm(rms_one.data() + r * n, n, 1e-6f, w.data());
      EXPECT_EQ(rms_rows, rms_one);
    }
  }
}

// Inside (-10, 10) the value is looked up by the input's half-precision bits
// and stored as half precision: off from the exact GELU by at most the input's
// rounding (slope below 1.13) and the output's. Outside, 0 and x exactly.
TEST(Gelu, MatchesTheTanhFormulaWithinHalfPrecision) {
  std::vector<float> x = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -3.0f, 9.99f, -9.99f, 10.0f, -10.0f, 12.5f, -12.5f, 1e-6f};
  const auto more = random_values(1000, 9, 4.0f);  // several chunks and a tail
  x.insert(x.end(), more.begin(), more.end());
  std::vector<float> y = x;
  ops::gelu(y.data(), int64_t(y.size()));
  const double half_ulp = std::ldexp(1.0, -11);
  for (size_t i = 0; i < x.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "x " << x[i]);
    if (x[i] <= -10.0f) {
      EXPECT_EQ(y[i], 0.0f);
    } else if (x[i] >= 10.0f) {
      EXPECT_EQ(y[i], x[i]);
    } else {
      const double want = plain_gelu(x[i]);
      const double allowed =
          1.13 * std::abs(x[i]) * half_ulp + (std::abs(want) + 1.13 * std::abs(x[i]) * half_ulp) * half_ulp + 1e-7;
      EXPECT_NEAR(y[i], want, allowed);
    }
  }
  EXPECT_NEAR(y[2], 0.841192, 1e-3);
  EXPECT_NEAR(y[3], -0.158808, 1e-3);
}

}  // namespace
}  // namespace vocira_infer
