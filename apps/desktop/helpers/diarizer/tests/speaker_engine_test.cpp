// The speaker engine on small synthetic recordings: two buzzy "voices" with
// different pitch and vocal-tract resonances taking turns, and silence.
#include <cmath>
#include <numbers>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "speaker_engine.hpp"

namespace vocira_diarizer::engine {
namespace {

// Synthesises speech-like recordings and runs the speaker engine over them, checking who is heard
// when instead of exact segment times. Voices are rendered turn by turn into one sample buffer,
// and the middle of each turn is kept as ground truth. The tests look up the engine's label at
// those middles and compare the labels with the voices, since label numbers themselves are
// arbitrary. One seeded generator runs through a whole recording, so adding or reordering calls
// that draw from it changes all later samples.
struct Voice {
  double pitch_hz;
  std::vector<double> formants_hz;
};

// A pulse train through two-pole resonators, with a syllable-rate envelope
// and a slowly moving first formant so the spectrum varies as in speech.
void speak(std::vector<float>& out, const Voice& voice, double seconds, std::mt19937& random) {
  const int n = static_cast<int>(seconds * kSampleRate);
  std::vector<double> signal(n, 0.0);
  std::normal_distribution<double> jitter(0.0, 0.02);
  double phase = 0;
  for (int i = 0; i < n; ++i) {
    // The pitch sways by 5% at 0.7 Hz, so a 110 Hz voice glides between 104.5 and 115.5 Hz.
    phase += voice.pitch_hz * (1.0 + 0.05 * std::sin(2 * std::numbers::pi * 0.7 * i / kSampleRate)) / kSampleRate;
    if (phase >= 1) {
      // Subtracting one instead of resetting keeps the fraction, so pulses hold the right average
      // rate even when a period is not a whole number of samples.
      phase -= 1;
      signal[i] = 1.0;
    }
    signal[i] += jitter(random);
  }
  for (std::size_t f = 0; f < voice.formants_hz.size(); ++f) {
    // The pole radius must stay below 1 or the resonator's output grows without bound; closer to 1
    // gives a narrower, longer ringing peak.
    double y1 = 0, y2 = 0, r = 0.97;
    for (int i = 0; i < n; ++i) {
      // Only the first formant moves, by 25% three times a second: 500 Hz ranges from 375 to 625
      // Hz.
      double centre = voice.formants_hz[f] * (f == 0 ? 1.0 + 0.25 * std::sin(2 * std::numbers::pi * 3.0 * i / kSampleRate) : 1.0);
      double c = 2 * r * std::cos(2 * std::numbers::pi * centre / kSampleRate);
      double y = signal[i] + c * y1 - r * r * y2;
      y2 = y1;
      y1 = y;
      // Written back in place, so the next formant filters this one's output and the resonators
      // act in series.
      signal[i] = y * (1 - r);
    }
  }
  // The tiny starting value keeps the division below from being by zero when the signal is all
  // zeros.
  double peak = 1e-9;
  for (double v : signal) peak = std::max(peak, std::fabs(v));
  for (int i = 0; i < n; ++i) {
    // Swings between 0.2 and 1.0 four times a second, so after scaling no sample exceeds 0.3 in
    // magnitude.
    double envelope = 0.6 + 0.4 * std::sin(2 * std::numbers::pi * 4.0 * i / kSampleRate);
    out.push_back(static_cast<float>(0.3 * envelope * signal[i] / peak));
  }
}

void pause(std::vector<float>& out, double seconds, std::mt19937& random) {
  std::normal_distribution<double> hiss(0.0, 0.0005);
  for (int i = 0; i < static_cast<int>(seconds * kSampleRate); ++i) out.push_back(static_cast<float>(hiss(random)));
}

struct Conversation {
  std::vector<float> samples;
  std::vector<std::pair<double, int>> turn_midpoints;  // time, voice
};

Conversation converse() {
  const Voice low{110, {500, 1500, 2500}};
  const Voice high{230, {850, 1900, 3100}};
  std::mt19937 random(7);
  Conversation c;
  pause(c.samples, 0.5, random);
  for (int turn = 0; turn < 8; ++turn) {
    int who = turn % 2;
    // Lengths cycle through 2.5, 3.0 and 3.5 s, giving the low voice 11.5 s and the high one 12 s
    // in a recording of about 29.6 s.
    double length = 2.5 + 0.5 * (turn % 3);
    // Must be read before speak() appends the turn; the first turn starts at 0.5 s and so has its
    // middle at 1.75 s.
    double start = static_cast<double>(c.samples.size()) / kSampleRate;
    speak(c.samples, who ? high : low, length, random);
    c.turn_midpoints.emplace_back(start + length / 2, who);
    pause(c.samples, 0.7, random);
  }
  return c;
}

// Gives the first listed speaker of the first segment covering the time, with the end excluded, or
// -1 in a gap. Each segment needs at least one speaker.
int speaker_at(const std::vector<EngineSegment>& segments, double time) {
  for (const auto& s : segments) {
    if (s.start <= time && time < s.end) return s.speakers.front();
  }
  return -1;
}

// Segments may overlap or share a start, but starts must not go backwards. The end gets 0.05 s of
// slack past the recording. A failed ASSERT leaves only this helper, and the calling test carries
// on.
void expect_well_formed(const std::vector<EngineSegment>& segments, double duration) {
  for (std::size_t i = 0; i < segments.size(); ++i) {
    EXPECT_LT(segments[i].start, segments[i].end);
    EXPECT_GE(segments[i].start, 0.0);
    EXPECT_LE(segments[i].end, duration + 0.05);
    ASSERT_FALSE(segments[i].speakers.empty());
    if (i > 0) {
      EXPECT_GE(segments[i].start, segments[i - 1].start);
    }
  }
}

TEST(SpeakerEngine, TellsTwoVoicesApartAndHonoursAFixedCount) {
  Conversation c = converse();
  double duration = static_cast<double>(c.samples.size()) / kSampleRate;
  auto engine = make_speaker_engine("/unused");
  ASSERT_TRUE(engine->load_models());
  std::vector<double> reported;
  auto segments = engine->diarize(c.samples, {}, [&](double f) { reported.push_back(f); });
  ASSERT_TRUE(segments);
  expect_well_formed(*segments, duration);
  ASSERT_FALSE(reported.empty());
  // Progress may repeat a value but never fall, and must finish at exactly 1.0.
  EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
  EXPECT_EQ(reported.back(), 1.0);

  // Every turn's middle carries its voice's label, and the two differ.
  std::set<std::pair<int, int>> pairs;
  // A voice given two labels, or missed once and so paired with -1, adds a third pair; two pairs
  // therefore mean one label per voice.
  for (auto [time, who] : c.turn_midpoints) pairs.insert({who, speaker_at(*segments, time)});
  EXPECT_EQ(pairs.size(), 2u);
  std::set<int> labels;
  for (auto [who, label] : pairs) labels.insert(label);
  EXPECT_EQ(labels.size(), 2u);
  EXPECT_FALSE(labels.count(-1));

  // Without exclusive reconciliation a stretch may name two speakers, but
  // never the same one twice.
  EngineOptions shared;
  shared.exclusive_reconciliation = false;
  auto overlapping = engine->diarize(c.samples, shared, [](double) {});
  ASSERT_TRUE(overlapping);
  expect_well_formed(*overlapping, duration);
  for (const auto& s : *overlapping) {
    ASSERT_LE(s.speakers.size(), 2u);
    if (s.speakers.size() == 2) {
      EXPECT_NE(s.speakers[0], s.speakers[1]);
    }
  }

  for (int fixed : {1, 3}) {
    EngineOptions options;
    options.speakers = fixed;
    auto forced = engine->diarize(c.samples, options, [](double) {});
    ASSERT_TRUE(forced);
    expect_well_formed(*forced, duration);
    std::set<int> ids;
    for (const auto& s : *forced) ids.insert(s.speakers.begin(), s.speakers.end());
    // The fixed count is an upper limit here: asking for 3 may yield fewer, as only two voices
    // exist, while asking for 1 must yield exactly one.
    EXPECT_LE(static_cast<int>(ids.size()), fixed);
    if (fixed == 1) {
      EXPECT_EQ(ids.size(), 1u);
    }
  }
}

// A long meeting is clustered in chunks; the voices must still come out as
// two speakers across all of them, automatically and with a fixed count.
TEST(SpeakerEngine, LongConversationKeepsItsTwoVoices) {
  Conversation once = converse();
  const double length = static_cast<double>(once.samples.size()) / kSampleRate;
  Conversation c;
  for (int copy = 0; copy < 5; ++copy) {
    c.samples.insert(c.samples.end(), once.samples.begin(), once.samples.end());
    // Each copy's middles shift by the exact length of the copies before it, so 1.75 s in the
    // third copy becomes about 60.95 s.
    for (auto [time, who] : once.turn_midpoints) c.turn_midpoints.emplace_back(time + copy * length, who);
  }
  auto engine = make_speaker_engine("/unused");
  EngineOptions fixed;
  fixed.speakers = 2;
  for (const auto& options : {EngineOptions{}, fixed}) {
    auto segments = engine->diarize(c.samples, options, [](double) {});
    ASSERT_TRUE(segments);
    expect_well_formed(*segments, length * 5);
    std::set<int> ids;
    for (const auto& s : *segments) ids.insert(s.speakers.begin(), s.speakers.end());
    EXPECT_EQ(ids.size(), 2u);
    std::set<std::pair<int, int>> pairs;
    for (auto [time, who] : c.turn_midpoints) pairs.insert({who, speaker_at(*segments, time)});
    // Voices are matched over all five copies, so a label that changes from one copy to another
    // adds a pair and fails.
    EXPECT_EQ(pairs.size(), 2u);
  }
}

TEST(SpeakerEngine, TuningKeysCanFoldSpeakersTogether) {
  Conversation c = converse();
  auto engine = make_speaker_engine("/unused");
  struct Case {
    const char* name;
    EngineOptions options;
    std::size_t speakers;
  };
  EngineOptions share, size, penalty;
  // The shares are about 49% and 51%, both under 0.6, yet one speaker must remain instead of none.
  share.min_active_ratio = 0.6f;  // each voice holds about half the speech
  size.min_cluster_size = 100;    // more windows than the whole recording has
  penalty.cluster_threshold = 50.0f;
  for (const auto& [name, options, speakers] : {Case{"share", share, 1}, Case{"size", size, 1},
                                                Case{"penalty", penalty, 1}}) {
    // The cases share the same assertions, so the name tells which one failed.
    SCOPED_TRACE(name);
    auto segments = engine->diarize(c.samples, options, [](double) {});
    ASSERT_TRUE(segments);
    std::set<int> ids;
    for (const auto& s : *segments) ids.insert(s.speakers.begin(), s.speakers.end());
    EXPECT_EQ(ids.size(), speakers);
  }
}

TEST(SpeakerEngine, SilenceAndTinyInputsGiveNoSpeech) {
  auto engine = make_speaker_engine("/unused");
  std::mt19937 random(3);
  std::vector<float> quiet;
  pause(quiet, 5.0, random);
  // Hiss, a ten-sample clip and pure zeros must all succeed instead of returning an error; an
  // empty list passes the shape check.
  for (const auto& samples : {quiet, std::vector<float>(10, 0.1f), std::vector<float>(16000, 0.0f)}) {
    auto segments = engine->diarize(samples, {}, [](double) {});
    ASSERT_TRUE(segments);
    expect_well_formed(*segments, static_cast<double>(samples.size()) / kSampleRate);
  }
  auto none = engine->diarize(std::vector<float>(16000, 0.0f), {}, [](double) {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace vocira_diarizer::engine
