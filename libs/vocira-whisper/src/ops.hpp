// Element-wise pieces of the Whisper network, computed as the reference
// runtime computes them (layer norm with double sums, GELU through an f16
// table, softmax with a double sum).
#pragma once

#include <cstdint>

namespace vocira_whisper::ops {

inline constexpr float kLayerNormEps = 1e-5f;

// y = norm(x) * w + b over one row of n values (y may alias x).
void layer_norm(const float* x, const float* w, const float* b, float* y, int64_t n);

// In place: the tanh GELU, looked up by the f16 bits of x; 0 for x <= -10,
// x for x >= 10.
void gelu(float* x, int64_t n);

// In place: x += bias.
void add(float* x, const float* bias, int64_t n);

// In place: softmax of x * scale (entries of -inf get probability 0).
void softmax(float* x, int64_t n, float scale);

}  // namespace vocira_whisper::ops
