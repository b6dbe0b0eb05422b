/*
 * Feeds raw byte buffers to a capture processor with no device behind it and checks the three
 * places results appear: the kept take, the blocks sent through a channel, and a shared level.
 * Harness wires these up, so a test feeds samples, then reads the take, drains the blocks or loads
 * the level. Everything runs on the test's own thread, so results are there as soon as a feed
 * returns.
 */
#include "capture_processor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace vocira_audio {
namespace {

struct Harness {
  explicit Harness(StreamConfig config, bool keep_take = true, bool with_sink = true) {
    // The channel is made even without a sink; the sender then stays here and closes when the
    // constructor ends.
    auto [tx, rx] = make_channel<std::vector<float>>();
    receiver.emplace(std::move(rx));
    processor = std::make_unique<CaptureProcessor>(config, keep_take,
                                                   with_sink ? std::optional(std::move(tx)) : std::nullopt, level);
  }
  template <typename T>
  void feed(const std::vector<T>& samples) {
    // The processor sees only bytes, so T must match the sample format in the config given to the
    // constructor.
    processor->on_buffer(std::as_bytes(std::span(samples)));
  }
  // Drains what has been sent so far; a second call returns only newer blocks. The processor still
  // holds the sender, so the loop ends on an empty channel, not a closed one.
  std::vector<std::vector<float>> blocks() {
    std::vector<std::vector<float>> out;
    while (auto b = receiver->try_recv()) out.push_back(std::move(*b));
    return out;
  }
  std::shared_ptr<std::atomic<float>> level = std::make_shared<std::atomic<float>>(0.0f);
  std::optional<Receiver<std::vector<float>>> receiver;
  std::unique_ptr<CaptureProcessor> processor;
};

TEST(CaptureProcessor, ConvertsEachAcceptedFormat) {
  {
    Harness h({1, 16000, SampleFormat::I16});
    h.feed(std::vector<std::int16_t>{-32768, 32767, 0});
    const auto take = h.processor->take_contents();
    // I16 is divided by 32767, so the largest value gives exactly 1 and the smallest lands just
    // below -1.
    EXPECT_FLOAT_EQ(take[0], -32768.0f / 32767.0f);
    EXPECT_LT(take[0], -1.0f);
    EXPECT_EQ(take[1], 1.0f);
    EXPECT_EQ(take[2], 0.0f);
  }
  {
    Harness h({1, 16000, SampleFormat::U16});
    h.feed(std::vector<std::uint16_t>{0, 32768, 65535});
    // U16 is centred on 32768 and divided by 32768: 0 gives -1, and 65535 gives 32767/32768, just
    // short of 1.
    EXPECT_EQ(h.processor->take_contents(), (std::vector<float>{-1.0f, 0.0f, 32767.0f / 32768.0f}));
  }
  {
    Harness h({1, 16000, SampleFormat::I32});
    h.feed(std::vector<std::int32_t>{std::numeric_limits<std::int32_t>::min(), 1 << 30});
    // I32 is divided by 2^31, so 2^30 gives 0.5.
    EXPECT_EQ(h.processor->take_contents(), (std::vector<float>{-1.0f, 0.5f}));
  }
  {
    Harness h({1, 16000, SampleFormat::F32});
    h.feed(std::vector<float>{1.5f, -0.25f});
    EXPECT_EQ(h.processor->take_contents(), (std::vector<float>{1.5f, -0.25f}));  // no clamping
  }
}

TEST(CaptureProcessor, DownMixesByTheFullChannelCountEvenForAShortLastFrame) {
  Harness h({2, 16000, SampleFormat::F32});
  // Two and a half stereo frames: (0.2 + 0.4) / 2 = 0.3, (-1 + 0) / 2 = -0.5, then 0.6 / 2 = 0.3.
  h.feed(std::vector<float>{0.2f, 0.4f, -1.0f, 0.0f, 0.6f});
  const auto take = h.processor->take_contents();
  ASSERT_EQ(take.size(), 3u);
  EXPECT_FLOAT_EQ(take[0], 0.3f);
  EXPECT_FLOAT_EQ(take[1], -0.5f);
  EXPECT_FLOAT_EQ(take[2], 0.3f);  // a lone sample still divided by 2
  EXPECT_EQ(h.blocks(), (std::vector<std::vector<float>>{take}));  // 16 kHz: blocks unchanged
}

TEST(CaptureProcessor, SinkGetsResampledBlocksAndNeverAnEmptyOne) {
  Harness h({1, 48000, SampleFormat::F32}, /*keep_take=*/false);
  h.feed(std::vector<float>(480, 0.1f));
  h.feed(std::vector<float>(1, 0.1f));  // 1 sample at step 3 from pos 0 gives one output
  h.feed(std::vector<float>(1, 0.1f));  // pos is now 2: nothing, and nothing is sent
  const auto blocks = h.blocks();
  // Three feeds but two blocks: a receiver never has to deal with an empty one.
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].size(), 160u);
  EXPECT_EQ(blocks[1].size(), 1u);
  EXPECT_TRUE(h.processor->take_contents().empty());
}

TEST(CaptureProcessor, LevelRisesAtOnceAndFallsByAFifthOfTheGap) {
  Harness h({1, 16000, SampleFormat::F32}, true, false);
  EXPECT_EQ(h.level->load(), 0.0f);
  h.feed(std::vector<float>{});
  EXPECT_EQ(h.level->load(), 0.0f);  // no samples, no update

  h.feed(std::vector<float>(100, 0.05f));  // rms 0.05 -> 0.3 ^ 0.6
  // The level is (6 x rms) ^ 0.6: 6 x 0.05 = 0.3, which gives about 0.486.
  const float loud = std::pow(0.3f, 0.6f);
  EXPECT_FLOAT_EQ(h.level->load(), loud);
  h.feed(std::vector<float>(100, 0.0f));
  // Silence pulls the level down by a fifth of the gap, from about 0.486 to 0.389, not straight to
  // 0.
  EXPECT_FLOAT_EQ(h.level->load(), 0.8f * loud);
  h.feed(std::vector<float>(100, -0.17f));  // mean square x 36 just above 1
  EXPECT_EQ(h.level->load(), 1.0f);
  h.feed(std::vector<float>(100, 3.0f));  // clamped
  EXPECT_EQ(h.level->load(), 1.0f);
}

}  // namespace
}  // namespace vocira_audio
