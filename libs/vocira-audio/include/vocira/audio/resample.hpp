// Linear resampling to the 16 kHz the speech engines take.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vocira_audio {

// Resamples live blocks one after another with the phase carried from block
// to block. A position in a block's last sample interval holds that block's
// last sample: nothing is taken from the next block, so no block is delayed.
class StreamResampler {
 public:
  // capture_rate must not be 0.
  explicit StreamResampler(std::uint32_t capture_rate) : step(capture_rate / 16000.0) {}

  std::vector<float> feed(std::span<const float> block);

  double step;       // input samples per output sample
  double pos = 0.0;  // next output position, in input samples from the next block's start
};

// Resamples a whole take; an empty input or equal rates give a copy, and a
// rate of 0 gives nothing.
std::vector<float> resample_linear(std::span<const float> input, std::uint32_t from_rate,
                                   std::uint32_t to_rate);

}  // namespace vocira_audio
