// Kernels of the K formats and BF16: portable versions, and AVX2 and
// AVX-512 versions (only called when the CPU has them). A tile_* kernel
// multiplies one weight row with n_x activation rows (see TileDotFn).
#pragma once

#include <cstddef>
#include <cstdint>

#include "vocira/infer/dtype.hpp"

namespace vocira_infer::kquants {

void bf16_to_float(const void* src, float* dst, int64_t n);
void q4_k_to_float(const void* src, float* dst, int64_t n);
void q5_k_to_float(const void* src, float* dst, int64_t n);
void q6_k_to_float(const void* src, float* dst, int64_t n);
void q8_k_to_float(const void* src, float* dst, int64_t n);

void float_to_bf16(const float* src, void* dst, int64_t n);
void float_to_q8_k(const float* src, void* dst, int64_t n);

float dot_bf16(int64_t n, const void* w, const void* x);
float dot_q4_k_q8_k(int64_t n, const void* w, const void* x);
float dot_q5_k_q8_k(int64_t n, const void* w, const void* x);
float dot_q6_k_q8_k(int64_t n, const void* w, const void* x);
void tile_q4_k_q8_k(int64_t n, const void* w, const void* x, size_t x_stride, int n_x, float* out);
void tile_q5_k_q8_k(int64_t n, const void* w, const void* x, size_t x_stride, int n_x, float* out);
void tile_q6_k_q8_k(int64_t n, const void* w, const void* x, size_t x_stride, int n_x, float* out);

#if defined(__x86_64__)
float dot_bf16_avx2(int64_t n, const void* w, const void* x);
void float_to_q8_k_avx2(const float* src, void* dst, int64_t n);

// One instruction set's K-format products (entry points in kquants_entries.hpp).
struct KFormatKernels {
  VecDotFn dot_q4_k, dot_q5_k, dot_q6_k;
  TileDotFn tile_q4_k, tile_q5_k, tile_q6_k;
};
// Each needs its level of cpu_isa(); the _vnni ones add the multiply-adds
// of AVX-VNNI and AVX-512 VNNI, with the same bits.
KFormatKernels kformats_avx2();
KFormatKernels kformats_avx2_vnni();
KFormatKernels kformats_avx512();
KFormatKernels kformats_avx512_vnni();
#endif

}  // namespace vocira_infer::kquants
