/*
 * Pins the conversion of float samples to 16-bit PCM, one sample at a time and as a byte stream.
 */
#include "vocira/core/pcm.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace vocira_core::audio {
namespace {

// The scale is 32767 on both sides, so -1.0 gives -32767. 0.5 gives 16383.5, cut towards zero to
// 16383; NaN becomes silence.
TEST(PcmTest, ConvertsClampsAndTruncates) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const struct {
    float sample;
    std::int16_t expected;
  } cases[] = {
      {1.0f, 32767},       {1.5f, 32767},        {kInf, 32767},   {-1.0f, -32767},
      {-1.0000305f, -32767}, {-kInf, -32767},    {0.5f, 16383},   {-0.5f, -16383},
      {0.00001f, 0},       {-0.00001f, 0},       {0.0f, 0},       {std::nanf(""), 0},
      {-std::nanf(""), 0}, {std::numeric_limits<float>::max(), 32767},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f32_to_i16(c.sample), c.expected) << c.sample;
  }
}

TEST(PcmTest, WritesTwoLittleEndianBytesPerSample) {
  EXPECT_TRUE(f32_to_pcm16le({}).empty());
  const std::vector<float> samples = {1.0f, -1.0f, 0.5f, std::nanf(""), -2.0f};
  // -1.0 is -32767, or 0x8001, stored as 01 80; -2.0 is clamped to the same bytes.
  const std::vector<std::uint8_t> expected = {0xFF, 0x7F, 0x01, 0x80, 0xFF, 0x3F, 0x00, 0x00, 0x01, 0x80};
  EXPECT_EQ(f32_to_pcm16le(samples), expected);
}

}  // namespace
}  // namespace vocira_core::audio
