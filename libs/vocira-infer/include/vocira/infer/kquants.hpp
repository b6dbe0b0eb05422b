// The formats GGUF language-model files add to the ones in dtype.hpp: BF16
// and the 256-value "K" blocks (Q4_K, Q5_K, Q6_K), plus Q8_K, the 8-bit
// activation format their products read. Numbered as ggml numbers them.
//
// gguf_type_traits() answers for these and for every type of dtype.hpp, so
// a GGUF reader and the products below can treat all of them alike.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "vocira/infer/dtype.hpp"
#include "vocira/infer/tensor.hpp"
#include "vocira/infer/thread_pool.hpp"

namespace vocira_infer {

inline constexpr DType kQ4_K = static_cast<DType>(12);
inline constexpr DType kQ5_K = static_cast<DType>(13);
inline constexpr DType kQ6_K = static_cast<DType>(14);
inline constexpr DType kQ8_K = static_cast<DType>(15);
inline constexpr DType kBF16 = static_cast<DType>(30);

inline constexpr int kQK_K = 256;

struct BlockQ4_K {
  uint16_t d, dmin;     // f16 scales of the sub-block scales and minimums
  uint8_t scales[12];   // eight 6-bit scales and eight 6-bit minimums
  uint8_t qs[kQK_K / 2];
};
struct BlockQ5_K {
  uint16_t d, dmin;
  uint8_t scales[12];
  uint8_t qh[kQK_K / 8];  // fifth bit of value l of sub-block j: bit j of qh[l]
  uint8_t qs[kQK_K / 2];
};
struct BlockQ6_K {
  uint8_t ql[kQK_K / 2];
  uint8_t qh[kQK_K / 4];
  int8_t scales[kQK_K / 16];
  uint16_t d;
};
struct BlockQ8_K {
  float d;
  int8_t qs[kQK_K];
  int16_t bsums[kQK_K / 16];  // sums of each run of 16 quants
};

static_assert(sizeof(BlockQ4_K) == 144);
static_assert(sizeof(BlockQ5_K) == 176);
static_assert(sizeof(BlockQ6_K) == 210);
static_assert(sizeof(BlockQ8_K) == 292);

// Scale and minimum of sub-block j (0..7) of a Q4_K or Q5_K block.
inline void kquant_scale_min(int j, const uint8_t* scales, uint8_t& sc, uint8_t& m) {
  if (j < 4) {
    sc = scales[j] & 63;
    m = scales[j + 4] & 63;
  } else {
    sc = uint8_t((scales[j + 4] & 15) | ((scales[j - 4] >> 6) << 4));
    m = uint8_t((scales[j + 4] >> 4) | ((scales[j] >> 6) << 4));
  }
}

// bf16 <-> float; float to bf16 rounds to nearest even (NaN stays NaN).
float bf16_to_f32(uint16_t h);
uint16_t f32_to_bf16(float f);

// The entry for any type of dtype.hpp or this header, or nullptr.
const TypeTraits* gguf_type_traits(int32_t type_id);
inline const TypeTraits* gguf_type_traits(DType type) {
  return gguf_type_traits(static_cast<int32_t>(type));
}

// Bytes of n elements of any type gguf_type_traits() knows; nothing when n
// is negative, not a whole number of blocks, or the size overflows.
std::optional<size_t> gguf_row_bytes(int32_t type_id, int64_t n);

// Scratch for the converted activations of gguf_matmul(); reused across calls.
struct GgufMatmulScratch {
  std::vector<uint8_t> converted;
};

// y[m][n] = sum_k w[n][k] * x[m][k] for m < n_rows_x, with w of any type
// gguf_type_traits() knows. Activations are first converted to the type's
// product format (as the reference runtime does), then dotted per row.
void gguf_matmul(const Tensor& w, const float* x, int64_t n_rows_x, float* y, ThreadPool& pool,
                 int n_threads, GgufMatmulScratch& scratch);

// Row `row` of a 2-D tensor of any known type, as floats (exact).
void gguf_row_to_float(const Tensor& w, int64_t row, float* out);

}  // namespace vocira_infer
