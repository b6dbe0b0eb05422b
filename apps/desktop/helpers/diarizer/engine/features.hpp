// Short-time features of 16 kHz speech: cepstra for telling speakers apart
// and a speech-band level for finding speech.
#pragma once

#include <functional>
#include <span>
#include <vector>

namespace vocira_diarizer::engine {

inline constexpr int kFrameHop = 160;     // 10 ms
inline constexpr int kFrameLength = 400;  // 25 ms
inline constexpr int kCepstra = 19;       // c1..c19; c0 is left to the level
inline constexpr double kFramesPerSecond = 100.0;

struct Features {
  int frames = 0;
  std::vector<float> cepstra;  // frames x kCepstra, row major
  std::vector<float> level_db; // speech-band power per frame, in dB

  const float* frame(int t) const { return cepstra.data() + static_cast<std::size_t>(t) * kCepstra; }
};

Features compute_features(std::span<const float> samples);

}  // namespace vocira_diarizer::engine
