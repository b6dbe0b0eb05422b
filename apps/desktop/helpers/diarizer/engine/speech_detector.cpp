#include "speech_detector.hpp"

#include <algorithm>
#include <cmath>

namespace vocira_diarizer::engine {
namespace {

// The threshold sits this far from the noise floor towards loud speech,
// and at least kMinRiseDb above the floor.
constexpr double kRiseFraction = 0.3;
constexpr double kMinRiseDb = 5.0;
// Pauses up to 0.4 s stay inside a turn; bursts under 0.15 s are not speech.
constexpr int kMaxGapFrames = 40;
constexpr int kMinSpeechFrames = 15;

float percentile(std::vector<float> values, double q) {
  auto at = values.begin() + static_cast<long>(q * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), at, values.end());
  return *at;
}

}  // namespace

std::vector<Region> detect_speech(const std::vector<float>& level_db) {
  const int frames = static_cast<int>(level_db.size());
  std::vector<Region> regions;
  if (frames == 0) return regions;

  // Smoothed level: speech energy fluctuates from phone to phone.
  const int half = 3;
  std::vector<float> smooth(frames);
  for (int t = 0; t < frames; ++t) {
    double sum = 0;
    int from = std::max(0, t - half), to = std::min(frames - 1, t + half);
    for (int i = from; i <= to; ++i) sum += level_db[i];
    smooth[t] = static_cast<float>(sum / (to - from + 1));
  }
  float floor = percentile(smooth, 0.05);
  float loud = percentile(smooth, 0.95);
  float threshold = floor + static_cast<float>(std::max(kMinRiseDb, kRiseFraction * (loud - floor)));

  std::vector<char> speech(frames);
  for (int t = 0; t < frames; ++t) speech[t] = smooth[t] > threshold;

  int t = 0;
  while (t < frames) {
    if (!speech[t]) { ++t; continue; }
    int begin = t;
    while (t < frames && speech[t]) ++t;
    if (!regions.empty() && begin - regions.back().end <= kMaxGapFrames) {
      regions.back().end = t;
    } else {
      regions.push_back({begin, t});
    }
  }
  std::erase_if(regions, [&](const Region& r) { return r.end - r.begin < kMinSpeechFrames; });
  return regions;
}

}  // namespace vocira_diarizer::engine
