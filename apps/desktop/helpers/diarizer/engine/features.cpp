/*
 * Turns 16 kHz samples into one row of cepstra and one speech-band level per 10 ms frame.
 * compute_features takes each frame through mean removal, pre-emphasis, a window and the FFT; the
 * power spectrum then feeds both the level and, by way of the mel filters, a logarithm and a
 * cosine transform, the cepstra. The FFT and filter tables are built on the first call and only
 * read afterwards.
 */
#include "features.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>

namespace vocira_diarizer::engine {
namespace {

// Must be a power of two for the radix-2 transform and no shorter than a frame. At 16 kHz one bin
// spans 31.25 Hz.
constexpr int kFftSize = 512;
constexpr int kBins = kFftSize / 2 + 1;
constexpr int kMelBands = 40;
constexpr double kMelLow = 70.0;
constexpr double kMelHigh = 7000.0;
constexpr double kSpeechBandLow = 250.0;
constexpr double kSpeechBandHigh = 3800.0;

double hz_to_mel(double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); }
double mel_to_hz(double mel) { return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0); }

// Iterative radix-2 FFT of a fixed size with precomputed twiddles.
class Fft {
 public:
  Fft() {
    for (int i = 0; i < kFftSize / 2; ++i) {
      double angle = -2.0 * std::numbers::pi * i / kFftSize;
      twiddle_[i] = {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
    }
    // Counts j upwards with its bits mirrored, carrying from the top bit down: i = 1, 2, 3 gives
    // 256, 128, 384.
    for (int i = 0, j = 0; i < kFftSize; ++i) {
      reversed_[i] = j;
      int bit = kFftSize >> 1;
      for (; j & bit; bit >>= 1) j ^= bit;
      j |= bit;
    }
  }

  void transform(std::array<std::complex<float>, kFftSize>& data) const {
    for (int i = 0; i < kFftSize; ++i) {
      // Swapping only when i is the smaller index exchanges each pair once; a second swap would
      // undo the first.
      if (i < reversed_[i]) std::swap(data[i], data[reversed_[i]]);
    }
    for (int size = 2; size <= kFftSize; size <<= 1) {
      int half = size / 2;
      // All stages share one twiddle table: a stage of size 8 uses every 64th entry.
      int step = kFftSize / size;
      for (int start = 0; start < kFftSize; start += size) {
        for (int k = 0; k < half; ++k) {
          auto t = twiddle_[k * step] * data[start + k + half];
          data[start + k + half] = data[start + k] - t;
          data[start + k] += t;
        }
      }
    }
  }

 private:
  std::array<std::complex<float>, kFftSize / 2> twiddle_{};
  std::array<int, kFftSize> reversed_{};
};

// Triangular mel filters over the power spectrum.
struct MelBank {
  std::array<int, kMelBands> first{};
  std::array<std::vector<float>, kMelBands> weights;

  MelBank() {
    double low = hz_to_mel(kMelLow);
    double high = hz_to_mel(kMelHigh);
    std::array<double, kMelBands + 2> edges{};
    for (int i = 0; i < kMelBands + 2; ++i) {
      // Band edges are evenly spaced in mel and kept as fractional bins. Band b rises from edge b
      // to b + 1 and falls to b + 2, so neighbours overlap.
      edges[i] = mel_to_hz(low + (high - low) * i / (kMelBands + 1)) * kFftSize / 16000.0;
    }
    for (int b = 0; b < kMelBands; ++b) {
      // Only whole bins inside the triangle get a weight. Band 0 has edges near 2.24, 3.66 and
      // 5.17, so it covers bins 3 to 5, and bin 3 weighs about 0.53.
      int from = static_cast<int>(std::ceil(edges[b]));
      int to = static_cast<int>(std::floor(edges[b + 2]));
      first[b] = from;
      for (int k = from; k <= to && k < kBins; ++k) {
        double w = k <= edges[b + 1] ? (k - edges[b]) / (edges[b + 1] - edges[b])
                                     : (edges[b + 2] - k) / (edges[b + 2] - edges[b + 1]);
        weights[b].push_back(static_cast<float>(std::max(w, 0.0)));
      }
    }
  }
};

}  // namespace

Features compute_features(std::span<const float> samples) {
  static const Fft fft;
  static const MelBank mel;
  std::array<float, kFrameLength> window{};
  for (int i = 0; i < kFrameLength; ++i) {
    window[i] = static_cast<float>(0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * i / (kFrameLength - 1)));
  }
  std::array<std::array<float, kMelBands>, kCepstra> dct{};
  for (int c = 0; c < kCepstra; ++c) {
    for (int b = 0; b < kMelBands; ++b) {
      // Using c + 1 leaves out the constant term, which would carry overall loudness.
      dct[c][b] = static_cast<float>(std::cos(std::numbers::pi * (c + 1) * (b + 0.5) / kMelBands) *
                                     std::sqrt(2.0 / kMelBands));
    }
  }
  // Rounds down to bins 8 and 121.
  int band_low = static_cast<int>(kSpeechBandLow * kFftSize / 16000.0);
  int band_high = static_cast<int>(kSpeechBandHigh * kFftSize / 16000.0);

  Features out;
  if (samples.size() < static_cast<std::size_t>(kFrameLength)) return out;
  // Only full frames count: 16000 samples give 15600 / 160 + 1 = 98 frames. The size check above
  // keeps the unsigned subtraction from wrapping.
  out.frames = static_cast<int>((samples.size() - kFrameLength) / kFrameHop) + 1;
  out.cepstra.resize(static_cast<std::size_t>(out.frames) * kCepstra);
  out.level_db.resize(out.frames);

  std::array<std::complex<float>, kFftSize> buffer{};
  std::array<float, kBins> power{};
  std::array<float, kMelBands> log_mel{};
  for (int t = 0; t < out.frames; ++t) {
    const float* x = samples.data() + static_cast<std::size_t>(t) * kFrameHop;
    float mean = 0;
    for (int i = 0; i < kFrameLength; ++i) mean += x[i];
    mean /= kFrameLength;
    // Starting from the first sample itself avoids a false jump at the frame's edge.
    float previous = x[0] - mean;
    for (int i = 0; i < kFftSize; ++i) {
      if (i < kFrameLength) {
        float v = x[i] - mean;
        buffer[i] = {(v - 0.97f * previous) * window[i], 0.0f};
        // Keeps the value before windowing, as pre-emphasis needs the plain neighbour. Positions
        // past the frame are zeroed because the transform overwrote the buffer.
        previous = v;
      } else {
        buffer[i] = {0.0f, 0.0f};
      }
    }
    fft.transform(buffer);
    double band = 0;
    for (int k = 0; k < kBins; ++k) {
      power[k] = std::norm(buffer[k]);
      if (k >= band_low && k <= band_high) band += power[k];
    }
    // The small constant keeps the logarithm finite: pure silence gives -90 dB.
    out.level_db[t] = static_cast<float>(10.0 * std::log10(band + 1e-9));
    for (int b = 0; b < kMelBands; ++b) {
      float energy = 0;
      const auto& w = mel.weights[b];
      for (std::size_t k = 0; k < w.size(); ++k) energy += w[k] * power[mel.first[b] + k];
      log_mel[b] = std::log(energy + 1e-8f);
    }
    float* c = out.cepstra.data() + static_cast<std::size_t>(t) * kCepstra;
    for (int i = 0; i < kCepstra; ++i) {
      float sum = 0;
      for (int b = 0; b < kMelBands; ++b) sum += dct[i][b] * log_mel[b];
      c[i] = sum;
    }
  }
  return out;
}

}  // namespace vocira_diarizer::engine
