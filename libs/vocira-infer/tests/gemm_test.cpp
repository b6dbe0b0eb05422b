#include "vocira/infer/gemm.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <vector>

#include "vocira/infer/matmul.hpp"

namespace vocira_infer {
namespace {

struct Shape {
  int64_t m, n, k;
};

// Every shape that exercises a partial row block, a partial column panel or
// several depth blocks, in both layouts of B and with 1 and 3 threads,
// against a plain double-precision product.
TEST(Gemm, MatchesPlainProduct) {
  Compute compute(3);
  std::mt19937 rng(3);
  std::normal_distribution<float> normal;
  for (Shape s :
       {Shape{1, 1, 1}, Shape{5, 17, 3}, Shape{6, 16, 256}, Shape{13, 33, 257}, Shape{50, 7, 600}, Shape{97, 70, 64}}) {
    std::vector<float> a(size_t(s.m * s.k)), b(size_t(s.n * s.k));
    for (auto& v : a) v = normal(rng);
    for (auto& v : b) v = normal(rng);
    for (BLayout layout : {BLayout::NK, BLayout::KN}) {
      for (int threads : {1, 3}) {
        // C has a wider stride than N to check ldc, and starts dirty.
        const int64_t ldc = s.n + 3;
        std::vector<float> c(size_t(s.m * ldc), 99.0f);
        const int64_t ldb = layout == BLayout::NK ? s.k : s.n;
        compute.set_threads(threads);
        gemm_f32(s.m, s.n, s.k, a.data(), s.k, b.data(), ldb, layout, c.data(), ldc, compute);
        for (int64_t i = 0; i < s.m; ++i) {
          for (int64_t j = 0; j < s.n; ++j) {
            double expected = 0;
            for (int64_t p = 0; p < s.k; ++p) {
              const float bv = layout == BLayout::NK ? b[size_t(j * s.k + p)] : b[size_t(p * s.n + j)];
              expected += double(a[size_t(i * s.k + p)]) * bv;
            }
            ASSERT_NEAR(c[size_t(i * ldc + j)], expected, 1e-4 * (1 + std::sqrt(double(s.k))))
                << s.m << "x" << s.n << "x" << s.k << " at " << i << "," << j;
          }
          // The padding columns of C are left alone.
          for (int64_t j = s.n; j < ldc; ++j) ASSERT_EQ(c[size_t(i * ldc + j)], 99.0f);
        }
      }
    }
  }
}

// The wide product (floats through gemm) and the row-by-row product (dots in
// the weight's format) agree for f16 and quantised weights.
TEST(Gemm, WideProductAgreesWithDotProducts) {
  Compute compute(2);
  std::mt19937 rng(5);
  std::normal_distribution<float> normal;
  const int64_t n = 42, m = 9;  // a partial group of four weight rows
  for (DType type : {DType::F32, DType::F16, DType::Q8_0}) {
    const int64_t k = type == DType::Q8_0 ? 96 : 72;  // 72: a tail after the 16-wide steps
    std::vector<float> weights(static_cast<size_t>(n * k)), x(static_cast<size_t>(m * k));
    for (auto& v : weights) v = normal(rng);
    for (auto& v : x) v = normal(rng);
    const TypeTraits* t = type_traits(type);
    std::vector<uint8_t> stored(*row_bytes(type, k) * size_t(n));
    for (int64_t r = 0; r < n; ++r)
      t->from_float(weights.data() + r * k, stored.data() + size_t(r) * *row_bytes(type, k), k);
    Tensor w;
    w.type = type;
    w.n_dims = 2;
    w.ne = {k, n, 1, 1};
    w.data = stored.data();
    w.row_stride = *row_bytes(type, k);
    w.nbytes = stored.size();
    std::vector<float> wide(size_t(m * n)), dots(size_t(m * n));
    matmul_wide(compute, w, x.data(), m, wide.data());
    matmul(compute, w, x.data(), m, dots.data());
    for (size_t i = 0; i < wide.size(); ++i) ASSERT_NEAR(wide[i], dots[i], 1e-3) << t->name << " " << i;
  }
}

TEST(ThreadPool, EveryIndexRunsOnceAndRepeatedJobsComplete) {
  ThreadPool pool(4);
  for (int round = 0; round < 200; ++round) {
    const int threads = 1 + round % 6;  // more than the pool has is clamped
    std::vector<std::atomic<int>> hits(size_t(37 + round));
    pool.parallel_for(int64_t(hits.size()), threads, [&](int64_t begin, int64_t end) {
      for (int64_t i = begin; i < end; ++i) hits[size_t(i)]++;
    });
    for (auto& h : hits) ASSERT_EQ(h.load(), 1) << "round " << round;
  }
}

}  // namespace
}  // namespace vocira_infer
