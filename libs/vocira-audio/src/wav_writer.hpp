// Writes 16 kHz mono 16-bit samples to a WAV file through an 8 KiB buffer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "vocira/audio/audio_error.hpp"
#include "vocira/core/result.hpp"

namespace vocira_audio::wav {

// The 32-bit RIFF size (36 + data bytes) caps the data at the largest even
// size that fits: about 37 hours of audio.
inline constexpr std::uint64_t kMaxDataBytes = (0xFFFFFFFFull - 36) & ~1ull;

class WavWriter {
 public:
  // Makes the file anew, owner-only and never through a link at its name
  // (vocira_core::create_new_file), and buffers the header with both sizes 0.
  static vocira_core::Result<WavWriter, AudioError> create(const std::filesystem::path& path,
                                                           std::uint64_t max_data_bytes = kMaxDataBytes);
  WavWriter(WavWriter&& other) noexcept;
  WavWriter& operator=(WavWriter&&) = delete;
  // Unless finalised: a last attempt to make both sizes match what reached the
  // disk; errors are ignored.
  ~WavWriter();

  // Converts and buffers the samples; those past the size cap are dropped
  // (logged once). Fails with the file system's text.
  vocira_core::Status write(std::span<const float> samples);
  // Flushes and writes both sizes; answers the number of samples written.
  vocira_core::Result<std::uint64_t, AudioError> finalize();

  std::uint64_t samples_written() const { return data_bytes_ / 2; }

 private:
  WavWriter(int fd, std::uint64_t max_data_bytes);
  vocira_core::Status flush();
  vocira_core::Status write_sizes(std::uint64_t data_bytes);

  int fd_ = -1;
  std::uint64_t max_data_bytes_;
  std::uint64_t data_bytes_ = 0;     // accepted into the file, buffered or not
  std::uint64_t flushed_bytes_ = 0;  // of the file, header included, on disk
  bool cap_logged_ = false;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace vocira_audio::wav
