// Matrix products of a weight tensor with float activations, in the
// weight's stored format: each activation row is first converted to the
// format's vec_dot_type (f16 for f16 weights, 8-bit blocks for quantised
// weights), then dotted with the weight rows, as the reference runtime does.
#pragma once

#include <cstdint>
#include <vector>

#include "vocira/infer/tensor.hpp"
#include "vocira/infer/thread_pool.hpp"

namespace vocira_infer {

// Scratch for the converted activations; reused across calls to avoid
// allocating per product.
struct MatmulScratch {
  std::vector<uint8_t> converted;
};

// y[m][n] = sum_k w[n][k] * x[m][k] for m < n_rows_x, n < w.ne[1], k < w.ne[0].
// x is [n_rows_x][w.ne[0]] floats, y is [n_rows_x][w.ne[1]] floats. The
// caller guarantees the shapes (w 2-D with ne[0] a whole number of blocks).
void matmul(const Tensor& w, const float* x, int64_t n_rows_x, float* y, ThreadPool& pool,
            int n_threads, MatmulScratch& scratch);

}  // namespace vocira_infer
