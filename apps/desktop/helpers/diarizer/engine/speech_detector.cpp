#include "speech_detector.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vocira_diarizer::engine {
namespace {

double tuning(const char* name, double fallback) {
  const char* text = std::getenv(name);
  return text ? std::atof(text) : fallback;
}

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
  float floor = percentile(smooth, tuning("VD_FLOOR_Q", 0.05));
  float loud = percentile(smooth, tuning("VD_LOUD_Q", 0.95));
  float threshold = floor + static_cast<float>(std::max(tuning("VD_MIN_DB", 5.0),
                                                         tuning("VD_FRAC", 0.3) * (loud - floor)));

  std::vector<char> speech(frames);
  for (int t = 0; t < frames; ++t) speech[t] = smooth[t] > threshold;

  // Gaps shorter than this inside speech are pauses, not turns' ends.
  const int max_gap = static_cast<int>(tuning("VD_GAP", 40));
  const int min_island = static_cast<int>(tuning("VD_ISLAND", 15));
  int t = 0;
  while (t < frames) {
    if (!speech[t]) { ++t; continue; }
    int begin = t;
    while (t < frames && speech[t]) ++t;
    if (!regions.empty() && begin - regions.back().end <= max_gap) {
      regions.back().end = t;
    } else {
      regions.push_back({begin, t});
    }
  }
  std::erase_if(regions, [&](const Region& r) { return r.end - r.begin < min_island; });
  return regions;
}

}  // namespace vocira_diarizer::engine
