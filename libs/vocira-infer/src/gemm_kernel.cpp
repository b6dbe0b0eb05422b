/*
 * Computes one small block of a matrix product, up to 6 rows by 16 columns, from rows of A and one
 * packed panel. Each version sums over all kc depths in local accumulators and touches C only at
 * the end, where it overwrites or adds. The AVX2 and AVX-512 entry points turn the row count into
 * a template argument, which gives the row loops a fixed length. All 16 columns are computed in
 * every case; cols limits only what reaches C.
 */
#include "gemm_kernel.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vocira_infer {

void gemm_kernel_portable(int rows, int cols, int64_t kc, const float* A, int64_t lda, const float* panel, float* C,
                          int64_t ldc, bool accumulate) {
  float acc[kMr][kNr] = {};
  for (int64_t k = 0; k < kc; ++k) {
    const float* b = panel + k * kNr;
    for (int r = 0; r < rows; ++r) {
      const float a = A[r * lda + k];
      // Runs over kNr and not cols: the panel is padded to full width, and the fixed length suits
      // vectorisation.
      for (int c = 0; c < kNr; ++c) acc[r][c] += a * b[c];
    }
  }
  for (int r = 0; r < rows; ++r) {
    // C is read only when accumulating, so its old contents do not matter for the first depth
    // block.
    for (int c = 0; c < cols; ++c) C[r * ldc + c] = accumulate ? C[r * ldc + c] + acc[r][c] : acc[r][c];
  }
}

#if defined(__x86_64__)
namespace {

// 6 x 16 block: 12 accumulators, two panel loads and six broadcasts per depth.
template <int kRows>
__attribute__((target("avx2,fma"))) void kernel_avx2_rows(int cols, int64_t kc, const float* A, int64_t lda,
                                                          const float* panel, float* C, int64_t ldc, bool accumulate) {
  // The loops over rows must unroll so the accumulators live in registers.
  __m256 lo[kRows], hi[kRows];
#pragma GCC unroll 6
  // With six rows this takes 12 registers; two for the panel row and one for the broadcast make 15
  // of the 16 YMM registers.
  for (int r = 0; r < kRows; ++r) lo[r] = hi[r] = _mm256_setzero_ps();
  for (int64_t k = 0; k < kc; ++k) {
    const __m256 b0 = _mm256_loadu_ps(panel + k * kNr);
    const __m256 b1 = _mm256_loadu_ps(panel + k * kNr + 8);
#pragma GCC unroll 6
    for (int r = 0; r < kRows; ++r) {
      const __m256 a = _mm256_broadcast_ss(A + r * lda + k);
      lo[r] = _mm256_fmadd_ps(a, b0, lo[r]);
      hi[r] = _mm256_fmadd_ps(a, b1, hi[r]);
    }
  }
  // A full panel is stored straight from the registers. A narrower one goes through tmp, because a
  // 16-float store would overwrite C beyond column cols.
  if (cols == kNr) {
#pragma GCC unroll 6
    for (int r = 0; r < kRows; ++r) {
      float* c = C + r * ldc;
      if (accumulate) {
        lo[r] = _mm256_add_ps(lo[r], _mm256_loadu_ps(c));
        hi[r] = _mm256_add_ps(hi[r], _mm256_loadu_ps(c + 8));
      }
      _mm256_storeu_ps(c, lo[r]);
      _mm256_storeu_ps(c + 8, hi[r]);
    }
    return;
  }
  // _mm256_store_ps requires 32-byte alignment; tmp + 8 lies 32 bytes further on and keeps it.
  alignas(32) float tmp[kNr];
#pragma GCC unroll 6
  for (int r = 0; r < kRows; ++r) {
    _mm256_store_ps(tmp, lo[r]);
    _mm256_store_ps(tmp + 8, hi[r]);
    float* c = C + r * ldc;
    for (int j = 0; j < cols; ++j) c[j] = accumulate ? c[j] + tmp[j] : tmp[j];
  }
}

// One ZMM register holds a panel row of 16. Each sum runs over the depth in
// order, one fused multiply-add per step, as in the AVX2 kernel: the results
// are bit-identical whichever kernel the CPU picks.
template <int kRows>
__attribute__((target("avx512f"))) void kernel_avx512_rows(int cols, int64_t kc, const float* A, int64_t lda,
                                                           const float* panel, float* C, int64_t ldc, bool accumulate) {
  __m512 acc[kRows];
#pragma GCC unroll 6
  for (int r = 0; r < kRows; ++r) acc[r] = _mm512_setzero_ps();
  for (int64_t k = 0; k < kc; ++k) {
    const __m512 b = _mm512_loadu_ps(panel + k * kNr);
#pragma GCC unroll 6
    for (int r = 0; r < kRows; ++r) acc[r] = _mm512_fmadd_ps(_mm512_set1_ps(A[r * lda + k]), b, acc[r]);
  }
  // cols = 5 gives (1 << 5) - 1 = 0x1f, the five low lanes.
  const __mmask16 mask = cols == kNr ? __mmask16(0xffff) : __mmask16((1u << cols) - 1);
#pragma GCC unroll 6
  for (int r = 0; r < kRows; ++r) {
    __m512 sum = acc[r];
    float* c = C + r * ldc;
    // Masked-off lanes are neither read nor written, so a narrow block can end right at the end of
    // C without a temporary.
    if (accumulate) sum = _mm512_add_ps(sum, _mm512_maskz_loadu_ps(mask, c));
    _mm512_mask_storeu_ps(c, mask, sum);
  }
}

}  // namespace

// Needs a CPU with AVX-512F. rows must be 1 to 6, with 1 handled by the default case.
void gemm_kernel_avx512(int rows, int cols, int64_t kc, const float* A, int64_t lda, const float* panel, float* C,
                        int64_t ldc, bool accumulate) {
  switch (rows) {
    case 6: return kernel_avx512_rows<6>(cols, kc, A, lda, panel, C, ldc, accumulate);
    case 5: return kernel_avx512_rows<5>(cols, kc, A, lda, panel, C, ldc, accumulate);
    case 4: return kernel_avx512_rows<4>(cols, kc, A, lda, panel, C, ldc, accumulate);
    case 3: return kernel_avx512_rows<3>(cols, kc, A, lda, panel, C, ldc, accumulate);
    case 2: return kernel_avx512_rows<2>(cols, kc, A, lda, panel, C, ldc, accumulate);
    default: return kernel_avx512_rows<1>(cols, kc, A, lda, panel, C, ldc, accumulate);
  }
}

// Needs AVX2 and FMA; rows has the same range as above.
void gemm_kernel_avx2(int rows, int cols, int64_t kc, const float* A, int64_t lda, const float* panel, float* C,
                      int64_t ldc, bool accumulate) {
  switch (rows) {
    case 6: return kernel_avx2_rows<6>(cols, kc, A, lda, panel, C, ldc, accumulate);
    case 5: return kernel_avx2_rows<5>(cols, kc, A, lda, panel, C, ldc, accumulate);
    case 4: return kernel_avx2_rows<4>(cols, kc, A, lda, panel, C, ldc, accumulate);
    case 3: return kernel_avx2_rows<3>(cols, kc, A, lda, panel, C, ldc, accumulate);
    case 2: return kernel_avx2_rows<2>(cols, kc, A, lda, panel, C, ldc, accumulate);
    default: return kernel_avx2_rows<1>(cols, kc, A, lda, panel, C, ldc, accumulate);
  }
}
#endif

}  // namespace vocira_infer
