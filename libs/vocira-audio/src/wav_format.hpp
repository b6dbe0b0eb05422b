// The WAV container: the fixed header of meeting recordings, and the reading
// of any RIFF/WAVE header up to the start of its samples.
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <string>

#include "vocira/core/result.hpp"

namespace vocira_audio::wav {

inline constexpr std::size_t kHeaderBytes = 44;
inline constexpr std::uint32_t kMeetingRate = 16000;

// The 44-byte header of a 16 kHz mono 16-bit PCM file while it is being
// recorded: both sizes 0. Finalising writes 36 + data bytes at offset 4 and
// the data bytes at offset 40.
std::array<std::uint8_t, kHeaderBytes> meeting_header();
inline constexpr std::size_t kRiffSizeOffset = 4;
inline constexpr std::size_t kDataSizeOffset = 40;
std::array<std::uint8_t, 4> le_u32(std::uint32_t value);

struct WavFormat {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits_per_sample = 0;
  bool is_float = false;
  std::uint32_t data_bytes = 0;  // as the header says
  // Whole samples (of all channels) the header's data size holds.
  std::uint64_t sample_count() const;
  std::uint32_t bytes_per_sample() const { return (bits_per_sample + 7u) / 8u; }
  // "2 channels, 44100 Hz, 16-bit integer"
  std::string describe() const;
};

// Reads the header up to the first byte of the "data" chunk's samples, which
// is where the stream is left.
vocira_core::Result<WavFormat> read_header(std::istream& in);

}  // namespace vocira_audio::wav
