// Turning the tokens chosen for one 30 s window into timed text segments,
// and the optional per-token timing and length-limited splitting.
//
// Times are in frames of 10 ms from the start of the input. They are not
// clamped: a segment may end past the end of the audio.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "vocira/whisper/sampling.hpp"
#include "vocira/whisper/vocabulary.hpp"

namespace vocira_whisper {

struct Segment {
  int64_t t0 = 0;
  int64_t t1 = 0;
  std::string text;  // bytes of the text tokens, not necessarily valid UTF-8
  float no_speech_prob = 0.0f;
  std::vector<TokenData> tokens;
};

// The segments of one window decoded from frame `seek`: a timestamp above
// <|0.00|> closes the text before it (the first segment starts at the first
// token's most likely timestamp), a run of timestamps moves the next start to
// the run's last one, and text left at the end runs to seek + seek_delta.
std::vector<Segment> window_segments(const Vocabulary& vocab, std::span<const TokenData> tokens,
                                     int64_t seek, int64_t seek_delta, float no_speech_prob);

// Token times from the timestamp probabilities, spread over the tokens in
// proportion to their voice length and snapped to the signal energy. One per
// recognition: the position of the last timed token carries over from one
// segment to the next.
class TokenTimer {
 public:
  explicit TokenTimer(std::span<const float> samples);
  void apply(const Vocabulary& vocab, Segment& segment);

 private:
  std::vector<float> energy_;  // mean |x| over 65 samples around each sample
  int64_t t_beg_ = 0;
  int64_t t_last_ = 0;
  Token tid_last_ = 0;
};

// Rough spoken length of a token's text: spaces count 0.01, commas 2,
// sentence ends and digits 3, every other code point 1.
float voice_length(std::string_view text);

// Cuts a timed segment before each token that would take the text past
// max_len code points; with split_on_word only before a token that starts
// with a space. The first part ends where the cutting token starts.
std::vector<Segment> split_segment(const Vocabulary& vocab, Segment segment, int max_len,
                                   bool split_on_word);

}  // namespace vocira_whisper
