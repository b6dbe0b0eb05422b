#include "vocira/whisper/segments.hpp"

#include <gtest/gtest.h>

namespace vocira_whisper {
namespace {

class Segments : public ::testing::Test {
 protected:
  void SetUp() override {
    // ids 0..4: " Hello", " world", "!", " Привет", "abc"
    auto v = Vocabulary::make({" Hello", " world", "!", " \xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", "abc"}, 51865);
    ASSERT_TRUE(v);
    vocab.emplace(std::move(*v));
  }
  // A text token whose most likely timestamp is step `tid_step`.
  TokenData text(Token id, int tid_step = 0) {
    TokenData t;
    t.id = id;
    t.tid = vocab->beg() + tid_step;
    return t;
  }
  TokenData ts(int step) {
    TokenData t;
    t.id = vocab->beg() + step;
    t.tid = t.id;
    return t;
  }

  std::optional<Vocabulary> vocab;
};

TEST_F(Segments, TimestampsCloseSegmentsWithinTheWindow) {
  struct Expected {
    int64_t t0, t1;
    std::string text;
    size_t n_tokens;
  };
  struct Case {
    const char* name;
    std::vector<TokenData> tokens;
    int64_t seek, seek_delta;
    std::vector<Expected> segments;
  };
  const Case cases[] = {
      {"pair then leftover text",
       {ts(0), text(0), text(1), ts(50), ts(50), text(2)},
       1000, 3000,
       {{1000, 1100, " Hello world", 4}, {1100, 4000, "!", 1}}},
      {"first token is text: starts at its likeliest timestamp",
       {text(0, 7), ts(20)},
       0, 40,
       {{14, 40, " Hello", 2}}},
      {"a run of timestamps moves the next start to its last one",
       {text(0, 1), ts(10), ts(30), ts(40), text(1), ts(45)},
       0, 90,
       {{2, 20, " Hello", 2}, {80, 90, " world", 2}}},
      {"<|0.00|> does not close a segment",
       {text(0), ts(0), text(1)},
       0, 3000,
       {{0, 3000, " Hello world", 3}}},
      {"special tokens add no text",
       {text(0, 2), TokenData{50257, Token(50364 + 9)}},
       500, 3000,
       {{504, 3500, " Hello", 2}}},
      {"timestamps alone make no segment", {ts(3), ts(3)}, 0, 6, {}},
      {"nothing decoded", {}, 0, 3000, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto segments = window_segments(*vocab, c.tokens, c.seek, c.seek_delta, 0.25f);
    ASSERT_EQ(segments.size(), c.segments.size());
    for (size_t i = 0; i < segments.size(); ++i) {
      EXPECT_EQ(segments[i].t0, c.segments[i].t0) << i;
      EXPECT_EQ(segments[i].t1, c.segments[i].t1) << i;
      EXPECT_EQ(segments[i].text, c.segments[i].text) << i;
      EXPECT_EQ(segments[i].tokens.size(), c.segments[i].n_tokens) << i;
      EXPECT_EQ(segments[i].no_speech_prob, 0.25f);
    }
  }
}

TEST_F(Segments, VoiceLengthPerCodePoint) {
  const std::pair<std::string, float> cases[] = {
      {"", 0.0f},
      {" a", 1.01f},
      {"1,5.", 11.0f},                                 // digit 3, comma 2, digit 3, stop 3
      {" \xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", 6.01f},  // six Cyrillic letters
      {"\xe3\x80\x82\xef\xbc\x8c\xef\xbc\x91", 8.0f},   // ideographic stop, full-width comma, digit
      {"\xe2\x80\xa6\xe3\x80\x80", 3.01f},              // ellipsis, ideographic space
      {"\xef\xbf\xbd", 1.0f},                           // U+FFFD
      {"\xd0", 1.0f},                                   // a lone lead byte counts once
      {"[_TT_385]", 15.0f},
  };
  for (const auto& [text, expected] : cases) EXPECT_FLOAT_EQ(voice_length(text), expected) << text;
}

TEST_F(Segments, SplitsAtWordStartsPastTheLimit) {
  auto token = [&](Token id, int64_t t0) {
    TokenData t = text(id);
    t.t0 = t0;
    return t;
  };
  Segment s;
  s.t0 = 100;
  s.t1 = 400;
  s.no_speech_prob = 0.5f;
  // " Hello"(6) " world"(6) "!"(1) " Привет"(7 characters, 13 bytes) "abc"(3) eot
  s.tokens = {token(0, 100), token(1, 150), token(2, 200), token(3, 250), token(4, 300),
              TokenData{vocab->eot(), 0, 0, 0, 0, 0, 390, 400}};
  s.text = " Hello world! Привет" "abc";

  auto parts = split_segment(*vocab, s, 12, true);
  ASSERT_EQ(parts.size(), 2u);
  // "!" would pass 12 but starts no word; " Привет" starts one.
  EXPECT_EQ(parts[0].text, " Hello world!");
  EXPECT_EQ(parts[0].t0, 100);
  EXPECT_EQ(parts[0].t1, 250);
  EXPECT_EQ(parts[0].tokens.size(), 3u);
  EXPECT_EQ(parts[1].text, " \xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82" "abc");
  EXPECT_EQ(parts[1].t0, 250);
  EXPECT_EQ(parts[1].t1, 400);
  EXPECT_EQ(parts[1].tokens.size(), 3u);

  // Counting characters, not bytes: " Привет" + "abc" is 10 and fits in 10.
  parts = split_segment(*vocab, s, 10, true);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[2].text, " \xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82" "abc");

  // Without split_on_word any token may open a segment, but never the first.
  parts = split_segment(*vocab, s, 3, false);
  ASSERT_EQ(parts.size(), 5u);
  EXPECT_EQ(parts[0].text, " Hello");
  EXPECT_EQ(parts[2].text, "!");

  // Short enough: one segment with its text rebuilt from the tokens.
  parts = split_segment(*vocab, s, 48, true);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].text, s.text);
  EXPECT_EQ(parts[0].t1, 400);
}

TEST_F(Segments, TokenTimesOfASingleTokenAndOfSilence) {
  std::vector<float> silence(16000, 0.0f);
  TokenTimer timer(silence);
  Segment one;
  one.t0 = 10;
  one.t1 = 90;
  one.tokens = {text(0)};
  timer.apply(*vocab, one);
  EXPECT_EQ(one.tokens[0].t0, 10);
  EXPECT_EQ(one.tokens[0].t1, 90);

  // Two text tokens and a closing timestamp with no usable timestamp
  // probabilities: the span is shared by voice length, then the closing
  // timestamp sits at the end.
  Segment s;
  s.t0 = 0;
  s.t1 = 60;
  s.tokens = {text(0), text(4), ts(30)};
  timer.apply(*vocab, s);
  EXPECT_FLOAT_EQ(s.tokens[0].vlen, 5.01f);
  EXPECT_FLOAT_EQ(s.tokens[1].vlen, 3.0f);
  EXPECT_EQ(s.tokens[2].t0, 60);
  EXPECT_EQ(s.tokens[2].t1, 60);
  for (const auto& t : s.tokens) {
    EXPECT_LE(t.t0, t.t1);
    EXPECT_GE(t.t0, 0);
    EXPECT_LE(t.t1, 60);
  }
}

}  // namespace
}  // namespace vocira_whisper
