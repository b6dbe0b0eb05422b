#pragma once

// WAV files for tests, in the one format recordings use: 16 kHz, mono,
// 16-bit little-endian PCM behind a 44-byte header. Written and read by hand
// here, not by vocira-audio, so that tests of its reader and writer never
// share code with what they check, and programs without it can read speech.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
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

// The 16-bit samples of a WAV file's "data" chunk, the chunks before it
// skipped; empty when the file is no RIFF/WAVE file or has no such chunk.
// The format fields are not checked: the callers know their files.
inline std::vector<std::int16_t> read_wav(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return {};
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    std::uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (bytes.compare(at, 4, "data") == 0) {
      std::vector<std::int16_t> samples(std::min<std::size_t>(size, bytes.size() - at - 8) / 2);
      std::memcpy(samples.data(), bytes.data() + at + 8, samples.size() * 2);
      return samples;
    }
    at += 8 + std::size_t{size} + (size & 1);
  }
  return {};
}

// `count` samples of a 400 Hz square wave: 20 at +3000, then 20 at -3000.
inline std::vector<std::int16_t> square_wave(std::size_t count) {
  std::vector<std::int16_t> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::int16_t>((i % 40) < 20 ? 3000 : -3000);
  return out;
}

}  // namespace vocira_test
