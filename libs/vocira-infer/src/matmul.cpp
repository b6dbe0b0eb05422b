#include "vocira/infer/matmul.hpp"

#include <algorithm>

namespace vocira_infer {

void matmul(const Tensor& w, const float* x, int64_t n_rows_x, float* y, ThreadPool& pool,
            int n_threads, MatmulScratch& scratch) {
  const int64_t k = w.ne[0];
  const int64_t n = w.ne[1];
  const TypeTraits* wt = type_traits(w.type);
  const TypeTraits* xt = type_traits(wt->vec_dot_type);
  const size_t x_row = *row_bytes(wt->vec_dot_type, k);

  // Small products (a decoder step on a narrow matrix) are not worth waking
  // other threads for: about 256 K multiply-adds per thread at least.
  const int64_t work = k * n * n_rows_x;
  n_threads = int(std::clamp<int64_t>(work / (256 * 1024), 1, std::max(1, n_threads)));

  // Convert the activations once into the format the weight's dot product reads.
  scratch.converted.resize(x_row * size_t(n_rows_x));
  uint8_t* xc = scratch.converted.data();
  pool.parallel_for(n_rows_x, n_threads, [&](int64_t begin, int64_t end) {
    for (int64_t m = begin; m < end; ++m) xt->from_float(x + m * k, xc + size_t(m) * x_row, k);
  });

  // Each thread takes a range of weight rows; within it, a tile of weight
  // rows stays in cache while every activation row passes by.
  constexpr int64_t kTile = 16;
  const VecDotFn dot = wt->vec_dot;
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
