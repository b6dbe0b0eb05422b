/*
 * Turns a window's decoded tokens into timed segments, times the tokens inside them, and splits
 * segments that are too long. window_segments cuts at timestamp tokens, TokenTimer::apply gives
 * the tokens start and end times, and split_segment uses those token times as its cut points, so
 * the timing has to be done before splitting. Times count hundredths of a second. TokenTimer
 * carries its anchors from one segment to the next, so segments must be applied in order.
 */
#include "vocira/whisper/segments.hpp"

#include <algorithm>
#include <cmath>

namespace vocira_whisper {
namespace {

constexpr int kSampleRate = 16000;

int64_t timestamp_time(const Vocabulary& vocab, int64_t seek, Token tid) {
  // One timestamp id is worth 20 ms: with seek 1000, beg + 75 means 1150, or 11.5 s.
  return seek + 2 * int64_t(tid - vocab.beg());
}

// Code points of possibly malformed UTF-8: a byte that does not start a
// complete sequence counts as one.
template <typename Fn>
void for_each_code_point(std::string_view s, Fn fn) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) {
      ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    }
    if (!ok) {
      fn(char32_t(b));
      ++i;
      continue;
    }
    // The lead byte gives its low bits and each continuation byte adds six: C3 A9 gives 3, then 3
    // * 64 + 41 = 0xE9.
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    fn(cp);
    i += len;
  }
}

// Characters as the splitting counts them: bytes that are not UTF-8
// continuation bytes.
int character_count(std::string_view s) {
  int n = 0;
  for (char c : s) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

int time_to_sample(int64_t t, int64_t segment_t0, int n_samples) {
  // A time 50 units after the segment start is sample 8000. The clamp makes the result a valid
  // index into the energy, provided there is at least one sample.
  const int sample = int(((t - segment_t0) * kSampleRate) / 100);
  return std::max(0, std::min(n_samples - 1, sample));
}

int64_t sample_to_time(int sample, int64_t segment_t0) {
  return (100LL * sample) / kSampleRate + segment_t0;
}

}  // namespace

std::vector<Segment> window_segments(const Vocabulary& vocab, std::span<const TokenData> tokens,
                                     int64_t seek, int64_t seek_delta, float no_speech_prob) {
  std::vector<Segment> out;
  if (tokens.empty()) return out;
  const size_t n = tokens.size();
  size_t i0 = 0;
  // Even when the first token is text, its tid holds the likeliest timestamp at that step, which
  // serves as the start time.
  int64_t t0 = timestamp_time(vocab, seek, tokens[0].tid);
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    if (tokens[i].id < vocab.eot()) text += vocab.text(tokens[i].id);
    // beg itself, time zero, does not close a segment; only later timestamps do.
    if (tokens[i].id <= vocab.beg()) continue;
    const int64_t t1 = timestamp_time(vocab, seek, tokens[i].tid);
    if (!text.empty()) {
      out.push_back({t0, t1, std::move(text), no_speech_prob,
                     std::vector<TokenData>(tokens.begin() + std::ptrdiff_t(i0),
                                            tokens.begin() + std::ptrdiff_t(i) + 1)});
    }
    // The string may have been moved from, which leaves its content unspecified, so it is cleared
    // before reuse.
    text.clear();
    t0 = t1;
    // In a run of timestamps the first closes the segment and the last opens the next. Text
    // followed by beg + 100 and beg + 120 ends at seek + 200, and the next segment starts at seek
    // + 240.
    while (i + 1 < n && tokens[i + 1].id > vocab.beg()) {
      ++i;
      t0 = timestamp_time(vocab, seek, tokens[i].tid);
    }
    i0 = i + 1;
  }
  // Text with no closing timestamp runs to the end of the span being decoded.
  if (!text.empty()) {
    out.push_back({t0, seek + seek_delta, std::move(text), no_speech_prob,
                   std::vector<TokenData>(tokens.begin() + std::ptrdiff_t(i0), tokens.end())});
  }
  return out;
}

float voice_length(std::string_view text) {
  // The result is a relative weight, not a time. "Hi, 5." counts 1 + 1 + 2 + 0.01 + 3 + 3 = 10.01.
  float res = 0.0f;
  for_each_code_point(text, [&](char32_t c) {
    if (c == U' ' || c == 0x3000) {
      res += 0.01f;
    } else if (c == U',' || c == 0xFF0C || c == 0x3001 || c == 0xFF1B || c == 0xFF1A) {
      res += 2.0f;
    } else if (c == U'.' || c == U'!' || c == U'?' || c == 0x3002 || c == 0xFF0E ||
               c == 0xFF01 || c == 0xFF1F || c == 0x2026) {
      res += 3.0f;
    } else if ((c >= U'0' && c <= U'9') || (c >= 0xFF10 && c <= 0xFF19)) {
      res += 3.0f;
    } else {
      res += 1.0f;
    }
  });
  return res;
}

TokenTimer::TokenTimer(std::span<const float> samples) : energy_(samples.size()) {
  constexpr int kHalf = 32;
  const int n = int(samples.size());
  for (int i = 0; i < n; ++i) {
    float sum = 0.0f;
    for (int j = std::max(0, i - kHalf); j <= std::min(n - 1, i + kHalf); ++j) {
      sum = float(double(sum) + std::fabs(double(samples[size_t(j)])));
    }
    // The divisor is 65 even at the edges, where fewer samples are summed, so the energy there
    // comes out lower.
    energy_[size_t(i)] = sum / float(2 * kHalf + 1);
  }
}

// Works in passes: confident timestamps set anchors, gaps between them are shared out by voice
// length, overlaps are removed, and text edges are moved to fit the signal energy. A negative t1
// marks an end time that is not known yet, so tokens must arrive with that value for the sharing
// to happen.
void TokenTimer::apply(const Vocabulary& vocab, Segment& segment) {
  constexpr float kThresholdPt = 0.01f;
  constexpr float kThresholdPtSum = 0.01f;
  std::vector<TokenData>& tokens = segment.tokens;
  const int n_samples = int(energy_.size());
  const int n = int(tokens.size());
  if (n_samples == 0 || n == 0) return;
  const int64_t t0 = segment.t0;
  const int64_t t1 = segment.t1;
  if (n == 1) {
    tokens[0].t0 = t0;
    tokens[0].t1 = t1;
    return;
  }

  for (int j = 0; j < n; ++j) {
    TokenData& token = tokens[size_t(j)];
    if (j == 0) {
      // A leading beg restarts the anchors at this segment. Otherwise the segment continues from
      // where the previous one ended, and t_beg_ keeps its older origin. tokens[1] exists because
      // a single token was handled above.
      if (token.id == vocab.beg()) {
        tokens[0].t0 = t0;
        tokens[0].t1 = t0;
        tokens[1].t0 = t0;
        t_beg_ = t0;
        t_last_ = t0;
        tid_last_ = vocab.beg();
      } else {
        tokens[0].t0 = t_last_;
      }
    }
    const int64_t tt = t_beg_ + 2 * int64_t(token.tid - vocab.beg());
    token.vlen = voice_length(vocab.text(token.id));
    // A guess becomes an anchor only if it is likely enough, later than the last accepted one and
    // not past the segment end. It also ends the token before it.
    if (token.pt > kThresholdPt && token.ptsum > kThresholdPtSum && token.tid > tid_last_ &&
        tt <= t1) {
      if (j > 0) tokens[size_t(j) - 1].t1 = tt;
      token.t0 = tt;
      tid_last_ = token.tid;
    }
  }
  // The last token gets zero length at the segment end, and the one before it ends there too, so
  // the sharing below always finds a known end.
  tokens[size_t(n) - 2].t1 = t1;
  tokens[size_t(n) - 1].t0 = t1;
  tokens[size_t(n) - 1].t1 = t1;
  t_last_ = t1;

  // Runs of tokens without an end time share the run's span by voice length.
  for (int p0 = 0, p1 = 0;;) {
    while (p1 < n && tokens[size_t(p1)].t1 < 0) ++p1;
    if (p1 >= n) --p1;
    if (p1 > p0) {
      double psum = 0.0;
      for (int j = p0; j <= p1; ++j) psum += tokens[size_t(j)].vlen;
      const double dt = double(tokens[size_t(p1)].t1 - tokens[size_t(p0)].t0);
      for (int j = p0 + 1; j <= p1; ++j) {
        TokenData& prev = tokens[size_t(j) - 1];
        // A run from 100 to 200 with voice lengths 1 and 3 is cut at 100 + 100 * 1 / 4 = 125.
        const double ct = double(prev.t0) + dt * prev.vlen / psum;
        prev.t1 = int64_t(ct);
        tokens[size_t(j)].t0 = int64_t(ct);
      }
    }
    ++p1;
    p0 = p1;
    if (p1 >= n) break;
  }

  for (int j = 0; j < n - 1; ++j) {
    if (tokens[size_t(j)].t1 < 0) tokens[size_t(j) + 1].t0 = tokens[size_t(j)].t1;
    // An overlap is settled in favour of the earlier token: this one starts where that one ends,
    // and its own end moves along if needed.
    if (j > 0 && tokens[size_t(j) - 1].t1 > tokens[size_t(j)].t0) {
      tokens[size_t(j)].t0 = tokens[size_t(j) - 1].t1;
      tokens[size_t(j)].t1 = std::max(tokens[size_t(j)].t0, tokens[size_t(j)].t1);
    }
  }

  // Snap each text token's edges to where the signal energy crosses half its
  // local mean. The sample index is taken relative to the segment start but
  // used on the energy of the whole input, as the reference does.
  constexpr int kHalfWindow = kSampleRate / 8;
  for (int j = 0; j < n; ++j) {
    TokenData& token = tokens[size_t(j)];
    if (token.id >= vocab.eot()) continue;
    int s0 = time_to_sample(token.t0, segment.t0, n_samples);
    int s1 = time_to_sample(token.t1, segment.t0, n_samples);
    // The local mean covers 2000 samples, an eighth of a second, beyond each edge, cut off at the
    // ends of the input.
    const int ss0 = std::max(s0 - kHalfWindow, 0);
    const int ss1 = std::min(s1 + kHalfWindow, n_samples);
    const int ns = ss1 - ss0;
    float sum = 0.0f;
    for (int k = ss0; k < ss1; ++k) sum += energy_[size_t(k)];
    const float thold = float(0.5 * sum / ns);
    {
      int k = s0;
      // A loud start walks back to where the sound falls to the threshold, but not into the
      // previous token; a quiet start walks forward, at most to s1. The first token always takes
      // the second branch, so a loud start stays put.
      if (energy_[size_t(k)] > thold && j > 0) {
        while (k > 0 && energy_[size_t(k)] > thold) --k;
        token.t0 = sample_to_time(k, segment.t0);
        if (token.t0 < tokens[size_t(j) - 1].t1) {
          token.t0 = tokens[size_t(j) - 1].t1;
        } else {
          s0 = k;
        }
      } else {
        while (energy_[size_t(k)] < thold && k < s1) ++k;
        s0 = k;
        token.t0 = sample_to_time(k, segment.t0);
      }
    }
    {
      int k = s1;
      // The end mirrors the start: it grows outward while loud, up to the next token's start, and
      // shrinks back while quiet, no further than s0 as adjusted above.
      if (energy_[size_t(k)] > thold) {
        while (k < n_samples - 1 && energy_[size_t(k)] > thold) ++k;
        token.t1 = sample_to_time(k, segment.t0);
        if (j < n - 1 && token.t1 > tokens[size_t(j) + 1].t0) token.t1 = tokens[size_t(j) + 1].t0;
      } else {
        while (energy_[size_t(k)] < thold && k > s0) --k;
        token.t1 = sample_to_time(k, segment.t0);
      }
    }
  }
}

std::vector<Segment> split_segment(const Vocabulary& vocab, Segment segment, int max_len,
                                   bool split_on_word) {
  std::vector<Segment> out;
  int acc = 0;
  std::string text;
  for (size_t i = 0; i < segment.tokens.size(); ++i) {
    const TokenData& token = segment.tokens[i];
    if (token.id >= vocab.eot()) continue;
    const std::string& piece = vocab.text(token.id);
    const int cur = character_count(piece);
    const bool may_split = !split_on_word || (!piece.empty() && piece[0] == ' ');
    // With max_len 10 and 8 characters so far, a piece of 4 starts a new segment. Requiring i > 0
    // leaves at least one token in the front part, so the loop ends even if a single piece exceeds
    // max_len.
    if (acc + cur > max_len && i > 0 && may_split) {
      Segment rest;
      rest.t0 = token.t0;
      rest.t1 = segment.t1;
      rest.tokens.assign(segment.tokens.begin() + std::ptrdiff_t(i), segment.tokens.end());
      segment.text = std::move(text);
      segment.t1 = token.t0;
      // This destroys the element that token refers to, so its start time and the tokens for the
      // rest are copied out first.
      segment.tokens.resize(i);
      out.push_back(std::move(segment));
      segment = std::move(rest);
      acc = 0;
      text.clear();
      i = size_t(-1);  // walk the new segment from its start
      continue;
    }
    acc += cur;
    text += piece;
  }
  segment.text = std::move(text);
  out.push_back(std::move(segment));
  return out;
}

}  // namespace vocira_whisper
