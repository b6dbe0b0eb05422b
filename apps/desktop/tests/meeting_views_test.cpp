// The list item, the view and the commands that read and edit stored
// meetings, over a temporary meetings folder.
#include "vocira/desktop/meeting_views.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "fake_app.hpp"
#include "temp_dir.hpp"
#include "vocira/core/json.hpp"
#include "vocira/core/switches.hpp"
#include "vocira/desktop/dispatcher.hpp"
#include "vocira/desktop/state.hpp"

namespace vocira_desktop_lib::meeting {
namespace {

namespace fs = std::filesystem;
namespace core = vocira_core::meeting;
using testing::FakeApp;
using vocira_test::TempDir;

// The sample most tests here share. The summary is applied once segments and speakers are in
// place, so its notes start out fresh, and a test that wants stale notes edits a segment
// afterwards.
core::Meeting two_speakers(std::uint64_t id) {
  core::Meeting m = core::new_meeting(id);
  // Carries spaces in front, an ideographic space behind and a speaker placeholder, so the shown
  // title needs both trimming and a name filled in: "Plan with Speaker 1".
  m.title = "  Plan with {{speaker:B}}\u3000";
  m.title_source = core::TitleSource::Generated;
  m.status = core::MeetingStatus::Done;
  // The no-break space and the tab separate words too, which gives 3 + 0 + 1 = 4 words; the blank
  // segment adds none.
  m.segments = {{0, 1000, "Hello\u00a0there,\tfriend"}, {1000, 2000, "  "}, {2000, 3000, "Yes."}};
  // One entry per segment. Numbers follow the order of first appearance, not the alphabet: B
  // becomes Speaker 1 and A becomes Speaker 2.
  m.speakers = {std::string("B"), std::nullopt, std::string("A")};
  m.diarization = core::DiarizationState::done();
  // The notes hold a placeholder for A next to the literal words "Speaker 1". Only the placeholder
  // is replaced, so the literal text stays even when speakers are renamed.
  m.apply_summary({"- {{speaker:A}} agrees with Speaker 1.", std::nullopt, 1}, "gemma@x", 5, 6);
  // Nothing exists at this path. The list still reports audio, since it goes by the stored path,
  // while a retry is refused.
  m.audio_path = "/nowhere/removed-by-hand.wav";
  return m;
}

// The meetings list counts words as the shared table says.
TEST(MeetingText, ListedWordCountsFollowTheSharedTable) {
  std::ifstream in(VOCIRA_WORD_COUNTS);
  const auto cases = nlohmann::json::parse(in);
  // An empty table would let the loop pass without having checked a thing.
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    core::Meeting m = core::new_meeting(1);
    m.segments = {{0, 1000, c.at("text").get<std::string>()}};
    EXPECT_EQ(to_list_item(m).words, c.at("words").get<std::uint64_t>()) << c.at("why");
  }
}

TEST(MeetingText, TrimmingFollowsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_unicode("\u00a0 Title\u2028"), "Title");
  EXPECT_EQ(trim_unicode(" \t "), "");
  // The inner space stays, and the two-byte é at the end is not cut into.
  EXPECT_EQ(trim_unicode("caf\u00e9 \u00e9"), "caf\u00e9 \u00e9");
}

TEST(MeetingText, ListItemAndViewComputeEveryValue) {
  const auto m = two_speakers(7);
  const auto item = to_list_item(m);
  EXPECT_EQ(item.title, "Plan with Speaker 1");
  // Counts distinct labels, so the segment without a speaker adds nothing.
  EXPECT_EQ(item.speakers, 2u);
  EXPECT_EQ(item.words, 4u);
  EXPECT_TRUE(item.has_audio) << "the file itself is not checked";

  auto view = to_view(m);
  ASSERT_EQ(view.speakers.size(), 2u);
  // The view lists speakers in the order they are first heard, so index 0 is B and index 1 is A.
  EXPECT_EQ(view.speakers[0].speaker, "B");
  EXPECT_EQ(view.speakers[0].name, "Speaker 1");
  EXPECT_FALSE(view.speakers[0].named);
  EXPECT_EQ(view.notes, "- Speaker 2 agrees with Speaker 1.");
  EXPECT_FALSE(view.notes_stale);

  auto changed = m;
  // Both "Yes." and "No." are one word, so the notes go stale because of the text and not because
  // of a changed word count.
  changed.segments[2].text = "No.";
  EXPECT_TRUE(to_view(changed).notes_stale);

  // Without speaker labels and a summary there are no speakers at all, not one unnamed speaker,
  // and the notes are absent.
  core::Meeting bare = core::new_meeting(8);
  bare.segments = {{0, 10, "Alone"}};
  EXPECT_EQ(to_list_item(bare).speakers, 0u);
  EXPECT_TRUE(to_view(bare).speakers.empty());
  EXPECT_FALSE(to_view(bare).notes);
}

class MeetingCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before the first question to meetings_enabled(), because the process keeps the
    // first answer. If an earlier test settled it as off, the tests of this fixture are skipped.
    setenv("VOCIRA_MEETINGS", "1", 1);
    if (!vocira_core::settings::meetings_enabled()) GTEST_SKIP() << "meetings were settled off in this process";
    auto created = AppState::create(Folders{dir.path() / "config", dir.path() / "data"}, {});
    ASSERT_TRUE(created);
    // There is no runtime, so the commands these tests use have to answer without one.
    services = commands::Services{&app, *created, nullptr};
    // Saved through the store and not through a command, so reloads() starts at zero.
    ASSERT_TRUE(store().save(two_speakers(7)));
  }
  core::MeetingStore& store() { return services.state->meetings; }
  // Counts the events that tell the interface to load its list again, whatever their payload.
  std::size_t reloads() {
    std::size_t n = 0;
    for (const auto& [name, payload] : app.events) n += name == "vocira://meetings";
    return n;
  }

  TempDir dir;
  FakeApp app;
  commands::Services services;
};

TEST_F(MeetingCommands, RenamingSpeakersShowsInNotesWithoutMakingThemStale) {
  auto view = commands::rename_meeting_speaker(services, 7, "A", "  Ada ");
  ASSERT_TRUE(view) << view.error();
  // The stored notes keep the placeholder for A and names are filled in on reading. That is why
  // the new name appears at once while the notes still count as fresh.
  EXPECT_EQ((*view)["notes"], "- Ada agrees with Speaker 1.");
  EXPECT_EQ((*view)["notesStale"], false);
  EXPECT_EQ((*view)["speakers"][1]["name"], "Ada");
  EXPECT_EQ((*view)["speakers"][1]["named"], true);
  EXPECT_EQ(store().load(7)->speaker_names.at("A"), "Ada");
  EXPECT_EQ(reloads(), 1u);

  // A name of white space alone removes the stored entry instead of saving an empty name, so the
  // speaker falls back to the number.
  view = commands::rename_meeting_speaker(services, 7, "A", " \t");
  ASSERT_TRUE(view);
  EXPECT_EQ((*view)["speakers"][1]["name"], "Speaker 2");
  EXPECT_EQ((*view)["speakers"][1]["named"], false);
  EXPECT_TRUE(store().load(7)->speaker_names.empty());
}

TEST_F(MeetingCommands, RenameTrimsAndMarksTheTitleAsTheUsers) {
  // The second round renames what the first one left: "Budget" becomes an empty title, which still
  // counts as the user's own choice.
  for (const std::string title : {"  Budget  ", "   "}) {
    auto view = commands::rename_meeting(services, 7, title);
    ASSERT_TRUE(view);
    const auto stored = store().load(7);
    EXPECT_EQ(stored->title, title == "   " ? "" : "Budget");
    EXPECT_EQ(stored->title_source, core::TitleSource::User);
    EXPECT_EQ((*view)["summary"]["titleSource"], "user");
  }
}

TEST_F(MeetingCommands, MissingMeetingsAreGone) {
  const std::string gone = "That meeting is gone.";
  EXPECT_EQ(commands::get_meeting(services, 99).error(), gone);
  EXPECT_EQ(commands::rename_meeting(services, 99, "x").error(), gone);
  EXPECT_EQ(commands::rename_meeting_speaker(services, 99, "A", "x").error(), gone);
  EXPECT_EQ(commands::export_meeting_text(services, 99).error(), gone);
  EXPECT_TRUE(commands::delete_meeting(services, 99)) << "deleting what is not there is no error";
  // The five calls above add up to one reload event.
  EXPECT_EQ(reloads(), 1u);
}

TEST_F(MeetingCommands, ExportAndDelete) {
  auto text = commands::export_meeting_text(services, 7);
  ASSERT_TRUE(text);
  EXPECT_NE(text->get<std::string>().find("Speaker 2 agrees"), std::string::npos);
  // The temporary stream closes at the end of this statement, so the audio file is on disk before
  // the deletion, which has to remove it along with the JSON file.
  std::ofstream(store().audio_path(7)) << "RIFF";
  ASSERT_TRUE(commands::delete_meeting(services, 7));
  EXPECT_FALSE(fs::exists(store().dir() / "7.json"));
  EXPECT_FALSE(fs::exists(store().audio_path(7)));
}

// The list reuses items of unchanged files and follows every change.
TEST_F(MeetingCommands, ListFollowsChangesNewestFirst) {
  ASSERT_TRUE(store().save(two_speakers(9)));
  // The first stray file has a meeting's name but unreadable content, the second a name that is no
  // id. Both are left out, and neither makes the listing fail.
  std::ofstream(store().dir() / "5.json") << "{ not a meeting";
  std::ofstream(store().dir() / "notes.json") << "{}";
  auto list = commands::list_meetings(services);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0]["id"], 9);
  EXPECT_EQ((*list)[1]["id"], 7);

  // A rewritten file, a removed one and a new one all fall between the two listings, so an item
  // kept from the first listing must not hide any of them.
  ASSERT_TRUE(commands::rename_meeting(services, 7, "Renamed"));
  ASSERT_TRUE(commands::delete_meeting(services, 9));
  auto later = two_speakers(3);
  // An early start places meeting 3 behind meeting 7 in a list that runs from newest to oldest.
  later.started_ms = 1;
  ASSERT_TRUE(store().save(later));
  list = commands::list_meetings(services);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0]["title"], "Renamed");
  EXPECT_EQ((*list)[1]["id"], 3);
  EXPECT_EQ(*list, *commands::list_meetings(services)) << "a second call answers the same";
}

// The wire forms: argument names as the interface sends them, replies as it reads them.
TEST_F(MeetingCommands, RowsOfTheCommandTable) {
  // The order matters: the export has to begin with the title the rename set, and the deletion
  // comes last because the other rows need the meeting.
  const std::pair<std::string, std::string> cases[] = {
      {"get_meeting_state", "{}"},
      {"list_meetings", "{}"},
      {"get_meeting", R"({"id":7})"},
      {"rename_meeting", R"({"id":7,"title":" Launch "})"},
      {"rename_meeting_speaker", R"({"id":7,"speaker":"B","name":"Bo"})"},
      {"export_meeting_text", R"({"id":7})"},
      {"meeting_retry", R"({"id":7})"},
      {"delete_meeting", R"({"id":7})"},
  };
  std::vector<std::string> answers;
  for (const auto& [name, args] : cases) {
    // Stays as it is if the responder isn't called before the dispatch returns, which then shows
    // up in the checks below.
    std::string answer = "<none>";
    bool ok = false;
    commands::CommandCall call{name, *vocira_core::json::parse_strict(args),
                               commands::Responder([&](bool good, std::string json) {
                                 ok = good;
                                 answer = std::move(json);
                               })};
    ASSERT_TRUE(commands::dispatch_command(commands::command_table(), services, call)) << name;
    answers.push_back((ok ? "ok " : "error ") + answer);
  }
  // rfind with position 0 can only match at the start, so it works as a "starts with" check.
  EXPECT_EQ(answers[0].rfind("ok {\"id\":null,\"stage\":null,\"elapsedMs\":0", 0), 0u) << answers[0];
  EXPECT_EQ(answers[1].rfind("ok [{\"id\":7,", 0), 0u) << answers[1];
  EXPECT_EQ(answers[2].rfind("ok {\"meeting\":{\"id\":7,", 0), 0u) << answers[2];
  EXPECT_NE(answers[3].find("\"title\":\"Launch\""), std::string::npos) << answers[3];
  EXPECT_EQ(answers[4].rfind("ok {\"meeting\"", 0), 0u) << answers[4];
  EXPECT_EQ(answers[5].rfind("ok \"Launch", 0), 0u) << answers[5];
  EXPECT_EQ(answers[6], "error \"The recording for this meeting was not kept, so it can't be processed again.\"");
  EXPECT_EQ(answers[7], "ok null");
}

TEST(MeetingCommandsOff, ListIsEmptyAndTheRestRefuse) {
  // The switch has to be off before this process first asks for it. If another test has already
  // settled it as on, this one can only skip.
  unsetenv("VOCIRA_MEETINGS");
  if (vocira_core::settings::meetings_enabled()) GTEST_SKIP() << "meetings were settled on in this process";
  TempDir dir;
  auto created = AppState::create(Folders{dir.path() / "config", dir.path() / "data"}, {});
  ASSERT_TRUE(created);
  // A meeting is really stored, so the empty list below comes from the switch and not from an
  // empty folder.
  ASSERT_TRUE((*created)->meetings.save(two_speakers(7)));
  commands::Services services{nullptr, *created, nullptr};
  // Listing answers with an empty array where the commands below return an error.
  EXPECT_EQ(*commands::list_meetings(services), Json::array());
  const std::string off = "Meetings aren't available in this build.";
  EXPECT_EQ(commands::get_meeting(services, 7).error(), off);
  EXPECT_EQ(commands::delete_meeting(services, 7).error(), off);
  EXPECT_EQ(commands::meeting_start(services).error(), off);
  EXPECT_EQ(commands::meeting_retry(services, 7).error(), off);
  EXPECT_EQ(commands::summarize_meeting(services, 7).error(), off);
  // The state also answers while the feature is off: no meeting, and neither helper available.
  const auto state = *commands::get_meeting_state(services);
  EXPECT_EQ(state["id"], nullptr);
  EXPECT_EQ(state["diarizerAvailable"], false);
  EXPECT_EQ(state["summarizerAvailable"], false);
}

}  // namespace
}  // namespace vocira_desktop_lib::meeting
