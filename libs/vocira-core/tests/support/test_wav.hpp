#pragma once

// WAV files for tests, in the one format recordings use: 16 kHz, mono,
// 16-bit little-endian PCM behind a 44-byte header. Written by hand here, not
// by vocira-audio, so that tests of the readers never share code with the
// writer they check.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace vocira_test {

// What the header says of the file's length.
enum class WavSizes {
  kFinished,    // the RIFF and data sizes of the samples written
  kUnfinished,  // both 0, as a recorder that never finished leaves them
};

// Writes `samples` to `path` (replacing the file) behind the header.
inline void write_wav(const std::filesystem::path& path, const std::vector<std::int16_t>& samples,
                      WavSizes sizes = WavSizes::kFinished) {
  const auto data = static_cast<std::uint32_t>(samples.size() * 2);
  const bool finished = sizes == WavSizes::kFinished;
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(finished ? 36 + data : 0);
  out.write("WAVEfmt ", 8);
  u32(16);     // fmt chunk size
  u16(1);      // PCM
  u16(1);      // channels
  u32(16000);  // sample rate
  u32(32000);  // bytes a second
  u16(2);      // bytes a frame
  u16(16);     // bits a sample
  out.write("data", 4);
  u32(finished ? data : 0);
  out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(data));
}

// `count` samples of a 400 Hz square wave: 20 at +3000, then 20 at -3000.
inline std::vector<std::int16_t> square_wave(std::size_t count) {
  std::vector<std::int16_t> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::int16_t>((i % 40) < 20 ? 3000 : -3000);
  return out;
}

}  // namespace vocira_test
