/*
 * Pins the JSON form of a stored meeting from both sides: the exact bytes write_meeting_file
 * produces, and which texts read_meeting_file accepts or refuses. Many reading cases start from
 * file_with, which splices a variation into a small valid document. read_ok parses a text that
 * must be valid and hands the Meeting on for field checks or for a second write. A round trip of a
 * filled record ties writer and reader together.
 */
#include <gtest/gtest.h>

#include "vocira/core/meeting.hpp"

namespace vocira_core::meeting {
namespace {

// A minimal valid file; `extra` is spliced in after "id".
std::string file_with(std::string_view extra, std::string_view diarization = R"("done")") {
  // `extra` has to bring its own trailing comma, since "title" follows it directly. `diarization`
  // is raw JSON, which is why its default carries quotes and a case can pass null or an object.
  return std::string(R"({"id": 1, )") + std::string(extra) +
         R"( "title": "T", "startedMs": 5, "durationMs": 6, "status": "done", "diarization": )" +
         std::string(diarization) + "}";
}

// Uses EXPECT because gtest's fatal ASSERT macros need a function that returns void. After a
// failed read the caller goes on with a default Meeting, so one bad read may show up as several
// failures.
Meeting read_ok(const std::string& text) {
  auto m = read_meeting_file(text);
  EXPECT_TRUE(m.has_value()) << text << "\n" << (m ? "" : m.error());
  return m ? *m : Meeting{};
}

// Key order, two-space indentation, the raw UTF-8 ü and the lack of a final newline belong to the
// expected text.
TEST(MeetingFileTest, WritesTheFullRecordByteForByte) {
  Meeting m;
  m.id = 1741600800000;
  m.title = "Sync \"Q1\"";
  m.title_source = TitleSource::Generated;
  m.started_ms = 1741600800000;
  m.duration_ms = 65000;
  m.status = MeetingStatus::Done;
  m.transcriber = "local:small";
  m.diarizer = "helper:community-1";
  m.diarization = DiarizationState::failed("could not start");
  // The fingerprint is 2^64 - 1, which a signed 64-bit integer cannot hold and a double would
  // round; it has to be written and read back digit for digit.
  m.summary = SummaryState::done({"# Notes\nü", "gemma", 7, 8, 2, 18446744073709551615ULL});
  m.segments = {{0, 1000, "hi"}};
  m.turns = {{0, 900, "SPEAKER_00"}};
  m.speakers = {std::string("SPEAKER_00"), std::nullopt};
  // SPEAKER_01 goes in before SPEAKER_00, yet the expected text lists SPEAKER_00 first: the map
  // sorts by label, so the order of naming does not reach the file.
  m.speaker_names["SPEAKER_01"] = "Bo";
  m.speaker_names["SPEAKER_00"] = "Ann";
  m.audio_path = "/data/meetings/1741600800000.wav";
  const std::string expected = R"({
  "id": 1741600800000,
  "title": "Sync \"Q1\"",
  "titleSource": "generated",
  "startedMs": 1741600800000,
  "durationMs": 65000,
  "status": "done",
  "error": null,
  "transcriber": "local:small",
  "diarizer": "helper:community-1",
  "diarization": {
    "failed": "could not start"
  },
  "summary": {
    "done": {
      "markdown": "# Notes\nü",
      "model": "gemma",
      "generatedMs": 7,
      "durationMs": 8,
      "chunks": 2,
      "transcriptFingerprint": 18446744073709551615
    }
  },
  "segments": [
    {
      "startMs": 0,
      "endMs": 1000,
      "text": "hi"
    }
  ],
  "turns": [
    {
      "startMs": 0,
      "endMs": 900,
      "speaker": "SPEAKER_00"
    }
  ],
  "speakers": [
    "SPEAKER_00",
    null
  ],
  "speakerNames": {
    "SPEAKER_00": "Ann",
    "SPEAKER_01": "Bo"
  },
  "audioPath": "/data/meetings/1741600800000.wav"
})";
  auto bytes = write_meeting_file(m);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(*bytes, expected);
  EXPECT_EQ(read_ok(*bytes), m);
}

// Unset optionals are written as null and empty containers as [] or {}, so a new meeting has the
// same keys as a filled one.
TEST(MeetingFileTest, NewMeetingWritesEmptyContainersAndUnavailableStates) {
  const Meeting m = new_meeting(1741600800000);
  EXPECT_EQ(m.title, "Meeting 2025-03-10");
  const std::string expected = R"({
  "id": 1741600800000,
  "title": "Meeting 2025-03-10",
  "titleSource": "default",
  "startedMs": 1741600800000,
  "durationMs": 0,
  "status": "recording",
  "error": null,
  "transcriber": null,
  "diarizer": null,
  "diarization": "unavailable",
  "summary": "unavailable",
  "segments": [],
  "turns": [],
  "speakers": [],
  "speakerNames": {},
  "audioPath": null
})";
  auto bytes = write_meeting_file(m);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(*bytes, expected);
  auto compact = to_json(m);
  ASSERT_TRUE(compact.has_value());
  // The compact form has no white space: {"id": takes 6 characters, the number 13, the comma 1 and
  // "tit 4, which makes 24.
  EXPECT_EQ(compact->dump().substr(0, 24), R"({"id":1741600800000,"tit)");
}

TEST(MeetingFileTest, WriteFailsOnlyForANonUtf8AudioPath) {
  Meeting m = new_meeting(1);
  // A POSIX path may hold arbitrary bytes, but the byte FF does not occur in valid UTF-8, so this
  // path has no JSON string form and the write reports an error.
  m.audio_path = std::filesystem::path("/tmp/\xFF.wav");
  EXPECT_FALSE(write_meeting_file(m).has_value());
}

// A left-out optional key reads as an empty or unavailable value, and the next write spells that
// default out.
TEST(MeetingFileTest, MissingOptionalKeysTakeTheirDefaults) {
  const Meeting m = read_ok(file_with(""));
  EXPECT_EQ(m.summary, SummaryState::unavailable());
  EXPECT_FALSE(m.error || m.transcriber || m.diarizer || m.audio_path);
  EXPECT_TRUE(m.segments.empty() && m.turns.empty() && m.speakers.empty() && m.speaker_names.empty());
  auto bytes = write_meeting_file(m);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_NE(bytes->find(R"("summary": "unavailable")"), std::string::npos);
}

// Unknown keys are skipped whatever they hold, even a negative fraction, and status2 does not pass
// for status. A variant without data may be a bare string or an object with one key and null.
// 4294967295 and 18446744073709551615 are the largest 32-bit and 64-bit values, so they sit on the
// upper limits of chunks and the fingerprint.
TEST(MeetingFileTest, AcceptedVariantsAndValues) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"null error and paths", file_with(R"("error": null, "audioPath": null, "transcriber": null,)")},
      {"unit variants as one-key objects",
       file_with(R"("status2": 1, "titleSource": {"user": null}, "summary": {"unavailable": null},)",
                 R"({"unavailable": null})")},
      {"unknown keys of any value", file_with(R"("notes": [1, {"x": null}],)")},
      {"extra keys inside records",
       file_with(R"("segments": [{"startMs": 0, "endMs": 1, "text": "a", "x": -1.5}],)")},
      {"surrounding white space", " \n" + file_with("") + "\n\t "},
      {"largest u64 fingerprint",
       file_with(R"("summary": {"done": {"markdown": "", "model": "m", "generatedMs": 0, "durationMs": 0, )"
                 R"("chunks": 4294967295, "transcriptFingerprint": 18446744073709551615}},)")},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(read_meeting_file(c.text).has_value()) << c.name;
  }
  const Meeting failed = read_ok(file_with("", R"({"failed": "could not start"})"));
  EXPECT_EQ(failed.diarization, DiarizationState::failed("could not start"));
}

// One bad part rejects the whole file. A key that may be left out may still not be null, as
// summary, segments and speakerNames show. Numbers must be plain digits, so 1e3 fails although it
// equals 1000, and 18446744073709551616 and 4294967296 lie one past the 64-bit and 32-bit limits.
// The cut at 40 characters ends right after "startedMs": 5, with the object still open. The bytes
// C3 28 are malformed UTF-8 and reject the file even under an unknown key.
TEST(MeetingFileTest, RejectedFiles) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"not an object", "[1]"},
      {"trailing text", file_with("") + " x"},
      {"two objects", file_with("") + file_with("")},
      {"truncated", file_with("").substr(0, 40)},
      {"empty", ""},
      {"duplicate key", file_with(R"("id": 2,)")},
      {"missing id", R"({"title": "T", "startedMs": 5, "durationMs": 6, "status": "done", "diarization": "done"})"},
      {"missing diarization", R"({"id": 1, "title": "T", "startedMs": 5, "durationMs": 6, "status": "done"})"},
      {"null summary", file_with(R"("summary": null,)")},
      {"null segments", file_with(R"("segments": null,)")},
      {"null speakerNames", file_with(R"("speakerNames": null,)")},
      {"null diarization", file_with("", "null")},
      {"bare failed diarization", file_with("", R"("failed")")},
      {"bare done summary", file_with(R"("summary": "done",)")},
      {"bare failed summary", file_with(R"("summary": "failed",)")},
      {"unknown diarization", file_with("", R"("Done")")},
      {"status with wrong case", R"({"id": 1, "title": "T", "startedMs": 5, "durationMs": 6, "status": "Done", "diarization": "done"})"},
      {"unknown title source", file_with(R"("titleSource": "auto",)")},
      {"two-key variant object", file_with("", R"({"done": null, "x": null})")},
      {"failed without message", file_with("", R"({"failed": null})")},
      {"negative number", file_with(R"("durationMs": -1,)")},
      {"fraction", R"({"id": 1.5, "title": "T", "startedMs": 5, "durationMs": 6, "status": "done", "diarization": "done"})"},
      {"exponent", R"({"id": 1e3, "title": "T", "startedMs": 5, "durationMs": 6, "status": "done", "diarization": "done"})"},
      {"quoted number", R"({"id": "1", "title": "T", "startedMs": 5, "durationMs": 6, "status": "done", "diarization": "done"})"},
      {"id above u64", R"({"id": 18446744073709551616, "title": "T", "startedMs": 5, "durationMs": 6, "status": "done", "diarization": "done"})"},
      {"chunks above u32",
       file_with(R"("summary": {"done": {"markdown": "", "model": "m", "generatedMs": 0, "durationMs": 0, )"
                 R"("chunks": 4294967296, "transcriptFingerprint": 0}},)")},
      {"notes missing a key",
       file_with(R"("summary": {"done": {"markdown": "", "model": "m", "generatedMs": 0, "durationMs": 0, "chunks": 1}},)")},
      {"segment missing text", file_with(R"("segments": [{"startMs": 0, "endMs": 1}],)")},
      {"segment repeating a key", file_with(R"("segments": [{"startMs": 0, "startMs": 0, "endMs": 1, "text": ""}],)")},
      {"speaker of wrong type", file_with(R"("speakers": [1],)")},
      {"speaker name not a string", file_with(R"("speakerNames": {"A": null},)")},
      {"invalid UTF-8", file_with("\"title2\": \"\xC3\x28\",")},
      {"byte order mark", "\xEF\xBB\xBF" + file_with("")},
      {"array form", R"([1, "T", "default", 5, 6, "done", null, null, null, "done"])"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(read_meeting_file(c.text).has_value()) << c.name;
  }
}

// Without a titleSource, or with null there, the source is derived: a title that is blank or
// exactly the default title for startedMs gives Default, another gives User. Starting 86400000 ms
// later, one day, makes "Meeting 2025-03-10" a user title, and so does a leading space. A source
// that is present wins, so "Standup" can be Default.
TEST(MeetingFileTest, TitleSourceMigration) {
  const struct {
    const char* title;
    std::uint64_t started_ms;
    const char* source_key;
    TitleSource expected;
  } cases[] = {
      {"Meeting 2025-03-10", 1741600800000, "", TitleSource::Default},
      {"Meeting 2025-03-10", 1741600800000 + 86400000, "", TitleSource::User},
      {"   ", 7, "", TitleSource::Default},
      {"", 7, "", TitleSource::Default},
      {"Standup", 7, "", TitleSource::User},
      {" Meeting 2025-03-10", 1741600800000, "", TitleSource::User},
      {"Standup", 7, R"("titleSource": null,)", TitleSource::User},
      {"Standup", 7, R"("titleSource": "default",)", TitleSource::Default},
      {"Meeting 2025-03-10", 1741600800000, R"("titleSource": "generated",)", TitleSource::Generated},
  };
  for (const auto& c : cases) {
    // The id stays 1 while startedMs varies, so the date compared with the title has to come from
    // startedMs.
    const std::string text = std::string(R"({"id": 1, "title": ")") + c.title + R"(", "startedMs": )" +
                             std::to_string(c.started_ms) + ", " + c.source_key +
                             R"( "durationMs": 0, "status": "failed", "diarization": "done"})";
    EXPECT_EQ(read_ok(text).title_source, c.expected) << text;
  }
}

// Inside speakerNames a repeated key is tolerated: "A" is read as "first", then replaced by
// "second".
TEST(MeetingFileTest, ARepeatedSpeakerLabelKeepsTheLaterName) {
  const Meeting m = read_ok(file_with(R"("speakerNames": {"B": "x", "A": "first", "A": "second"},)"));
  EXPECT_EQ(m.speaker_names, (std::map<std::string, std::string>{{"A", "second"}, {"B", "x"}}));
  // Everywhere else a repeated key still rejects the file.
  for (const char* extra : {R"("speakerNames": {"A": "x"}, "speakerNames": {},)",
                            R"("speakerNames": {"A": "x", "A": "y"}, "title": "U",)",
                            R"("speakerNames": {"A": "x", "A": "y"}, "turns": [{"startMs": 0, "startMs": 0, "endMs": 1, "speaker": "A"}],)",
                            R"("speakerNames": {"A": "x", "A": 5},)"}) {
    // The tolerance must not leak out of the speakerNames object into its neighbours or into a
    // later turn. The last case fails for its type: a later value that is no string is refused,
    // not dropped in favour of the first.
    EXPECT_FALSE(read_meeting_file(file_with(extra)).has_value()) << extra;
  }
}

// The Meeting has no place for keys the reader does not know, so reading a file and writing it
// back loses them.
TEST(MeetingFileTest, UnknownKeysAreDroppedOnTheNextWrite) {
  auto bytes = write_meeting_file(read_ok(file_with(R"("notes": "x",)")));
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->find("notes"), std::string::npos);
}

}  // namespace
}  // namespace vocira_core::meeting
