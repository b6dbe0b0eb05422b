// The matrix product of a weight tensor with float activations, in the
// weight's stored format: each activation row is first converted, once, to
// the format's vec_dot_type (f16 for f16 weights, 8-bit blocks for quantised
// weights: Q8_0/Q8_1 for the 32-value formats, Q8_K for the K formats), then
// multiplied with the weight rows, as the reference runtimes do.
//
// This is the one entry for such products: it picks the kernel (one row at a
// time for a single token, tiles of rows that share each decoded weight
// block for prompts) and spreads the weight rows over the threads. The
// result of every element is the same whichever kernel, instruction set or
// thread count computes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "vocira/infer/compute.hpp"
#include "vocira/infer/tensor.hpp"

namespace vocira_infer {

// y[m][n] = sum_k w[n][k] * x[m][k] for m < n_rows_x, n < w.ne[1], k < w.ne[0].
// x is [n_rows_x][w.ne[0]] floats, y is [n_rows_x][w.ne[1]] floats. The
// caller guarantees the shapes (w 2-D with ne[0] a whole number of blocks).
void matmul(Compute& compute, const Tensor& w, const float* x, int64_t n_rows_x, float* y);

// One product's weight and output, for the form below.
struct Product {
  const Tensor* w;
  float* y;
};
inline constexpr size_t kMaxProducts = 4;

// Up to kMaxProducts products of the same activation rows (weights with the
// same ne[0]) in one parallel step where their formats read the same
// converted activations, one after the other otherwise; every element as
// the one-product form gives it.
void matmul(Compute& compute, std::span<const Product> products, const float* x, int64_t n_rows_x);

// For benchmarks only: while set, matmul() returns at once and leaves y as
// it is, so that a benchmark can time everything around the products.
void skip_products_for_timing(bool skip);

}  // namespace vocira_infer
