/*
 * Resolves type ids 12 to 15 and 30 to traits held here and passes other ids on to type_traits.
 * Row sizing, row decoding and the matrix product start from that lookup. The product follows the
 * weight's vec_dot_type to a second set of traits, which says how activations are converted, then
 * hands both to row_product.
 */
#include <algorithm>
#include <limits>

#include "cpu_features.hpp"
#include "kquants_kernels.hpp"
#include "row_product.hpp"
#include "vocira/infer/kquants.hpp"

namespace vocira_infer {
namespace {

using namespace kquants;

struct Table {
  TypeTraits bf16, q4_k, q5_k, q6_k, q8_k;
};

Table make_table() {
#if defined(__x86_64__)
  const bool simd = cpu_has_avx2_fma_f16c();
#else
  const bool simd = false;
#endif
  auto pick = [simd](auto portable, [[maybe_unused]] auto fast) {
#if defined(__x86_64__)
    return simd ? fast : portable;
#else
    return portable;
#endif
  };
  Table t;
  t.bf16 = {"bf16", 1, 2, bf16_to_float, float_to_bf16, kBF16, pick(dot_bf16, dot_bf16_avx2)};
  t.q4_k = {"q4_K", kQK_K, sizeof(BlockQ4_K), q4_k_to_float, nullptr, kQ8_K,
            pick(dot_q4_k_q8_k, dot_q4_k_q8_k_avx2)};
  t.q5_k = {"q5_K", kQK_K, sizeof(BlockQ5_K), q5_k_to_float, nullptr, kQ8_K,
            pick(dot_q5_k_q8_k, dot_q5_k_q8_k_avx2)};
  t.q6_k = {"q6_K", kQK_K, sizeof(BlockQ6_K), q6_k_to_float, nullptr, kQ8_K,
            pick(dot_q6_k_q8_k, dot_q6_k_q8_k_avx2)};
  // No dot product here: the q4_K, q5_K and q6_K products read this format on the activation side,
  // so it needs from_float instead.
  t.q8_k = {"q8_K", kQK_K, sizeof(BlockQ8_K), q8_k_to_float, float_to_q8_k, kQ8_K, nullptr};
  return t;
}

}  // namespace

const TypeTraits* gguf_type_traits(int32_t type_id) {
  // Built on the first call and never changed afterwards, so the returned pointers stay valid for
  // the callers that keep them.
  static const Table table = make_table();
  switch (type_id) {
    case 12: return &table.q4_k;
    case 13: return &table.q5_k;
    case 14: return &table.q6_k;
    case 15: return &table.q8_k;
    case 30: return &table.bf16;
    default: return type_traits(type_id);
  }
}

std::optional<size_t> gguf_row_bytes(int32_t type_id, int64_t n) {
  const TypeTraits* traits = gguf_type_traits(type_id);
  if (!traits || n < 0 || n % traits->block_size != 0) return std::nullopt;
  const uint64_t blocks = uint64_t(n / traits->block_size);
  // Dividing the limit tests for overflow without performing the multiplication that could wrap.
  if (blocks > std::numeric_limits<size_t>::max() / traits->block_bytes) return std::nullopt;
  return size_t(blocks) * traits->block_bytes;
}

void gguf_row_to_float(const Tensor& w, int64_t row, float* out) {
  gguf_type_traits(w.type)->to_float(w.row(row), out, w.ne[0]);
}

void gguf_matmul(const Tensor& w, const float* x, int64_t n_rows_x, float* y, ThreadPool& pool,
                 int n_threads, GgufMatmulScratch& scratch) {
  const int64_t k = w.ne[0];
  const int64_t n = w.ne[1];
  const TypeTraits* wt = gguf_type_traits(w.type);
  const TypeTraits* xt = gguf_type_traits(wt->vec_dot_type);
  const size_t x_row = *gguf_row_bytes(int32_t(wt->vec_dot_type), k);

  // Too little work is not worth waking other threads for.
  const int64_t work = k * n * n_rows_x;
  // With k = 1024, n = 1024 and one row, work allows up to 8 threads; a quotient of 0 is raised to
  // 1. The inner max keeps clamp's upper bound from falling below its lower one.
  n_threads = int(std::clamp<int64_t>(work / (128 * 1024), 1, std::max(1, n_threads)));

  row_product(w, *wt, *xt, x_row, x, n_rows_x, y, pool, n_threads, scratch.converted);
}

}  // namespace vocira_infer
