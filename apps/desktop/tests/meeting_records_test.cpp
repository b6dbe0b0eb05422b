/*
 * Pins the exact JSON that the desktop layer's to_json overloads produce for meeting states, list
 * items, the full meeting view and a bare meeting. Most checks compare compact text, so a renamed,
 * reordered or dropped key fails as surely as a wrong value. The tests share one sample meeting,
 * which is rebuilt on each call so that a test can alter its copy freely.
 */
#include "vocira/desktop/meeting_records.hpp"

#include <gtest/gtest.h>

#include "vocira/core/json.hpp"

namespace vocira_desktop_lib::meeting {
namespace {

namespace core = vocira_core::meeting;

std::string compact(const Json& value) { return vocira_core::json::dump_compact(value); }

core::Meeting sample_meeting() {
  core::Meeting m = core::new_meeting(1700000000000);
  m.title = "Weekly";
  m.title_source = core::TitleSource::User;
  m.duration_ms = 60000;
  m.status = core::MeetingStatus::Done;
  m.segments = {{0, 1000, "Hello."}};
  m.speakers = {std::string("1")};
  // Must stay the same text as the list item's diarization in the view test, which expects both to
  // serialize alike.
  m.diarization = core::DiarizationState::failed("helper crashed");
  return m;
}

TEST(DesktopMeetingRecords, StatesAreStringsOrOneKeyObjects) {
  // The four numbers differ, so two swapped fields would show up in the expected text: 5 lands in
  // generatedMs, 6 in durationMs, 1 in chunks and 77 in transcriptFingerprint.
  core::MeetingSummary notes{"# Notes", "gemma@abc", 5, 6, 1, 77};
  const std::pair<Json, const char*> cases[] = {
      {to_json(core::DiarizationState::done()), R"("done")"},
      {to_json(core::DiarizationState::unavailable()), R"("unavailable")"},
      {to_json(core::DiarizationState::failed("no helper")), R"({"failed":"no helper"})"},
      {to_json(core::SummaryState::unavailable()), R"("unavailable")"},
      {to_json(core::SummaryState::failed("cancelled")), R"({"failed":"cancelled"})"},
      {to_json(core::SummaryState::done(notes)),
       R"({"done":{"markdown":"# Notes","model":"gemma@abc","generatedMs":5,"durationMs":6,"chunks":1,"transcriptFingerprint":77}})"},
  };
  for (const auto& [value, json] : cases) EXPECT_EQ(compact(value), json);
}

TEST(DesktopMeetingRecords, ListItemAndViewKeepEveryKeyInOrder) {
  MeetingSummary item{7, "Weekly", core::TitleSource::Generated, 7, 60000, core::MeetingStatus::Failed,
                      "Stopped before finishing.", 2, 120, false, core::DiarizationState::failed("helper crashed"),
                      core::SummaryState::unavailable()};
  EXPECT_EQ(compact(to_json(item)),
            R"({"id":7,"title":"Weekly","titleSource":"generated","startedMs":7,"durationMs":60000,"status":"failed",)"
            R"("error":"Stopped before finishing.","speakers":2,"words":120,"hasAudio":false,)"
            R"("diarization":{"failed":"helper crashed"},"summary":"unavailable"})");

  // The two nullopt values must come out as explicit nulls, not as missing keys.
  MeetingView view{sample_meeting(), item, {core::Paragraph{0, 1000, std::nullopt, "Hello."}},
                   {MeetingSpeaker{"1", "Speaker 1", false}}, std::nullopt, false};
  Json json = to_json(view);
  // Collects top-level keys in iteration order, so the vector comparison checks their sequence as
  // well as their presence.
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"meeting", "summary", "paragraphs", "speakers", "notes", "notesStale"}));
  EXPECT_EQ(json["meeting"], *core::to_json(sample_meeting())) << "the meeting record is the file's form";
  EXPECT_EQ(json["meeting"]["diarization"], json["summary"]["diarization"]);
  EXPECT_EQ(compact(json["paragraphs"]), R"([{"startMs":0,"endMs":1000,"speaker":null,"text":"Hello."}])");
  EXPECT_EQ(compact(json["speakers"]), R"([{"speaker":"1","name":"Speaker 1","named":false}])");
  EXPECT_TRUE(json["notes"].is_null());
  EXPECT_EQ(json["notesStale"], false);
}

TEST(DesktopMeetingRecords, AnAudioPathThatIsNotUtf8StillCrosses) {
  core::Meeting m = sample_meeting();
  // The byte 0xFF can never occur in valid UTF-8; the expected EF BF BD is U+FFFD, the replacement
  // character.
  m.audio_path = std::filesystem::path("/data/meetings/\xff.wav");
  // The qualified name turns off argument-dependent lookup, which would otherwise also bring in
  // core::to_json for a core::Meeting.
  EXPECT_EQ(meeting::to_json(m)["audioPath"], "/data/meetings/\xEF\xBF\xBD.wav");
}

}  // namespace
}  // namespace vocira_desktop_lib::meeting
