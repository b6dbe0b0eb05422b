// The kernels of the instruction set chosen for this CPU, picked once in
// type_table.cpp next to the per-format table: the only place that looks
// at cpu_isa().
#pragma once

#include <cstddef>
#include <cstdint>

#include "gemm_kernel.hpp"

namespace vocira_infer {

struct KernelSet {
  GemmKernel gemm;
  // Four f16 weight rows (stride bytes apart) dotted with one f16-exact float row.
  void (*dot4_f16_f32)(int64_t n, const uint8_t* w, size_t stride, const float* x, float* out);
  // out[j] = row j of `count` f16 rows (stride elements apart) dotted with one
  // f16-exact float row, each with the bits of the f16 vec_dot.
  void (*dots_f16)(int64_t n, const uint16_t* rows, int64_t stride, int64_t count, const float* x, float* out);
  void (*f16_to_f32_row)(const uint16_t* src, float* dst, int64_t n);
  void (*f32_to_f16_row)(const float* src, uint16_t* dst, int64_t n);
  void (*round_to_f16)(float* values, int64_t n);
  // Dot product of two float rows; y += a * x over a float row.
  float (*dot_f32)(int64_t n, const float* a, const float* b);
  void (*axpy_f32)(int64_t n, float a, const float* x, float* y);
  // In place, see ops::softmax.
  void (*softmax)(float* x, int64_t n, float scale);
};

const KernelSet& kernel_set();

}  // namespace vocira_infer
