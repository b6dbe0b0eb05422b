#include "vocira/core/pcm.hpp"

#include <cmath>

namespace vocira_core::audio {

std::int16_t f32_to_i16(float sample) noexcept {
  // NaN fails both comparisons and is caught below; casting it (or any value
  // outside the int16 range) directly would be undefined behaviour.
  if (sample < -1.0f) {
    sample = -1.0f;
  } else if (sample > 1.0f) {
    sample = 1.0f;
  }
  const float scaled = sample * 32767.0f;
  if (std::isnan(scaled)) {
    return 0;
  }
  return static_cast<std::int16_t>(std::trunc(scaled));
}

std::vector<std::uint8_t> f32_to_pcm16le(std::span<const float> samples) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(samples.size() * 2);
  for (const float sample : samples) {
    const auto value = static_cast<std::uint16_t>(f32_to_i16(sample));
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
  }
  return bytes;
}

}  // namespace vocira_core::audio
