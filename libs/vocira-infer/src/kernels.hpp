// Per-format kernels behind the TypeTraits table and the KernelSet: portable
// versions and the AVX2/FMA/F16C versions (only called when the CPU has them).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vocira_infer::kernels {

// Portable.
void f32_to_float(const void* src, float* dst, int64_t n);
void f16_to_float(const void* src, float* dst, int64_t n);
void q4_0_to_float(const void* src, float* dst, int64_t n);
void q4_1_to_float(const void* src, float* dst, int64_t n);
void q5_0_to_float(const void* src, float* dst, int64_t n);
void q5_1_to_float(const void* src, float* dst, int64_t n);
void q8_0_to_float(const void* src, float* dst, int64_t n);
void q8_1_to_float(const void* src, float* dst, int64_t n);

void float_to_f32(const float* src, void* dst, int64_t n);
void float_to_f16(const float* src, void* dst, int64_t n);
void float_to_q8_0(const float* src, void* dst, int64_t n);
void float_to_q8_1(const float* src, void* dst, int64_t n);

float dot_f32(int64_t n, const void* w, const void* x);
float dot_f16(int64_t n, const void* w, const void* x);
float dot_q4_0_q8_0(int64_t n, const void* w, const void* x);
float dot_q4_1_q8_1(int64_t n, const void* w, const void* x);
float dot_q5_0_q8_0(int64_t n, const void* w, const void* x);
float dot_q5_1_q8_1(int64_t n, const void* w, const void* x);
float dot_q8_0_q8_0(int64_t n, const void* w, const void* x);

float dot_f32_f32(int64_t n, const float* a, const float* b);
void axpy_f32(int64_t n, float a, const float* x, float* y);
void f16_to_f32_row(const uint16_t* src, float* dst, int64_t n);
void f32_to_f16_row(const float* src, uint16_t* dst, int64_t n);
void round_to_f16(float* values, int64_t n);
void softmax(float* x, int64_t n, float scale);

#if defined(__x86_64__)
// AVX2/FMA/F16C.
void float_to_q8_0_avx2(const float* src, void* dst, int64_t n);
void float_to_q8_1_avx2(const float* src, void* dst, int64_t n);
float dot_f32_avx2(int64_t n, const void* w, const void* x);
float dot_f16_avx2(int64_t n, const void* w, const void* x);
float dot_q4_0_q8_0_avx2(int64_t n, const void* w, const void* x);
float dot_q4_1_q8_1_avx2(int64_t n, const void* w, const void* x);
float dot_q5_0_q8_0_avx2(int64_t n, const void* w, const void* x);
float dot_q5_1_q8_1_avx2(int64_t n, const void* w, const void* x);
float dot_q8_0_q8_0_avx2(int64_t n, const void* w, const void* x);
float dot_f32_f32_avx2(int64_t n, const float* a, const float* b);
void axpy_f32_avx2(int64_t n, float a, const float* x, float* y);
void f16_to_f32_row_f16c(const uint16_t* src, float* dst, int64_t n);
void f32_to_f16_row_f16c(const float* src, uint16_t* dst, int64_t n);
void round_to_f16_f16c(float* values, int64_t n);
void f16_to_float_f16c(const void* src, float* dst, int64_t n);
void float_to_f16_f16c(const float* src, void* dst, int64_t n);
void softmax_avx2(float* x, int64_t n, float scale);
#endif

}  // namespace vocira_infer::kernels

namespace vocira_infer::kernels {

// Four f16 weight rows (stride bytes apart) dotted with one float row whose
// values are already f16-exact: out[r] = sum_i w_r[i] * x[i]. For
// matrix-vector products, where converting x once pays.
void dot4_f16_f32(int64_t n, const uint8_t* w, size_t stride, const float* x, float* out);
// dot_f16 of `count` rows (stride elements apart) with one row whose values
// are given as f16-exact floats, converted once instead of once per row.
void dots_f16(int64_t n, const uint16_t* rows, int64_t stride, int64_t count, const float* x, float* out);
#if defined(__x86_64__)
void dot4_f16_f32_avx2(int64_t n, const uint8_t* w, size_t stride, const float* x, float* out);
void dots_f16_avx2(int64_t n, const uint16_t* rows, int64_t stride, int64_t count, const float* x, float* out);
#endif

}  // namespace vocira_infer::kernels
