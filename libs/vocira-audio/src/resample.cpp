/*
 * Changes sample rates by drawing straight lines between neighbouring samples. StreamResampler
 * does it block by block and carries its position from one call to the next; resample_linear
 * converts a whole recording at once.
 */
#include "vocira/audio/resample.hpp"

#include <cmath>

namespace vocira_audio {

std::vector<float> StreamResampler::feed(std::span<const float> block) {
  if (block.empty()) return {};
  // Equal rates need no work. A step that is zero, negative or not a number also passes the block
  // through, since the loop below could never end with it.
  if (std::abs(step - 1.0) < 0x1p-52 || !(step > 0.0)) {
    return std::vector<float>(block.begin(), block.end());
  }
  const std::size_t n = block.size();
  const double len = static_cast<double>(n);
  std::vector<float> out;
  out.reserve(static_cast<std::size_t>(std::ceil(len / step)) + 1);
  while (pos < len) {
    const auto i = static_cast<std::size_t>(pos);
    const float a = block[i];
    // The next block is not known yet, so a position past the last sample holds that sample's
    // value.
    const float b = i + 1 < n ? block[i + 1] : a;
    out.push_back(a + (b - a) * static_cast<float>(pos - static_cast<double>(i)));
    pos += step;
  }
  // Keeps the phase across blocks: with step 3 and 4 samples, positions 0 and 3 are read, pos
  // reaches 6, and the next block starts at index 2.
  pos -= len;
  return out;
}

std::vector<float> resample_linear(std::span<const float> input, std::uint32_t from_rate,
                                   std::uint32_t to_rate) {
  if (input.empty() || from_rate == to_rate) return std::vector<float>(input.begin(), input.end());
  if (from_rate == 0 || to_rate == 0) return {};
  const double ratio = static_cast<double>(from_rate) / static_cast<double>(to_rate);
  const std::size_t len = input.size();
  const auto out_len = static_cast<std::size_t>(std::floor(static_cast<double>(len) / ratio));
  std::vector<float> out(out_len);
  for (std::size_t k = 0; k < out_len; ++k) {
    // From 44100 to 16000 Hz the ratio is 2.75625, so output 1 lies about three quarters of the
    // way from input 2 to input 3.
    const double p = ratio * static_cast<double>(k);
    std::size_t i = static_cast<std::size_t>(p);
    if (i >= len) i = len - 1;  // rounding at the very end
    const float a = input[i];
    const float b = i + 1 < len ? input[i + 1] : a;
    out[k] = a + (b - a) * static_cast<float>(p - static_cast<double>(i));
  }
  return out;
}

}  // namespace vocira_audio
