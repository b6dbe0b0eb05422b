#include "vocira/infer/matmul.hpp"

#include <algorithm>
#include <array>
#include <atomic>

#include "dispatch.hpp"
#include "vocira/infer/f16.hpp"

namespace vocira_infer {
namespace {

std::atomic<bool> g_skip_products{false};

// Weight rows per unit of work: a tile stays in cache while the activation
// rows pass by.
constexpr int64_t kWeightTile = 16;
// Activation rows sharing each decoded weight block.
constexpr int kRowTile = 8;

// The tiles of kWeightTile weight rows of several products, numbered in a
// row: product i has tiles [first[i], first[i + 1]).
struct Tiles {
  std::array<int64_t, kMaxProducts + 1> first{};
  explicit Tiles(std::span<const Product> products) {
    for (size_t i = 0; i < products.size(); ++i)
      first[i + 1] = first[i] + (products[i].w->ne[1] + kWeightTile - 1) / kWeightTile;
  }
};

// f16 weights: the activations are rounded to f16 once and kept as floats,
// and four weight rows share each load of them.
void matmul_f16(Compute& c, std::span<const Product> products, const float* x, int64_t n_rows_x, int n_threads) {
  const int64_t k = products[0].w->ne[0];
  if (c.converted.size() < size_t(n_rows_x * k) * sizeof(float))
    c.converted.resize(size_t(n_rows_x * k) * sizeof(float));
  auto* xr = reinterpret_cast<float*>(c.converted.data());
  std::copy(x, x + n_rows_x * k, xr);
  round_to_f16(xr, n_rows_x * k);
  const auto dot4 = kernel_set().dot4_f16_f32;
  const Tiles tiles(products);
  c.pool().parallel_for(tiles.first[products.size()], n_threads, [&](int64_t begin, int64_t end) {
    float quad[4];
    size_t i = 0;
    for (int64_t unit = begin; unit < end; ++unit) {
      while (unit >= tiles.first[i + 1]) ++i;
      const Tensor& w = *products[i].w;
      const int64_t n = w.ne[1];
      const int64_t n0 = (unit - tiles.first[i]) * kWeightTile, n1 = std::min(n, n0 + kWeightTile);
      for (int64_t m = 0; m < n_rows_x; ++m) {
        const float* xm = xr + m * k;
        float* ym = products[i].y + m * n;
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

void skip_products_for_timing(bool skip) { g_skip_products.store(skip, std::memory_order_relaxed); }

void matmul(Compute& c, const Tensor& w, const float* x, int64_t n_rows_x, float* y) {
  const Product one[] = {{&w, y}};
  matmul(c, one, x, n_rows_x);
}

void matmul(Compute& c, std::span<const Product> products, const float* x, int64_t n_rows_x) {
  if (g_skip_products.load(std::memory_order_relaxed) || products.empty()) return;
  const Tensor& first = *products[0].w;
  const int64_t k = first.ne[0];

  // Too little work is not worth waking other threads for: about 64 K
  // multiply-adds per thread at least.
  int64_t work = 0;
  for (const Product& p : products) work += k * p.w->ne[1] * n_rows_x;
  const int n_threads = int(std::clamp<int64_t>(work / (64 * 1024), 1, c.n_threads()));
  const TypeTraits& wt = *type_traits(first.type);
  bool same_k = products.size() <= kMaxProducts, all_f16 = true, same_dot = true;
  for (const Product& p : products) {
    same_k = same_k && p.w->ne[0] == k;
    all_f16 = all_f16 && p.w->type == DType::F16;
    same_dot = same_dot && p.w->type != DType::F16 && type_traits(p.w->type)->vec_dot_type == wt.vec_dot_type;
  }
  if (same_k && all_f16) return matmul_f16(c, products, x, n_rows_x, n_threads);
  if (!(same_k && same_dot)) {
    for (const Product& p : products) matmul(c, *p.w, x, n_rows_x, p.y);
    return;
  }

  const TypeTraits& xt = *type_traits(wt.vec_dot_type);
  const size_t x_row = *row_bytes(wt.vec_dot_type, k);

  // Convert the activations once into the format the weights' products read.
  if (c.converted.size() < x_row * size_t(n_rows_x)) c.converted.resize(x_row * size_t(n_rows_x));
  uint8_t* xc = c.converted.data();
  auto convert = [&](int64_t begin, int64_t end) {
    for (int64_t m = begin; m < end; ++m) xt.from_float(x + m * k, xc + size_t(m) * x_row, k);
  };
  if (n_rows_x == 1)
    convert(0, 1);
  else
    c.pool().parallel_for(n_rows_x, n_threads, convert);

  // Each thread takes tiles of weight rows, of all the products in one
  // parallel step; within a tile, every weight row meets the activation
  // rows kRowTile at a time where the format has a tile kernel, one at a
  // time otherwise.
  const Tiles tiles(products);
  c.pool().parallel_for(tiles.first[products.size()], n_threads, [&](int64_t begin, int64_t end) {
    float out[kRowTile];
    size_t i = 0;
    for (int64_t unit = begin; unit < end; ++unit) {
      while (unit >= tiles.first[i + 1]) ++i;
      const Tensor& w = *products[i].w;
      float* y = products[i].y;
      const int64_t n = w.ne[1];
      const TileDotFn tile_dot = n_rows_x > 1 ? type_traits(w.type)->tile_dot : nullptr;
      const VecDotFn dot = type_traits(w.type)->vec_dot;
      const int64_t n0 = (unit - tiles.first[i]) * kWeightTile, n1 = std::min(n, n0 + kWeightTile);
      if (tile_dot) {
        for (int64_t m = 0; m < n_rows_x; m += kRowTile) {
          const int rows = int(std::min<int64_t>(kRowTile, n_rows_x - m));
          const uint8_t* xm = xc + size_t(m) * x_row;
          for (int64_t j = n0; j < n1; ++j) {
            tile_dot(k, w.row(j), xm, x_row, rows, out);
            for (int r = 0; r < rows; ++r) y[(m + r) * n + j] = out[r];
          }
        }
        continue;
      }
      for (int64_t m = 0; m < n_rows_x; ++m) {
        const uint8_t* xr = xc + size_t(m) * x_row;
        float* yr = y + m * n;
        for (int64_t j = n0; j < n1; ++j) yr[j] = dot(k, w.row(j), xr);
      }
    }
  });
}

}  // namespace vocira_infer
