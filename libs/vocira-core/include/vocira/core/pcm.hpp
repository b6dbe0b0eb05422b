// Conversion of captured float samples to the 16-bit PCM that files and the
// cloud stream carry.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vocira_core::audio {

// One float sample as a signed 16-bit value: clamped to [-1, 1], scaled by
// 32767 in float arithmetic and truncated toward zero. NaN gives 0, so
// -1.0 maps to -32767 and -32768 never occurs.
std::int16_t f32_to_i16(float sample) noexcept;

// Two bytes per sample, signed 16-bit little-endian, via f32_to_i16.
// An empty input gives an empty buffer.
std::vector<std::uint8_t> f32_to_pcm16le(std::span<const float> samples);

}  // namespace vocira_core::audio
