// Byte layouts of the 256-value "K" blocks (Q4_K, Q5_K, Q6_K) that GGUF
// language-model files add, plus Q8_K, the 8-bit activation format their
// products read; and the BF16 conversions.
#pragma once

#include <cstdint>

namespace vocira_infer {

inline constexpr int kQK_K = 256;

struct BlockQ4_K {
  uint16_t d, dmin;    // f16 scales of the sub-block scales and minimums
  uint8_t scales[12];  // eight 6-bit scales and eight 6-bit minimums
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

}  // namespace vocira_infer
