// The register-blocked inner kernel of gemm_f32: up to kMr rows of A times
// one packed panel of kNr columns, over kc depths.
#pragma once

#include <cstdint>

namespace vocira_infer {

inline constexpr int kMr = 6;
inline constexpr int kNr = 16;

// C[r][c] (+)= sum_k A[r][k] * panel[k][c] for r < rows, c < cols.
// accumulate: add to C instead of overwriting it.
using GemmKernel = void (*)(int rows, int cols, int64_t kc, const float* A, int64_t lda, const float* panel, float* C,
                            int64_t ldc, bool accumulate);

void gemm_kernel_portable(int rows, int cols, int64_t kc, const float* A, int64_t lda, const float* panel, float* C,
                          int64_t ldc, bool accumulate);
#if defined(__x86_64__)
void gemm_kernel_avx2(int rows, int cols, int64_t kc, const float* A, int64_t lda, const float* panel, float* C,
                      int64_t ldc, bool accumulate);
void gemm_kernel_avx512(int rows, int cols, int64_t kc, const float* A, int64_t lda, const float* panel, float* C,
                        int64_t ldc, bool accumulate);
#endif

}  // namespace vocira_infer
