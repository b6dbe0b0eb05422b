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
#include "vocira/infer/compute.hpp"
#include "vocira/infer/tensor.hpp"

namespace vocira_infer {

enum class BLayout { NK, KN };

// Spread over the context's threads, with its scratch.
void gemm_f32(int64_t M, int64_t N, int64_t K, const float* A, int64_t lda, const float* B, int64_t ldb,
              BLayout b_layout, float* C, int64_t ldc, Compute& compute);
// On the calling thread only (inside another parallel operation).
void gemm_f32(int64_t M, int64_t N, int64_t K, const float* A, int64_t lda, const float* B, int64_t ldb,
              BLayout b_layout, float* C, int64_t ldc, GemmScratch& scratch);

// y[m][n] = sum_k w[n][k] * x[m][k] through gemm_f32: the weights are
// expanded to floats, and the activations are first rounded the way the
// weight's product format would round them (f16, or 8-bit blocks), so the
// result matches matmul() up to summation order. Pays off for many rows.
void matmul_wide(Compute& compute, const Tensor& w, const float* x, int64_t n_rows_x, float* y);

}  // namespace vocira_infer
