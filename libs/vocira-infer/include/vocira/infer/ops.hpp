// The element-wise and per-row pieces that the models compose, computed as
// the reference runtimes compute them: norms with double sums, GELU through
// a table over half-precision inputs, softmax with a double sum, NeoX RoPE.
// The *_rows forms run one call per row, spread over the context's threads.
#pragma once

#include <cstdint>

#include "vocira/infer/compute.hpp"

namespace vocira_infer::ops {

// y = (x - mean) / sqrt(var + eps) * w + b over one row of n values (y may alias x).
void layer_norm(const float* x, const float* w, const float* b, float* y, int64_t n, float eps);
void layer_norm_rows(Compute& c, const float* x, const float* w, const float* b, float* y, int64_t rows, int64_t n,
                     float eps);

// In place: x = x / sqrt(mean(x^2) + eps) * weight (weight may be null: no scaling).
void rms_norm(float* x, int64_t n, float eps, const float* weight);
void rms_norm_rows(Compute& c, float* x, int64_t rows, int64_t n, float eps, const float* weight);

// In place: the tanh GELU, looked up by the f16 bits of x; 0 for x <= -10,
// x for x >= 10.
void gelu(float* x, int64_t n);

// In place: softmax of x * scale (entries of -inf get probability 0).
void softmax(float* x, int64_t n, float scale);

// In place: x += y.
void add(float* x, const float* y, int64_t n);
// In place: every row of x ([rows][n]) += y (one row of n).
void add_rows(Compute& c, float* x, const float* y, int64_t rows, int64_t n);

// Rotary position embedding, NeoX layout (pairs i and i + n_rot / 2 of the
// first n_rot values of each head): angle = pos * base^(-2i / n_rot) /
// divisors[i] (divisors may be null: all 1). n_rot is at most 1024.
struct Rope {
  int n_rot = 0;
  float base = 10000.0f;
  const float* divisors = nullptr;
};
// x is [rows][heads * head_dim]; row t sits at position pos0 + t.
void rope_rows(Compute& c, const Rope& rope, float* x, int64_t rows, int heads, int head_dim, uint32_t pos0);

}  // namespace vocira_infer::ops
