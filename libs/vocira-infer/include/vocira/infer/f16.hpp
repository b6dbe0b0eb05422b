// IEEE half precision <-> float, rounding to nearest even like the F16C
// instructions, so rounding points match across the SIMD and portable paths.
#pragma once

#include <cstdint>

namespace vocira_infer {

float f16_to_f32(uint16_t h);
uint16_t f32_to_f16(float f);

// Bulk conversions (SIMD where available).
void f16_to_f32_row(const uint16_t* src, float* dst, int64_t n);
void f32_to_f16_row(const float* src, uint16_t* dst, int64_t n);

// Rounds floats to the nearest half-precision value, in place.
void round_to_f16(float* values, int64_t n);

}  // namespace vocira_infer
