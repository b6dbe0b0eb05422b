#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "vocira/infer/attention.hpp"
#include "vocira/infer/f16.hpp"
#include "vocira/infer/kquants.hpp"
#include "vocira/infer/matmul.hpp"
#include "vocira/infer/ops.hpp"

namespace vocira_infer {
namespace {

struct AttentionCase {
  int64_t n_q;
  uint32_t pos0;
  int n_head, n_head_kv, head_dim;
  bool causal;
  int64_t window;
};

// The float attention against a plain double-precision one, on query counts
// that leave partial tiles (and tiles small enough for the dot-product
// path), windows narrower than a tile, grouped heads and a cache holding
// more positions than the queries see.
TEST(Attention, MatchesPlainAttention) {
  const AttentionCase cases[] = {
      {1, 0, 2, 1, 16, true, 0},   {1, 40, 4, 2, 32, true, 0},   {3, 7, 2, 2, 8, true, 0},
      {37, 0, 4, 1, 64, true, 0},  {37, 5, 2, 1, 16, true, 12},  {70, 30, 3, 3, 24, true, 5},
      {33, 0, 2, 2, 16, false, 0}, {2, 100, 2, 1, 16, true, 12}, {1, 100, 4, 1, 40, true, 30},
      {1, 0, 3, 1, 24, false, 0},
  };
  Compute compute(3);
  std::mt19937 rng(9);
  std::normal_distribution<float> normal;
  for (const AttentionCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "n_q " << c.n_q << " pos0 " << c.pos0 << " heads " << c.n_head << "/"
                                      << c.n_head_kv << " window " << c.window);
    const int64_t n_kv = c.causal ? int64_t(c.pos0) + c.n_q : 50;
    const int64_t q_width = int64_t(c.n_head) * c.head_dim, kv_width = int64_t(c.n_head_kv) * c.head_dim;
    std::vector<float> q(size_t(c.n_q * q_width)), k(size_t((n_kv + 3) * kv_width)), v(k.size());
    for (auto* m : {&q, &k, &v})
      for (float& x : *m) x = normal(rng);
    AttentionShape shape;
    shape.n_head = c.n_head;
    shape.n_head_kv = c.n_head_kv;
    shape.head_dim = c.head_dim;
    shape.scale = 0.3f;
    shape.causal = c.causal;
    shape.window = c.window;
    KvView kv;
    kv.k = k.data();
    kv.v = v.data();
    kv.k_stride = kv.v_stride = kv_width;
    kv.n = n_kv;
    const int64_t out_stride = q_width + 5;
    std::vector<float> out(size_t(c.n_q * out_stride), 99.0f);
    attention(compute, shape, q.data(), c.n_q, q_width, c.pos0, kv, out.data(), out_stride);

    const int group = c.n_head / c.n_head_kv;
    for (int64_t t = 0; t < c.n_q; ++t) {
      const int64_t p = int64_t(c.pos0) + t;
      const int64_t last = c.causal ? p : n_kv - 1;
      const int64_t first = c.causal && c.window > 0 ? std::max<int64_t>(0, p - c.window + 1) : 0;
      for (int h = 0; h < c.n_head; ++h) {
        const int g = h / group;
        std::vector<double> w;
        double max = -INFINITY, sum = 0;
        for (int64_t j = first; j <= last; ++j) {
          double s = 0;
          for (int i = 0; i < c.head_dim; ++i)
            s += double(q[size_t(t * q_width + h * c.head_dim + i)]) * k[size_t(j * kv_width + g * c.head_dim + i)];
          w.push_back(s * shape.scale);
          max = std::max(max, w.back());
        }
        for (double& x : w) sum += (x = std::exp(x - max));
        for (int i = 0; i < c.head_dim; ++i) {
          double o = 0;
          for (int64_t j = first; j <= last; ++j)
            o += w[size_t(j - first)] / sum * v[size_t(j * kv_width + g * c.head_dim + i)];
          ASSERT_NEAR(out[size_t(t * out_stride + h * c.head_dim + i)], o, 1e-4) << "row " << t << " head " << h;
        }
      }
      for (int64_t i = q_width; i < out_stride; ++i) ASSERT_EQ(out[size_t(t * out_stride + i)], 99.0f);
    }
  }
}

// A generated token (one query row, split over positions and head slices)
// gets the bits a row of a short batch gets (split by head only).
TEST(Attention, OneRowEqualsTheBatchedRowBitForBit) {
  constexpr int kHeads = 8, kHeadDim = 72;
  constexpr int64_t kPos0 = 90, kRows = 3;
  Compute compute(4);
  std::mt19937 rng(5);
  std::normal_distribution<float> normal;
  std::vector<float> q(size_t(kRows * kHeads * kHeadDim)), k(size_t((kPos0 + kRows) * kHeadDim)), v(k.size());
  for (auto* m : {&q, &k, &v})
    for (float& x : *m) x = normal(rng);
  for (int64_t window : {0, 40}) {
    AttentionShape shape;
    shape.n_head = kHeads;
    shape.head_dim = kHeadDim;
    shape.scale = 0.2f;
    shape.causal = true;
    shape.window = window;
    KvView kv;
    kv.k = k.data();
    kv.v = v.data();
    kv.k_stride = kv.v_stride = kHeadDim;
    kv.n = kPos0 + kRows;
    const int64_t width = kHeads * kHeadDim;
    std::vector<float> batched(static_cast<size_t>(kRows * width)), single(static_cast<size_t>(width));
    attention(compute, shape, q.data(), kRows, width, uint32_t(kPos0), kv, batched.data(), width);
    for (int64_t t = 0; t < kRows; ++t) {
      kv.n = kPos0 + t + 1;
      attention(compute, shape, q.data() + t * width, 1, width, uint32_t(kPos0 + t), kv, single.data(), width);
      for (int64_t i = 0; i < width; ++i)
        ASSERT_EQ(single[size_t(i)], batched[size_t(t * width + i)]) << "window " << window << " row " << t;
    }
  }
}

// Batched products (tiles of rows sharing each decoded weight block) give
// every element exactly as the one-row product does, for row counts that
// leave partial tiles and weight counts that leave partial weight tiles.
// The softmax of this CPU against a double-precision one: rows shorter than
// a vector, with a partial vector at the end, masked entries, and scores
// spread far enough that some underflow.
TEST(Softmax, MatchesDoublePrecision) {
  std::mt19937 rng(5);
  std::normal_distribution<float> normal;
  for (int64_t n : {1, 7, 8, 13, 1500}) {
    for (float spread : {1.0f, 40.0f}) {
      SCOPED_TRACE("n " + std::to_string(n) + " spread " + std::to_string(spread));
      std::vector<float> x(static_cast<size_t>(n));
      for (float& v : x) v = normal(rng) * spread;
      if (n > 2) x[1] = -INFINITY;
      // The scaled scores and their distance from the largest are float
      // steps in every form; the rest is compared in double.
      const float scale = 0.125f;
      float max = -INFINITY;
      for (float v : x) max = std::max(max, v * scale);
      double sum = 0;
      for (float v : x) sum += std::exp(double(v * scale - max));
      std::vector<float> got = x;
      ops::softmax(got.data(), n, scale);
      double total = 0;
      for (size_t i = 0; i < x.size(); ++i) {
        const double want = std::exp(double(x[i] * scale - max)) / sum;
        EXPECT_NEAR(got[i], want, 1e-6 * want + 1e-37) << i;
        total += got[i];
      }
      EXPECT_NEAR(total, 1.0, 1e-5);
      if (n > 2) {
        EXPECT_EQ(got[1], 0.0f);
      }
    }
  }
}

TEST(Matmul, BatchedRowsEqualSingleRowsBitForBit) {
  Compute compute(4);
  std::mt19937 rng(21);
  std::normal_distribution<float> normal;
  for (DType type : {DType::Q4_K, DType::Q5_K, DType::Q6_K, DType::Q8_0, DType::F16}) {
    const TypeTraits& t = *type_traits(type);
    const int64_t k = 512, n = 37;
    const size_t row = *row_bytes(type, k);
    std::vector<uint8_t> stored(row * size_t(n));
    for (auto& b : stored) b = uint8_t(rng());
    if (t.block_size > 1) {  // sane f16 scales in every block
      for (size_t b = 0; b < stored.size() / t.block_bytes; ++b) {
        const uint16_t d = f32_to_f16(0.01f), dmin = f32_to_f16(0.005f);
        uint8_t* block = stored.data() + b * t.block_bytes;
        if (type == DType::Q6_K) {
          std::memcpy(block + t.block_bytes - 2, &d, 2);
        } else {
          std::memcpy(block, &d, 2);
          if (type != DType::Q8_0) std::memcpy(block + 2, &dmin, 2);
        }
      }
    } else {
      std::vector<float> values(size_t(n * k));
      for (float& x : values) x = normal(rng);
      t.from_float(values.data(), stored.data(), n * k);
    }
    Tensor w;
    w.type = type;
    w.n_dims = 2;
    w.ne = {k, n, 1, 1};
    w.data = stored.data();
    w.row_stride = row;
    w.nbytes = stored.size();
    for (int64_t rows : {2, 5, 9, 17}) {
      SCOPED_TRACE(std::string(t.name) + " rows " + std::to_string(rows));
      std::vector<float> x(size_t(rows * k));
      for (float& v : x) v = normal(rng);
      std::vector<float> batched(static_cast<size_t>(rows * n)), single(static_cast<size_t>(n));
      matmul(compute, w, x.data(), rows, batched.data());
      // Two products of the same rows in one step: their tiles are numbered
      // in a row, the second's starting inside the first's last tile count.
      std::vector<float> first(batched.size()), second(batched.size());
      const Product both[] = {{&w, first.data()}, {&w, second.data()}};
      matmul(compute, both, x.data(), rows);
      EXPECT_EQ(first, batched);
      EXPECT_EQ(second, batched);
      for (int64_t m = 0; m < rows; ++m) {
        matmul(compute, w, x.data() + m * k, 1, single.data());
        for (int64_t j = 0; j < n; ++j) ASSERT_EQ(batched[size_t(m * n + j)], single[size_t(j)]) << m << "," << j;
      }
    }
  }
}

// RoPE rotates pairs (i, i + n_rot / 2) by pos * base^(-2i / n_rot) / divisor,
// leaves the dimensions past n_rot alone, and every head of a row alike.
TEST(Rope, RotatesThePairsOfEveryHead) {
  Compute compute(2);
  const float divisors[4] = {1.0f, 2.0f, 4.0f, 1e30f};
  for (const float* div : {static_cast<const float*>(nullptr), divisors}) {
    ops::Rope rope;
    rope.n_rot = 8;
    rope.base = 100.0f;
    rope.divisors = div;
    const int heads = 3, head_dim = 10;
    const int64_t rows = 2;
    std::vector<float> x(size_t(rows * heads * head_dim));
    for (size_t i = 0; i < x.size(); ++i) x[i] = float(i % 7) - 3.0f;
    const std::vector<float> before = x;
    ops::rope_rows(compute, rope, x.data(), rows, heads, head_dim, 5);
    for (int64_t t = 0; t < rows; ++t)
      for (int h = 0; h < heads; ++h) {
        const size_t base = size_t((t * heads + h) * head_dim);
        for (int i = 0; i < 4; ++i) {
          const double angle = double(5 + t) * std::pow(100.0, -2.0 * i / 8) / (div ? div[i] : 1.0);
          const double a = before[base + size_t(i)], b = before[base + size_t(i) + 4];
          EXPECT_NEAR(x[base + size_t(i)], a * std::cos(angle) - b * std::sin(angle), 1e-4);
          EXPECT_NEAR(x[base + size_t(i) + 4], a * std::sin(angle) + b * std::cos(angle), 1e-4);
        }
        EXPECT_EQ(x[base + 8], before[base + 8]);
        EXPECT_EQ(x[base + 9], before[base + 9]);
      }
  }
}

}  // namespace
}  // namespace vocira_infer
