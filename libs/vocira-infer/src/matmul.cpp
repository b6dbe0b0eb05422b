#include "vocira/infer/matmul.hpp"

#include <algorithm>

#include "cpu_features.hpp"
#include "kernels.hpp"
#include "row_product.hpp"
#include "vocira/infer/f16.hpp"

namespace vocira_infer {
namespace {

// f16 weights: the activations are rounded to f16 once and kept as floats,
// and four weight rows share each load of them.
void matmul_f16(const Tensor& w, const float* x, int64_t n_rows_x, float* y, ThreadPool& pool,
                int n_threads, MatmulScratch& scratch) {
  const int64_t k = w.ne[0], n = w.ne[1];
  scratch.converted.resize(size_t(n_rows_x * k) * sizeof(float));
  auto* xr = reinterpret_cast<float*>(scratch.converted.data());
  std::copy(x, x + n_rows_x * k, xr);
  round_to_f16(xr, n_rows_x * k);
  auto dot4 = kernels::dot4_f16_f32;
#if defined(__x86_64__)
  if (cpu_has_avx2_fma_f16c()) dot4 = kernels::dot4_f16_f32_avx2;
#endif
  constexpr int64_t kTile = 16;
  pool.parallel_for((n + kTile - 1) / kTile, n_threads, [&](int64_t begin, int64_t end) {
    float quad[4];
    for (int64_t tile = begin; tile < end; ++tile) {
      const int64_t n0 = tile * kTile, n1 = std::min(n, n0 + kTile);
      for (int64_t m = 0; m < n_rows_x; ++m) {
        const float* xm = xr + m * k;
        float* ym = y + m * n;
        int64_t j = n0;
        for (; j + 4 <= n1; j += 4) {
          dot4(k, w.row(j), w.row_stride, xm, quad);
          std::copy(quad, quad + 4, ym + j);
        }
        for (; j < n1; ++j) {
          // Fewer than four rows left: pad with the last row.
          dot4(k, w.row(j), 0, xm, quad);
          ym[j] = quad[0];
        }
      }
    }
  });
}

}  // namespace

void matmul(const Tensor& w, const float* x, int64_t n_rows_x, float* y, ThreadPool& pool,
            int n_threads, MatmulScratch& scratch) {
  const int64_t k = w.ne[0];
  const int64_t n = w.ne[1];

  // Small products (a decoder step on a narrow matrix) are not worth waking
  // other threads for: about 256 K multiply-adds per thread at least.
  const int64_t work = k * n * n_rows_x;
  n_threads = int(std::clamp<int64_t>(work / (256 * 1024), 1, std::max(1, n_threads)));
  if (w.type == DType::F16) return matmul_f16(w, x, n_rows_x, y, pool, n_threads, scratch);

  const TypeTraits* wt = type_traits(w.type);
  const TypeTraits* xt = type_traits(wt->vec_dot_type);
  const size_t x_row = *row_bytes(wt->vec_dot_type, k);

  row_product(w, *wt, *xt, x_row, x, n_rows_x, y, pool, n_threads, scratch.converted);
}

void row_product(const Tensor& w, const TypeTraits& wt, const TypeTraits& xt, size_t x_row,
                 const float* x, int64_t n_rows_x, float* y, ThreadPool& pool, int n_threads,
                 std::vector<uint8_t>& converted) {
  const int64_t k = w.ne[0];
  const int64_t n = w.ne[1];

  // Convert the activations once into the format the weight's dot product reads.
  converted.resize(x_row * size_t(n_rows_x));
  uint8_t* xc = converted.data();
  pool.parallel_for(n_rows_x, n_threads, [&](int64_t begin, int64_t end) {
    for (int64_t m = begin; m < end; ++m) xt.from_float(x + m * k, xc + size_t(m) * x_row, k);
  });

  // Each thread takes a range of weight rows; within it, a tile of weight
  // rows stays in cache while every activation row passes by.
  constexpr int64_t kTile = 16;
  const VecDotFn dot = wt.vec_dot;
  pool.parallel_for((n + kTile - 1) / kTile, n_threads, [&](int64_t begin, int64_t end) {
    for (int64_t tile = begin; tile < end; ++tile) {
      const int64_t n0 = tile * kTile, n1 = std::min(n, n0 + kTile);
      for (int64_t m = 0; m < n_rows_x; ++m) {
        const uint8_t* xr = xc + size_t(m) * x_row;
        float* yr = y + m * n;
        for (int64_t j = n0; j < n1; ++j) yr[j] = dot(k, w.row(j), xr);
      }
    }
  });
}

}  // namespace vocira_infer
