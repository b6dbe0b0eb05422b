/*
 * Converts by shifting bits, since bf16 is the upper half of a float.
 */
#include <cstring>

#include "vocira/infer/kquants.hpp"

namespace vocira_infer {

float bf16_to_f32(uint16_t h) {
  const uint32_t bits = uint32_t(h) << 16;
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

uint16_t f32_to_bf16(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  // Rounding would carry 0x7fffffff into the sign, giving 0x8000, negative zero.
  if ((bits & 0x7fffffff) > 0x7f800000) return uint16_t((bits >> 16) | 64);  // quiet NaN
  // Ties: 0x3f808000 gives 0x3f80, 0x3f818000 gives 0x3f82.
  return uint16_t((bits + (0x7fff + ((bits >> 16) & 1))) >> 16);
}

}  // namespace vocira_infer
