/*
 * Checks the text a Meeting yields from its segments and speaker turns. assign_speakers gives each
 * segment an optional label, apply_turns stores the labels, and paragraphs, transcripts and the
 * export read them. Names are resolved late: apply_summary turns neutral names such as "Speaker 1"
 * into {{speaker:LABEL}} tokens, and render_speakers puts the current name in, so a rename also
 * reaches older notes. The date test changes the process-wide TZ variable and has to restore it.
 */
#include "vocira/core/meeting_text.hpp"

#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

namespace vocira_core::meeting {
namespace {

using Labels = std::vector<std::optional<std::string>>;

// The title from new_meeting is cleared so that it does not show up in export_text. `speakers`
// matches `segments` by index and may be shorter; segments past its end have no speaker.
Meeting with_segments(std::vector<TimedSegment> segments, Labels speakers = {}) {
  Meeting m = new_meeting(0);
  m.title.clear();
  m.segments = std::move(segments);
  m.speakers = std::move(speakers);
  return m;
}

// Segment a overlaps A by 100 ms and B by 900, so B wins. In d, A's 300 + 400 beats B's 300,
// because overlap is summed per speaker. Segment b has 500 for each, and A's earlier turn decides.
TEST(AssignSpeakersTest, LargestOverlapWinsAndTiesGoToTheFirstSpeakerInTheTurns) {
  const std::vector<TimedSegment> segments = {
      {0, 1000, "a"},       // B overlaps more
      {1000, 2000, "b"},    // equal overlap: A's first turn comes first, though outside
      {5000, 6000, "c"},    // only touched at its start: none
      {7000, 8000, "d"},    // A's two turns sum to more than B's one
  };
  const std::vector<SpeakerTurn> turns = {
      {0, 100, "A"},       {100, 1000, "B"},   {1000, 1500, "B"}, {1500, 2000, "A"},
      {4000, 5000, "A"},   {7000, 7300, "A"},  {7300, 7600, "B"}, {7600, 8000, "A"},
  };
  EXPECT_EQ(assign_speakers(segments, turns), (Labels{"B", "A", std::nullopt, "A"}));
  EXPECT_EQ(assign_speakers(segments, {}), (Labels(4)));
  EXPECT_TRUE(assign_speakers({}, turns).empty());
}

// A segment without length overlaps nothing, so its point in time is looked up instead. A turn
// includes its start and excludes its end: 4000 and 60000 belong to the turn beginning there,
// 61000 to none.
TEST(AssignSpeakersTest, ZeroLengthSegmentsTakeTheTurnTheyFallIn) {
  const std::vector<SpeakerTurn> turns = {{0, 4000, "B"}, {4000, 60000, "A"}, {60000, 61000, "B"}};
  const struct {
    std::uint64_t at_ms;
    std::optional<std::string> speaker;
  } cases[] = {
      {6020, "A"},            // inside a long turn
      {4000, "A"},            // at a turn's start
      {60000, "B"},           // one turn's end is the next one's start
      {61000, std::nullopt},  // after the last turn
  };
  for (const auto& c : cases) {
    const std::vector<TimedSegment> segments = {{c.at_ms, c.at_ms, "x"}};
    EXPECT_EQ(assign_speakers(segments, turns), (Labels{c.speaker})) << c.at_ms;
  }
  // With the end before the start, an unsigned 6000 - 6020 would wrap to a huge length; the
  // segment is expected to get the speaker around it.
  const std::vector<TimedSegment> backwards = {{6020, 6000, "x"}};
  EXPECT_EQ(assign_speakers(backwards, turns), (Labels{"A"}));
}

TEST(AssignSpeakersTest, HugeOverlapsDoNotWrap) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const std::vector<TimedSegment> segments = {{0, max, "x"}};
  const std::vector<SpeakerTurn> turns = {{0, max, "A"}, {0, max, "A"}, {0, max - 1, "B"}};
  EXPECT_EQ(assign_speakers(segments, turns), (Labels{"A"}));
}

TEST(MeetingTextTest, ApplyTurnsSetsSpeakersTurnsAndState) {
  Meeting m = with_segments({{0, 1000, "hi"}});
  m.apply_turns({{0, 900, "SPEAKER_00"}});
  EXPECT_EQ(m.speakers, (Labels{"SPEAKER_00"}));
  EXPECT_EQ(m.turns.size(), 1u);
  EXPECT_EQ(m.diarization, DiarizationState::done());
}

// A segment joins the paragraph before it when the speaker is the same, the gap is below 2500 ms
// and the joined span is at most 45000 ms. So 6400 - 4000 = 2400 joins and 6500 - 4000 = 2500
// splits. In the overlap case the end becomes the last segment's 3000, though the first ran to
// 5000. A segment of spaces is trimmed to nothing but still adds its joining space.
TEST(ParagraphsTest, JoinsBySpeakerGapAndSpan) {
  const std::string s0 = "S0";
  const struct {
    const char* name;
    std::vector<TimedSegment> segments;
    Labels speakers;
    std::vector<Paragraph> expected;
  } cases[] = {
      {"gap below 2500 joins",
       {{0, 4000, " a "}, {6400, 9000, "b"}},
       {s0, s0},
       {{0, 9000, s0, "a b"}}},
      {"gap of 2500 splits",
       {{0, 4000, "a"}, {6500, 9000, "b"}},
       {s0, s0},
       {{0, 4000, s0, "a"}, {6500, 9000, s0, "b"}}},
      {"span of exactly 45000 joins, beyond splits",
       {{0, 20000, "a"}, {20000, 45000, "b"}, {45000, 45001, "c"}},
       {s0, s0, s0},
       {{0, 45000, s0, "a b"}, {45000, 45001, s0, "c"}}},
      {"overlap counts as gap 0",
       {{1000, 5000, "a"}, {0, 3000, "b"}},
       {},
       {{1000, 3000, std::nullopt, "a b"}}},
      {"speaker change and short speakers list",
       {{0, 1000, "a"}, {1000, 2000, "b"}, {2000, 3000, "c"}},
       {s0, std::string("S1")},
       {{0, 1000, s0, "a"}, {1000, 2000, "S1", "b"}, {2000, 3000, std::nullopt, "c"}}},
      {"stored white space adds a space, empty text does not",
       {{0, 1000, "a"}, {1000, 2000, "  "}, {2000, 3000, ""}, {3000, 4000, "b"}},
       {},
       {{0, 4000, std::nullopt, "a  b"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(with_segments(c.segments, c.speakers).paragraphs(), c.expected) << c.name;
  }
}

// Unlike paragraphs, this skips a segment whose trimmed text is empty, so " \n" leaves no second
// space.
TEST(MeetingTextTest, PlainTextSkipsEmptySegments) {
  EXPECT_EQ(with_segments({{0, 1, " a "}, {1, 2, " \n"}, {2, 3, "b"}}).plain_text(), "a b");
}

// Labels come in segment order first, then those found just in the turns. The neutral number is
// the position in this order, counted from 1, not the digits in the label: SPEAKER_00 stands
// second and becomes "Speaker 2". A blank custom name counts as none.
TEST(MeetingTextTest, SpeakerOrderAndDisplayNames) {
  Meeting m = with_segments({{0, 1, "x"}, {1, 2, "y"}, {2, 3, "z"}},
                            {std::string("SPEAKER_01"), std::nullopt, std::string("SPEAKER_00")});
  m.turns = {{0, 1, "SPEAKER_02"}, {1, 2, "SPEAKER_00"}, {2, 3, "SPEAKER_03"}};
  EXPECT_EQ(m.speaker_order(), (std::vector<std::string>{"SPEAKER_01", "SPEAKER_00", "SPEAKER_02", "SPEAKER_03"}));
  m.speaker_names = {{"SPEAKER_01", "  Ann  "}, {"SPEAKER_00", "   "}};
  EXPECT_EQ(m.display_name("SPEAKER_01"), "Ann");
  EXPECT_EQ(m.display_name("SPEAKER_00"), "Speaker 2");
  EXPECT_EQ(m.display_name("SPEAKER_03"), "Speaker 4");
  EXPECT_EQ(m.display_name("SPEAKER_09"), "Speaker");
}

// A token without its closing braces stays as text. An empty or unknown label is still replaced,
// by "Speaker" without a number.
TEST(MeetingTextTest, RenderSpeakers) {
  Meeting m = with_segments({{0, 1, "x"}}, {std::string("SPEAKER_00")});
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"{{speaker:SPEAKER_00}} said hi", "Speaker 1 said hi"},
      {"{{speaker:SPEAKER_00 said", "{{speaker:SPEAKER_00 said"},
      {"a {{speaker:}} b {{speaker:X}}", "a Speaker b Speaker"},
      {"{{speaker:SPEAKER_00}}{{speaker:SPEAKER_00}} {{speaker:", "Speaker 1Speaker 1 {{speaker:"},
      {"no tokens", "no tokens"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(m.render_speakers(c.text), c.expected) << c.text;
  }
  m.speaker_names["SPEAKER_00"] = "Bo";
  EXPECT_EQ(m.render_speakers("{{speaker:SPEAKER_00}}!"), "Bo!");
}

// Number N maps to labels[N - 1], so with two labels 0 and 3 stay as written, and the very long
// number must not wrap into range. The word may not follow a letter, digit or underscore, and é
// counts as a letter although it takes two bytes in UTF-8. After a bare "Speaker" the scan has to
// go on at the next word, or "Speaker Speaker 2" would miss its match.
TEST(TokenizeSpeakersTest, ReplacesNeutralNames) {
  const std::vector<std::string> labels = {"SPEAKER_00", "SPEAKER_01"};
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"Speaker 2 agreed with Speaker 1.", "{{speaker:SPEAKER_01}} agreed with {{speaker:SPEAKER_00}}."},
      {"Speaker   1", "{{speaker:SPEAKER_00}}"},
      {"Speaker 2b", "{{speaker:SPEAKER_01}}b"},
      {"Speaker 3 and Speaker 0", "Speaker 3 and Speaker 0"},
      {"Speaker1 speaker 1 ASpeaker 1 _Speaker 1 9Speaker 1", "Speaker1 speaker 1 ASpeaker 1 _Speaker 1 9Speaker 1"},
      {"éSpeaker 1 (Speaker 1)", "éSpeaker 1 ({{speaker:SPEAKER_00}})"},
      {"Speaker 99999999999999999999999", "Speaker 99999999999999999999999"},
      {"Speaker 01", "{{speaker:SPEAKER_00}}"},
      {"Speaker", "Speaker"},
      {"Speaker Speaker 2", "Speaker {{speaker:SPEAKER_01}}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tokenize_speakers(labels, c.text), c.expected) << c.text;
  }
  EXPECT_EQ(tokenize_speakers({}, "Speaker 1"), "Speaker 1");
}

// Numbers follow first appearance, so B is Speaker 1. The third segment has no entry in the
// speakers list and gets "Speaker" without a number.
TEST(MeetingTextTest, NeutralTranscriptNeverShowsUserNames) {
  Meeting m = with_segments({{0, 1000, "hello"}, {65432, 66000, "hi"}, {3600000, 3600500, "late"}},
                            {std::string("B"), std::string("A")});
  m.speaker_names = {{"A", "Ann"}, {"B", "Bob"}};
  EXPECT_EQ(m.neutral_transcript(), "[00:00] Speaker 1: hello\n[01:05] Speaker 2: hi\n[1:00:00] Speaker: late\n");
  EXPECT_EQ(with_segments({}).neutral_transcript(), "");
}

// A user's title stays; a default or generated one is replaced by the trimmed, tokenized
// suggestion and marked Generated. A blank or missing suggestion leaves title and source alone.
TEST(MeetingTextTest, ApplySummaryTokenizesAndRespectsTheUsersTitle) {
  const struct {
    TitleSource source;
    std::optional<std::string> generated_title;
    std::string expected_title;
    TitleSource expected_source;
  } cases[] = {
      {TitleSource::User, "Budget review", "Mine", TitleSource::User},
      {TitleSource::Default, " Budget review ", "Budget review", TitleSource::Generated},
      {TitleSource::Generated, "Speaker 1 plan", "{{speaker:S0}} plan", TitleSource::Generated},
      {TitleSource::Default, "   ", "Mine", TitleSource::Default},
      {TitleSource::Default, std::nullopt, "Mine", TitleSource::Default},
  };
  for (const auto& c : cases) {
    Meeting m = with_segments({{0, 1000, "hi"}}, {std::string("S0")});
    m.title = "Mine";
    m.title_source = c.source;
    m.apply_summary({"\n Speaker 1 will send it.\n", c.generated_title, 0}, "gemma", 111, 222);
    EXPECT_EQ(m.title, c.expected_title);
    EXPECT_EQ(m.title_source, c.expected_source);
    // ASSERT stops here if there are no finished notes to compare. The expected chunk count is 1
    // although the input's last field is 0.
    ASSERT_EQ(m.summary.kind, SummaryState::Kind::Done);
    EXPECT_EQ(m.summary.notes, (MeetingSummary{"{{speaker:S0}} will send it.", "gemma", 111, 222, 1,
                                               m.transcript_fingerprint()}));
  }
}

// Meeting files store this value as transcriptFingerprint, so the exact numbers matter: a changed
// hash would no longer match the saved ones.
TEST(MeetingTextTest, FingerprintCoversTranscriptAndTurnsOnly) {
  Meeting m = with_segments({});
  EXPECT_EQ(m.transcript_fingerprint(), 14695981039346656037ULL);
  m.segments = {{0, 1000, "hi"}};
  EXPECT_EQ(m.transcript_fingerprint(), 1069950950947830832ULL);
  const std::uint64_t before = m.transcript_fingerprint();
  m.speaker_names["A"] = "Ann";
  m.speakers = {std::string("A")};
  m.title = "changed";
  EXPECT_EQ(m.transcript_fingerprint(), before);
  m.turns = {{0, 1000, "A"}};
  EXPECT_NE(m.transcript_fingerprint(), before);
}

// Title, notes, a --- line and the transcript are set apart by blank lines. A segment without a
// speaker reads "Unknown" here, where the neutral transcript says "Speaker".
TEST(MeetingTextTest, ExportText) {
  EXPECT_EQ(with_segments({}).export_text(), "");

  Meeting m = with_segments({{0, 1000, "hello"}, {5000, 6000, "who?"}}, {std::string("S0")});
  m.title = " {{speaker:S0}} sync ";
  m.speaker_names["S0"] = "Ann";
  m.summary = SummaryState::done({" - {{speaker:S0}} leads \n", "m", 0, 0, 1, 0});
  EXPECT_EQ(m.export_text(), "Ann sync\n\n- Ann leads\n\n---\n\n[00:00] Ann: hello\n\n[00:05] Unknown: who?");

  Meeting empty_notes = with_segments({});
  empty_notes.summary = SummaryState::done({"", "m", 0, 0, 1, 0});
  // Only the end is trimmed, so the notes separator keeps its leading breaks.
  EXPECT_EQ(empty_notes.export_text(), "\n\n---");
}

// 86399999 is the last millisecond of the first UTC day and 86400000 the first of the second. The
// year may grow past four digits, up to the largest 64-bit time.
TEST(MeetingTextTest, DefaultTitleIsTheUtcDate) {
  const struct {
    std::uint64_t ms;
    const char* expected;
  } cases[] = {
      {0, "Meeting 1970-01-01"},
      {1741600800000ULL, "Meeting 2025-03-10"},
      {951782400000ULL, "Meeting 2000-02-29"},
      {86399999, "Meeting 1970-01-01"},
      {86400000, "Meeting 1970-01-02"},
      {253402300800000ULL, "Meeting 10000-01-01"},
      {std::numeric_limits<std::uint64_t>::max(), "Meeting 584556019-04-03"},
  };
  // The local zone plays no part, even one far from UTC.
  const char* saved = getenv("TZ");
  // Copied because setenv may invalidate the pointer from getenv. The optional keeps an unset TZ
  // apart from an empty one.
  const std::optional<std::string> saved_zone = saved ? std::optional<std::string>(saved) : std::nullopt;
  // This zone is 14 hours ahead of UTC in 2025, so 1741600800000, 10:00 UTC on 10 March, is
  // already midnight of 11 March there; a title built from local time would show the wrong day.
  setenv("TZ", "Pacific/Kiritimati", 1);
  tzset();
  for (const auto& c : cases) {
    // EXPECT lets the test run on after a mismatch; an ASSERT would return before TZ is restored
    // below.
    EXPECT_EQ(default_title(c.ms), c.expected) << c.ms;
  }
  if (saved_zone) {
    setenv("TZ", saved_zone->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

// Milliseconds are cut off, not rounded: 3599999 stays 59:59. Hours appear from 3600000 on and are
// not padded, while minutes and seconds keep two digits.
TEST(MeetingTextTest, Timestamps) {
  const struct {
    std::uint64_t ms;
    const char* expected;
  } cases[] = {
      {0, "00:00"},          {65432, "01:05"},         {3599999, "59:59"},
      {3600000, "1:00:00"},  {36000000, "10:00:00"},   {3661999, "1:01:01"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_timestamp(c.ms), c.expected) << c.ms;
  }
}

}  // namespace
}  // namespace vocira_core::meeting
