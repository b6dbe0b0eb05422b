// Reads a meeting recording (16 kHz mono WAV) back in fixed-length windows
// of float samples, so a recording of hours never sits in memory whole.
//
//   auto windows = wav::WavWindows::open(path, std::chrono::seconds(600));
//   while (true) {
//     auto w = windows->next();            // error, none, or a window
//     if (!w) ...; if (!*w) break;
//     use((*w)->start_ms, (*w)->samples);
//   }
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "vocira/core/result.hpp"

namespace vocira_audio::wav {

struct Window {
  std::uint64_t start_ms;      // from the beginning of the file
  std::vector<float> samples;  // integers scaled by 1 / (2^(bits-1) - 1)
};

class WavWindows {
 public:
  // Fails with the reader's text, or "expected 16 kHz mono, got {format}".
  static vocira_core::Result<WavWindows> open(const std::filesystem::path& path, std::chrono::nanoseconds window);

  // The next window; none at the end. After an error the next call answers none.
  vocira_core::Result<std::optional<Window>> next();

  std::uint64_t window_length() const { return window_length_; }
  // The length of the recording as its header states it.
  std::uint64_t duration_ms() const;

  WavWindows(WavWindows&&) noexcept;
  WavWindows& operator=(WavWindows&&) noexcept;
  ~WavWindows();

 private:
  struct Reader;
  WavWindows(std::unique_ptr<Reader> reader, std::uint64_t window_length);

  std::uint64_t window_length_;
  std::uint64_t position_ = 0;
  std::unique_ptr<Reader> reader_;
};

}  // namespace vocira_audio::wav
