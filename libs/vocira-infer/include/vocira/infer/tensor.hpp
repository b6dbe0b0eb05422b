// A view of a tensor whose data lives elsewhere (usually a mapped file).
// Shapes are ggml-style: ne[0] is the fastest-varying dimension, so a matrix
// of `rows` x `cols` has ne = {cols, rows}. Data may be unaligned.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "vocira/infer/dtype.hpp"

namespace vocira_infer {

struct Tensor {
  std::string name;
  DType type = DType::F32;
  int n_dims = 0;
  std::array<int64_t, 4> ne{1, 1, 1, 1};
  const uint8_t* data = nullptr;
  size_t nbytes = 0;
  size_t row_stride = 0;  // bytes of one row of ne[0] elements

  int64_t n_elements() const { return ne[0] * ne[1] * ne[2] * ne[3]; }
  int64_t n_rows() const { return ne[1] * ne[2] * ne[3]; }
  const uint8_t* row(int64_t i) const { return data + size_t(i) * row_stride; }
};

// Row `row` of a tensor of any known type, as floats (exact).
void row_to_float(const Tensor& t, int64_t row, float* out);

}  // namespace vocira_infer
