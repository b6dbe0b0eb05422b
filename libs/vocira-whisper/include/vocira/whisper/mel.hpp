// The log-mel spectrogram the encoder reads, computed as the reference
// front end does: 200 samples of reflection in front, 30 s + 200 zeros
// behind, 400-point periodic Hann frames every 160 samples, power spectrum,
// the model's filter bank, log10, and normalisation to [max - 8, max] over
// the whole (padded) array, mapped by (v + 4) / 4.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "vocira/base/result.hpp"
#include "vocira/whisper/model.hpp"

namespace vocira_whisper {

inline constexpr int kSampleRate = 16000;
inline constexpr int kHopLength = 160;        // samples per frame step (10 ms)
inline constexpr int kFrameLength = 400;      // FFT size
inline constexpr int kWindowFrames = 3000;    // one 30 s encoder window

struct Mel {
  int32_t n_mel = 0;
  int32_t n_len = 0;      // frames including the 30 s padding: (n + 480000) / 160
  int32_t n_len_org = 0;  // frames holding audio: 1 + (n - 200) / 160; stops decoding
  std::vector<float> data;  // row-major [n_mel][n_len]

  float at(int band, int frame) const { return data[size_t(band) * size_t(n_len) + size_t(frame)]; }
};

// Samples are 16 kHz mono floats in [-1, 1]. Fails only on input too long to
// index (more than about 3.7 hours) or a filter bank that is not [n][201].
vocira_base::Result<Mel> log_mel_spectrogram(std::span<const float> samples, const MelFilters& filters, int n_threads);

// Convenience: the model's own filter bank.
inline vocira_base::Result<Mel> log_mel_spectrogram(std::span<const float> samples, const Model& model, int n_threads) {
  return log_mel_spectrogram(samples, model.mel_filters(), n_threads);
}

}  // namespace vocira_whisper
