/*
 * Checks two ways of changing the sample rate by linear interpolation: a resampler fed block by
 * block that remembers its position, and a function that converts a whole buffer at once. The
 * streaming one always aims at 16 kHz, and its step is the input rate divided by 16000. Its
 * position counts input samples from the start of the next block, so output spacing stays even
 * across block borders.
 */
#include "vocira/audio/resample.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace vocira_audio {
namespace {

// Each value equals its index, so an output sample shows the input position it was read from.
std::vector<float> ramp(std::size_t n) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), 0.0f);
  return v;
}

TEST(StreamResampler, CarriesThePhaseFromBlockToBlock) {
  struct Case {
    std::size_t block;
    std::size_t expected_out;
    double pos_after;
  };
  // At 48 kHz the step is 3: 480 samples give 160 and leave the phase at 0,
  // 481 give 161 and leave it at 2 (the next output is 2 samples into the next block).
  for (const Case c : {Case{480, 160, 0.0}, Case{481, 161, 2.0}}) {
    StreamResampler resampler(48000);
    EXPECT_EQ(resampler.step, 3.0);
    const auto out = resampler.feed(ramp(c.block));
    EXPECT_EQ(out.size(), c.expected_out) << c.block;
    EXPECT_EQ(resampler.pos, c.pos_after) << c.block;
    // The last output was read at 3 x (count - 1): 477 for 480 samples, 480 for 481.
    EXPECT_EQ(out.back(), static_cast<float>(3 * (c.expected_out - 1)));
  }
}

TEST(StreamResampler, ContinuesAcrossBlocksWithoutABreak) {
  StreamResampler resampler(48000);
  (void)resampler.feed(ramp(481));  // next position: 2 samples into the next block
  const std::vector<float> next{10.0f, 20.0f, 30.0f, 40.0f, 50.0f, 60.0f};
  const auto out = resampler.feed(next);
  // Starting at 2, the outputs are read at 2 and 5, values 30 and 60. The next position, 8, is 2
  // past this block of 6.
  EXPECT_EQ(out, (std::vector<float>{30.0f, 60.0f}));
  EXPECT_EQ(resampler.pos, 2.0);
}

TEST(StreamResampler, LastIntervalHoldsTheBlocksLastSample) {
  StreamResampler resampler(24000);  // step 1.5
  const auto out = resampler.feed(std::vector<float>{0.0f, 2.0f, 4.0f});
  // positions 0, 1.5 (between 2 and 4), then 3.0 is past the block
  EXPECT_EQ(out, (std::vector<float>{0.0f, 3.0f}));
  StreamResampler up(8000);  // step 0.5
  // Positions 0, 0.5, 1 and 1.5: the last has no right neighbour in the block, so it repeats 2
  // instead of waiting for the next block.
  EXPECT_EQ(up.feed(std::vector<float>{0.0f, 2.0f}), (std::vector<float>{0.0f, 1.0f, 2.0f, 2.0f}));
}

TEST(StreamResampler, At16kHzPassesBlocksThroughAndEmptyBlocksGiveNothing) {
  StreamResampler resampler(16000);
  const std::vector<float> block{0.5f, -0.25f, 0.125f};
  EXPECT_EQ(resampler.feed(block), block);
  EXPECT_EQ(resampler.pos, 0.0);
  StreamResampler other(44100);
  // An empty block must leave the position alone, or the next real block would start out of phase.
  EXPECT_TRUE(other.feed({}).empty());
  EXPECT_EQ(other.pos, 0.0);
}

TEST(ResampleLinear, Lengths) {
  struct Case {
    std::size_t len;
    std::uint32_t from, to;
    std::size_t expected;
  };
  // The length is the input length times to / from: 10 samples from 8000 to 16000 give 20. One
  // sample at 48 kHz is only a third of an output sample and gives none, and a zero rate on either
  // side gives an empty result.
  for (const Case c : {Case{48000, 48000, 16000, 16000}, Case{44100, 44100, 16000, 16000},
                       Case{1, 48000, 16000, 0}, Case{100, 16000, 16000, 100}, Case{10, 8000, 16000, 20},
                       Case{10, 0, 16000, 0}, Case{10, 48000, 0, 0}}) {
    EXPECT_EQ(resample_linear(ramp(c.len), c.from, c.to).size(), c.expected)
        << c.len << " " << c.from << "->" << c.to;
  }
  EXPECT_TRUE(resample_linear({}, 48000, 16000).empty());
}

TEST(ResampleLinear, InterpolatesAndHoldsTheLastSample) {
  // Reads at 0 and 3; a third read at 6 would be past the six samples.
  EXPECT_EQ(resample_linear(ramp(6), 48000, 16000), (std::vector<float>{0.0f, 3.0f}));
  EXPECT_EQ(resample_linear(std::vector<float>{0.0f, 1.0f}, 8000, 16000),
            (std::vector<float>{0.0f, 0.5f, 1.0f, 1.0f}));
  const std::vector<float> same{0.25f, -1.5f};
  EXPECT_EQ(resample_linear(same, 16000, 16000), same);
}

}  // namespace
}  // namespace vocira_audio
