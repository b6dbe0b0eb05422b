/*
 * Multiplies float matrices, C = A * B, by packing all of B into panels of kNr columns and then
 * running the small kernel over tiles of C. Packing has to finish before the tiles start, because
 * a tile reads panels that another thread may have packed. One gemm_f32 overload uses the compute
 * pool, the other the calling thread; matmul_wide() turns typed weights and activations into
 * floats and then takes the pooled one. Intermediate matrices live in reused scratch buffers, so
 * one scratch object serves one product at a time.
 */
#include "vocira/infer/gemm.hpp"

#include <algorithm>
#include <cstring>
#include <functional>

#include "dispatch.hpp"

namespace vocira_infer {
namespace {

constexpr int64_t kKc = 256;  // depth of one panel block (fits in L1 with the A rows)

// Packs columns [n0, n0 + kNr) of B, depths [k0, k0 + kc), as kc rows of kNr
// floats; columns past N are zero.
void pack_panel(const float* B, int64_t ldb, BLayout layout, int64_t N, int64_t n0, int64_t k0, int64_t kc,
                float* out) {
  // N = 40 gives panels at columns 0, 16 and 32, the last with 8 real columns and 8 of zeros. The
  // padding lets the kernel read full rows of kNr.
  const int64_t cols = std::min<int64_t>(kNr, N - n0);
  if (layout == BLayout::KN) {
    for (int64_t k = 0; k < kc; ++k) {
      const float* src = B + (k0 + k) * ldb + n0;
      float* dst = out + k * kNr;
      std::memcpy(dst, src, size_t(cols) * sizeof(float));
      std::fill(dst + cols, dst + kNr, 0.0f);
    }
  } else {
    for (int64_t c = 0; c < kNr; ++c) {
      if (c >= cols) {
        for (int64_t k = 0; k < kc; ++k) out[k * kNr + c] = 0.0f;
        continue;
      }
      // Here a row of B holds one output column over all depths, so packing transposes it.
      const float* src = B + (n0 + c) * ldb + k0;
      for (int64_t k = 0; k < kc; ++k) out[k * kNr + c] = src[k];
    }
  }
}

// pool == nullptr: all on the calling thread.
void gemm(int64_t M, int64_t N, int64_t K, const float* A, int64_t lda, const float* B, int64_t ldb, BLayout b_layout,
          float* C, int64_t ldc, ThreadPool* pool, int n_threads, GemmScratch& scratch) {
  auto parallel_for = [&](int64_t n, const std::function<void(int64_t, int64_t)>& fn) {
    if (pool)
      pool->parallel_for(n, n_threads, fn);
    else
      fn(0, n);
  };
  if (M <= 0 || N <= 0) return;
  // A sum over no depths is zero, so C still has to be written.
  if (K <= 0) {
    for (int64_t m = 0; m < M; ++m) std::fill(C + m * ldc, C + m * ldc + N, 0.0f);
    return;
  }
  // Pack all of B once: panel p, depth block b -> kc x kNr floats.
  const int64_t n_panels = (N + kNr - 1) / kNr;
  // K = 600 gives three depth blocks of 256, 256 and 88.
  const int64_t n_kblocks = (K + kKc - 1) / kKc;
  // Each panel takes K * kNr floats, padding included, so its position follows from p alone and
  // threads pack into disjoint ranges.
  const size_t panel_floats = size_t(K) * kNr;
  if (scratch.packed.size() < size_t(n_panels) * panel_floats) scratch.packed.resize(size_t(n_panels) * panel_floats);
  float* packed = scratch.packed.data();
  parallel_for(n_panels, [&](int64_t begin, int64_t end) {
    for (int64_t p = begin; p < end; ++p) {
      for (int64_t b = 0; b < n_kblocks; ++b) {
        const int64_t k0 = b * kKc, kc = std::min(kKc, K - k0);
        pack_panel(B, ldb, b_layout, N, p * kNr, k0, kc, packed + size_t(p) * panel_floats + size_t(k0) * kNr);
      }
    }
  });

  // Tiles of kMr rows x a group of panels; threads take tiles in turn.
  constexpr int64_t kPanelsPerTile = 4;
  // A tile covers up to 48 rows and four panels, or 64 columns. M = 100 and N = 40 give 3 row
  // tiles and 1 panel group, so 3 tiles.
  const int64_t m_tiles = (M + kMr * 8 - 1) / (kMr * 8);
  const int64_t n_groups = (n_panels + kPanelsPerTile - 1) / kPanelsPerTile;
  const GemmKernel kernel = kernel_set().gemm;
  parallel_for(m_tiles * n_groups, [&](int64_t begin, int64_t end) {
    for (int64_t tile = begin; tile < end; ++tile) {
      // The quotient picks the rows and the remainder the panel group. No two tiles share an
      // element of C, so threads can write without locking.
      const int64_t m_begin = (tile / n_groups) * kMr * 8;
      const int64_t m_end = std::min(M, m_begin + kMr * 8);
      const int64_t p_begin = (tile % n_groups) * kPanelsPerTile;
      const int64_t p_end = std::min(n_panels, p_begin + kPanelsPerTile);
      // Depth blocks must run in this order: block 0 overwrites C and the later ones add to it,
      // which is why C needs no clearing first.
      for (int64_t b = 0; b < n_kblocks; ++b) {
        const int64_t k0 = b * kKc, kc = std::min(kKc, K - k0);
        for (int64_t p = p_begin; p < p_end; ++p) {
          const float* panel = packed + size_t(p) * panel_floats + size_t(k0) * kNr;
          const int64_t n0 = p * kNr;
          const int cols = int(std::min<int64_t>(kNr, N - n0));
          for (int64_t m = m_begin; m < m_end; m += kMr) {
            const int rows = int(std::min<int64_t>(kMr, m_end - m));
            kernel(rows, cols, kc, A + m * lda + k0, lda, panel, C + m * ldc + n0, ldc, b > 0);
          }
        }
      }
    }
  });
}

}  // namespace

void gemm_f32(int64_t M, int64_t N, int64_t K, const float* A, int64_t lda, const float* B, int64_t ldb,
              BLayout b_layout, float* C, int64_t ldc, Compute& compute) {
  gemm(M, N, K, A, lda, B, ldb, b_layout, C, ldc, &compute.pool(), compute.n_threads(), compute.gemm);
}

// Runs wholly on the calling thread; concurrent callers each need a scratch of their own.
void gemm_f32(int64_t M, int64_t N, int64_t K, const float* A, int64_t lda, const float* B, int64_t ldb,
              BLayout b_layout, float* C, int64_t ldc, GemmScratch& scratch) {
  gemm(M, N, K, A, lda, B, ldb, b_layout, C, ldc, nullptr, 1, scratch);
}

void matmul_wide(Compute& compute, const Tensor& w, const float* x, int64_t n_rows_x, float* y) {
  const int64_t k = w.ne[0], n = w.ne[1];
  const TypeTraits* wt = type_traits(w.type);
  const TypeTraits* xt = type_traits(wt->vec_dot_type);
  // k has to be a whole number of blocks of vec_dot_type for this size to exist.
  const size_t x_row = *row_bytes(wt->vec_dot_type, k);
  ThreadPool& pool = compute.pool();
  const int n_threads = compute.n_threads();
  GemmScratch& scratch = compute.gemm;

  // Weights as floats [n][k], activations rounded through the product format.
  if (scratch.weights.size() < size_t(n * k)) scratch.weights.resize(size_t(n * k));
  float* weights = scratch.weights.data();
  pool.parallel_for(n, n_threads, [&](int64_t begin, int64_t end) {
    for (int64_t r = begin; r < end; ++r) wt->to_float(w.row(r), weights + r * k, k);
  });
  if (scratch.converted.size() < size_t(n_rows_x * k)) scratch.converted.resize(size_t(n_rows_x * k));
  if (compute.converted.size() < x_row * size_t(n_rows_x)) compute.converted.resize(x_row * size_t(n_rows_x));
  float* xr = scratch.converted.data();
  pool.parallel_for(n_rows_x, n_threads, [&](int64_t begin, int64_t end) {
    for (int64_t m = begin; m < end; ++m) {
      // Converting there and back gives the activations the rounding of the product format. F32
      // has none, so a copy does.
      if (wt->vec_dot_type == DType::F32) {
        std::memcpy(xr + m * k, x + m * k, size_t(k) * sizeof(float));
      } else {
        // Each row has its own slot of x_row bytes, so threads sharing this buffer do not overlap.
        uint8_t* tmp = compute.converted.data() + size_t(m) * x_row;
        xt->from_float(x + m * k, tmp, k);
        xt->to_float(tmp, xr + m * k, k);
      }
    }
  });
  gemm_f32(n_rows_x, n, k, xr, k, weights, k, BLayout::NK, y, n, compute);
}

}  // namespace vocira_infer
