/*
 * Walks a WAV file window by window, drops the quiet windows and hands the others to the
 * transcriber, gathering one list of segments timed from the start of the file. A running count of
 * samples, set against the length in the file's header, drives the progress figure and advances
 * for skipped windows too. Windows are handled strictly one after another, since both the count
 * and the order of the segments depend on it.
 */
#include "vocira/stt/long_audio.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cmath>

#include "vocira/audio/wav_windows.hpp"

namespace vocira_stt::long_audio {

using vocira_core::Err;
using vocira_core::Result;
using vocira_core::meeting::TimedSegment;

namespace {

// Samples per channel that the file's header announces (0 when unknown);
// only used to express progress.
uint64_t announced_samples(const std::filesystem::path& wav) {
  // libsndfile expects the format field to be zero when a file is opened for reading, hence the
  // empty initialiser.
  SF_INFO info{};
  SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
  if (file == nullptr) return 0;
  sf_close(file);
  return info.frames > 0 ? uint64_t(info.frames) : 0;
}

}  // namespace

// For the samples 0.003 and -0.004 the squares sum to 0.000025, their mean is 0.0000125 and the
// root about 0.00354, just loud enough to be transcribed. An empty span gives 0 rather than a
// division by zero.
float loudness(std::span<const float> samples) {
  if (samples.empty()) return 0.0f;
  float sum = 0.0f;
  for (float x : samples) sum += x * x;
  return std::sqrt(sum / float(samples.size()));
}

Result<std::vector<TimedSegment>, vocira_core::Error> transcribe_file_windowed(
    vocira_core::engine::Transcriber& transcriber, const std::filesystem::path& wav,
    const vocira_core::engine::TranscribeOptions& options, std::chrono::nanoseconds window,
    const vocira_core::ProgressFn& progress, const vocira_core::CancelFn& cancel) {
  auto windows = vocira_audio::wav::WavWindows::open(wav, window);
  if (!windows) return Err(std::move(windows).error());
  // At least 1, because it is a divisor below. With an unknown length the percentage overshoots
  // and is capped at 100 after the first non-empty window.
  const uint64_t total = std::max<uint64_t>(announced_samples(wav), 1);

  std::vector<TimedSegment> segments;
  uint64_t done = 0;
  progress(0);
  while (true) {
    // The end of the file is tested before the cancel, so a cancel that arrives after the last
    // window doesn't discard a finished result. A cancel does win over a read error.
    auto next = windows->next();
    if (next && !*next) break;
    if (cancel()) return Err(vocira_core::Error::cancelled());
    if (!next) return Err(std::move(next).error());
    const vocira_audio::wav::Window& w = **next;

    // NaN loudness fails the comparison and skips the window too.
    if (!w.samples.empty() && loudness(w.samples) >= kSilenceRms) {
      vocira_core::engine::TranscribeOptions within = options;
      within.cancel = cancel;
      within.background = true;
      // Captures the counters by reference, so it may be called only while this window is being
      // transcribed. With 1000 samples in total, 400 done and a window of 200, a report of 50
      // percent gives (400 + 100) / 1000, so 50 overall.
      within.progress = [&, window_samples = w.samples.size()](uint8_t percent) {
        const double part = double(window_samples) * std::min<uint8_t>(percent, 100) / 100.0;
        const double overall = std::round((double(done) + part) / double(total) * 100.0);
        progress(uint8_t(std::min(overall, 100.0)));
      };
      auto found = transcriber.transcribe_timed(w.samples, within);
      if (!found) return Err(std::move(found).error());
      for (TimedSegment& s : *found) {
        // The transcriber counts from the start of the window: a segment at 1,500 ms in a window
        // starting at 600,000 ms ends up at 601,500 ms.
        s.start_ms += w.start_ms;
        s.end_ms += w.start_ms;
        segments.push_back(std::move(s));
      }
    }
    done += w.samples.size();
    const double percent = std::round(double(done) / double(total) * 100.0);
    progress(uint8_t(std::min(percent, 100.0)));
  }
  progress(100);
  return segments;
}

}  // namespace vocira_stt::long_audio
