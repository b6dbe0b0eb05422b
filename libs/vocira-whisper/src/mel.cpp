/*
 * Turns audio samples into a normalised log-mel spectrogram. log_mel_spectrogram checks the filter
 * bank and the length, pads the samples, and spreads the frames over a thread pool, where each
 * frame is windowed, transformed by fft, turned into power and weighted by the filters. The final
 * scaling needs the maximum over all frames, so it runs after the pool has finished. fft and dft
 * read one table made for kFrameLength, so they work only for lengths that divide it.
 */
#include "vocira/whisper/mel.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "vocira/infer/thread_pool.hpp"

namespace vocira_whisper {
namespace {

constexpr int kPad = kFrameLength / 2;              // reflection in front
constexpr int64_t kTrailingZeros = 30 * kSampleRate;  // one window of silence behind
constexpr double kPi = 3.14159265358979323846;

// Float tables of sin/cos(2 pi k / 400) and the periodic Hann window.
struct Tables {
  std::array<float, kFrameLength> sin_table{}, cos_table{}, hann{};
  Tables() {
    for (int k = 0; k < kFrameLength; ++k) {
      const double theta = 2.0 * kPi * k / kFrameLength;
      // The angle is narrowed to float first, which selects the float versions of sin and cos;
      // computing them in double could change the last bits of the spectrogram.
      sin_table[size_t(k)] = std::sin(float(theta));
      cos_table[size_t(k)] = std::cos(float(theta));
      hann[size_t(k)] = float(0.5 * (1.0 - std::cos(float(theta))));
    }
  }
};

const Tables& tables() {
  // C++ runs this initialisation once even if several threads arrive together; afterwards the
  // table is only read.
  static const Tables t;
  return t;
}

// Plain DFT for the odd sizes at the bottom of the recursion (25 points);
// out holds interleaved re/im.
void dft(const float* in, int n, float* out) {
  const Tables& t = tables();
  const int step = kFrameLength / n;
  for (int k = 0; k < n; ++k) {
    float re = 0.0f, im = 0.0f;
    for (int j = 0; j < n; ++j) {
      // The step maps an n-point angle onto the 400-entry table, and the modulo wraps full turns.
      // For n = 25 the step is 16, so k = 2 and j = 13 give 416, which is entry 16.
      const int idx = (k * j * step) % kFrameLength;
      re += in[j] * t.cos_table[size_t(idx)];
      im -= in[j] * t.sin_table[size_t(idx)];
    }
    out[2 * k] = re;
    out[2 * k + 1] = im;
  }
}

// Radix-2 splitting down to an odd size. `scratch` needs 3 * n floats per
// level; it is carved up as the recursion descends.
void fft(const float* in, int n, float* out, float* scratch) {
  if (n == 1) {
    out[0] = in[0];
    out[1] = 0.0f;
    return;
  }
  if (n % 2 == 1) return dft(in, n, out);
  const int half = n / 2;
  float* even = scratch;
  float* odd = scratch + half;
  for (int i = 0; i < half; ++i) {
    even[i] = in[2 * i];
    odd[i] = in[2 * i + 1];
  }
  // The two halves of the input take n floats, and each half's interleaved output takes another n,
  // which makes the 3 * n per level.
  float* even_out = scratch + n;
  float* odd_out = even_out + n;
  float* deeper = odd_out + n;
  // Both calls may share the deeper scratch, since the first one's result is already in even_out,
  // which the second does not touch.
  fft(even, half, even_out, deeper);
  fft(odd, half, odd_out, deeper);
  const Tables& t = tables();
  const int step = kFrameLength / n;
  for (int k = 0; k < half; ++k) {
    const float re = t.cos_table[size_t(k * step)];
    const float im = -t.sin_table[size_t(k * step)];
    const float ore = odd_out[2 * k], oim = odd_out[2 * k + 1];
    const float tre = re * ore - im * oim;
    const float tim = re * oim + im * ore;
    out[2 * k] = even_out[2 * k] + tre;
    out[2 * k + 1] = even_out[2 * k + 1] + tim;
    // The factor for bin k + half is the negated factor of bin k, so one product serves both bins.
    out[2 * (k + half)] = even_out[2 * k] - tre;
    out[2 * (k + half) + 1] = even_out[2 * k + 1] - tim;
  }
}

}  // namespace

vocira_base::Result<Mel> log_mel_spectrogram(std::span<const float> samples, const MelFilters& filters, int n_threads) {
  constexpr int kBins = kFrameLength / 2 + 1;
  if (filters.n_mel < 1 || filters.n_fft != kBins ||
      filters.data.size() != size_t(filters.n_mel) * kBins) {
    return vocira_base::Err(std::string("mel filter bank is not [n][201]"));
  }
  // Frame indices are int; keep well inside that range.
  if (samples.size() > size_t(std::numeric_limits<int32_t>::max()) - size_t(kTrailingZeros) - 2 * kPad) {
    return vocira_base::Err(std::string("audio too long for a mel spectrogram"));
  }
  const int64_t n = int64_t(samples.size());

  // [reflection of x[1..200]] [x] [30 s + 200 zeros]
  std::vector<float> padded(size_t(n + kTrailingZeros + 2 * kPad), 0.0f);
  for (int k = 0; k < kPad; ++k) {
    // The reflection skips sample 0: slot 0 gets sample 200 and slot 199 gets sample 1. Where the
    // audio is too short to have the source sample, the slot stays 0.
    const int64_t src = kPad - k;
    if (src < n) padded[size_t(k)] = samples[size_t(src)];
  }
  std::copy(samples.begin(), samples.end(), padded.begin() + kPad);

  Mel mel;
  mel.n_mel = filters.n_mel;
  mel.n_len = int32_t((n + kTrailingZeros) / kHopLength);
  mel.n_len_org = int32_t(1 + (n - kPad) / kHopLength);
  mel.data.assign(size_t(mel.n_mel) * size_t(mel.n_len), 0.0f);

  // Frames that can hold audio are transformed; the rest are silence.
  const int64_t n_used = n + kPad;  // samples of `padded` that a frame may read
  // The last of these frames can begin exactly at n_used; avail is then 0 and the frame is all
  // zeros.
  const int n_audio_frames = int(std::min<int64_t>(n_used / kHopLength + 1, mel.n_len));
  // The same value that an all-zero frame would get from the 1e-10 floor below, so skipping the
  // transform does not change the result.
  const float silence = float(std::log10(1e-10));
  const Tables& t = tables();

  n_threads = std::clamp(n_threads, 1, 64);
  vocira_infer::ThreadPool pool(n_threads);
  pool.parallel_for(mel.n_len, n_threads, [&](int64_t begin, int64_t end) {
    std::array<float, kFrameLength> frame{};
    std::array<float, 2 * kFrameLength> spectrum{};
    // The levels 400, 200, 100 and 50 need 3 * 750 = 2250 floats and the 25-point DFT needs none,
    // so 3200 is enough. Each worker range has its own buffers.
    std::vector<float> scratch(size_t(kFrameLength) * 8);
    std::array<float, kBins> power{};
    for (int64_t i = begin; i < end; ++i) {
      if (i >= n_audio_frames) {
        // Data is stored band by band, so a frame is a column; ranges of different frames never
        // write the same element.
        for (int b = 0; b < mel.n_mel; ++b) mel.data[size_t(b) * size_t(mel.n_len) + size_t(i)] = silence;
        continue;
      }
      const int64_t offset = i * kHopLength;
      const int64_t avail = std::min<int64_t>(kFrameLength, n_used - offset);
      for (int64_t j = 0; j < kFrameLength; ++j) {
        frame[size_t(j)] = j < avail ? t.hann[size_t(j)] * padded[size_t(offset + j)] : 0.0f;
      }
      fft(frame.data(), kFrameLength, spectrum.data(), scratch.data());
      for (int j = 0; j < kBins; ++j) {
        power[size_t(j)] = spectrum[size_t(2 * j)] * spectrum[size_t(2 * j)] +
                           spectrum[size_t(2 * j + 1)] * spectrum[size_t(2 * j + 1)];
      }
      for (int b = 0; b < mel.n_mel; ++b) {
        const float* f = filters.data.data() + size_t(b) * kBins;
        double sum = 0.0;
        int k = 0;
        for (; k < kBins - 3; k += 4) {
          // Each group of four products is added in float before it joins the double sum, so
          // regrouping would change the rounding. With 201 bins the groups cover 0 to 199 and the
          // tail loop takes bin 200.
          sum += power[size_t(k)] * f[k] + power[size_t(k + 1)] * f[k + 1] +
                 power[size_t(k + 2)] * f[k + 2] + power[size_t(k + 3)] * f[k + 3];
        }
        for (; k < kBins; ++k) sum += power[size_t(k)] * f[k];
        mel.data[size_t(b) * size_t(mel.n_len) + size_t(i)] = float(std::log10(std::max(sum, 1e-10)));
      }
    }
  });

  double max = -1e20;
  for (float v : mel.data) max = std::max(max, double(v));
  // Values more than 8 below the peak are raised to that floor, then shifted and scaled. With a
  // peak of 0, silence at -10 becomes -8 and ends as -1, while the peak ends as 1.
  const double floor = max - 8.0;
  for (float& v : mel.data) v = float((std::max(double(v), floor) + 4.0) / 4.0);
  return mel;
}

}  // namespace vocira_whisper
