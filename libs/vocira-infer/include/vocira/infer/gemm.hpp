// Blocked single-precision matrix product for the large products (encoder
// layers, attention over whole windows):
//   C[m][n] = sum_k A[m][k] * B(k, n)      for m < M, n < N, k < K
// A is row-major with leading dimension lda. B is either given as rows of K
// ([N][K], ldb: "each output column is a dot with a row of B", the layout of
// weight matrices and attention keys) or as rows of N ([K][N], ldb: the
// layout of attention values). C is row-major with leading dimension ldc
// and is overwritten.
#pragma once

#include <cstdint>
#include <vector>

#include "vocira/infer/tensor.hpp"
#include "vocira/infer/thread_pool.hpp"

namespace vocira_infer {

enum class BLayout { NK, KN };

// Holds B repacked into column panels; reused between calls.
struct GemmScratch {
  std::vector<float> packed;
  std::vector<float> converted;
  std::vector<float> weights;
};

void gemm_f32(int64_t M, int64_t N, int64_t K, const float* A, int64_t lda, const float* B,
              int64_t ldb, BLayout b_layout, float* C, int64_t ldc, ThreadPool& pool,
              int n_threads, GemmScratch& scratch);

// y[m][n] = sum_k w[n][k] * x[m][k] through gemm_f32: the weights are
// expanded to floats, and the activations are first rounded the way the
// weight's product format would round them (f16, or 8-bit blocks), so the
// result matches matmul() up to summation order. Pays off for many rows.
void matmul_wide(const Tensor& w, const float* x, int64_t n_rows_x, float* y, ThreadPool& pool,
                 int n_threads, GemmScratch& scratch);

}  // namespace vocira_infer
