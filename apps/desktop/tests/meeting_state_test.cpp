// The running-meeting slot: the guard other commands use, the live state,
// its change-only events, and the stored error texts.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "fake_app.hpp"
#include "temp_dir.hpp"
#include "vocira/desktop/meeting.hpp"
#include "vocira/desktop/model_commands.hpp"
#include "vocira/desktop/state.hpp"

namespace vocira_desktop_lib::meeting {
namespace {

using testing::FakeApp;
using vocira_test::TempDir;

// Each test gets its own AppState over a fresh temporary folder, so a meeting put in the slot
// can't carry over into another test.
class MeetingSlot : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the bodies may dereference state
  // without checking it.
  void SetUp() override {
    auto created = AppState::create(Folders{dir.path() / "config", dir.path() / "data"}, {});
    ASSERT_TRUE(created);
    state = *created;
  }
  // Writes the slot directly under its lock instead of starting a meeting. ago moves the start
  // into the past, so elapsed time can be tested without sleeping. The percent keeps its default.
  void occupy(records::MeetingStage stage, std::chrono::milliseconds ago = {}) {
    auto guard = state->meeting.lock.lock();
    ActiveMeeting active;
    active.id = 42;
    active.stage = stage;
    active.started = std::chrono::steady_clock::now() - ago;
    state->meeting.value = active;
  }
  // Each comparison adds 0 or 1, so other events the app recorded don't count.
  std::size_t meeting_events() {
    std::size_t n = 0;
    for (const auto& [name, payload] : app.events) n += name == "vocira://meeting";
    return n;
  }

  TempDir dir;
  FakeApp app;
  std::shared_ptr<AppState> state;
};

TEST_F(MeetingSlot, GuardRefusesOnlyWhileAMeetingOccupiesTheSlot) {
  EXPECT_TRUE(commands::ensure_no_active_meeting(*state));
  EXPECT_FALSE(commands::active_meeting(*state));
  occupy(records::MeetingStage::Diarizing);
  auto refused = commands::ensure_no_active_meeting(*state);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Stop or cancel this meeting first.");
  // The refused check left the running meeting as it was.
  EXPECT_EQ(commands::active_meeting(*state)->stage, records::MeetingStage::Diarizing);
  clear_active(*state);
  EXPECT_TRUE(commands::ensure_no_active_meeting(*state));
}

TEST_F(MeetingSlot, CurrentStateReadsTheSlot) {
  auto idle = current_state(*state);
  EXPECT_FALSE(idle.id);
  EXPECT_FALSE(idle.stage);
  EXPECT_EQ(idle.elapsed_ms, 0u);
  EXPECT_EQ(idle.level, 0.0f);

  occupy(records::MeetingStage::Recording, std::chrono::milliseconds(1500));
  auto live = current_state(*state);
  EXPECT_EQ(live.id, 42u);
  EXPECT_EQ(live.stage, records::MeetingStage::Recording);
  // The start lies 1500 ms back on a steady clock, so less can't be read. The upper bound is wide
  // to allow for a slow machine.
  EXPECT_GE(live.elapsed_ms, 1500u);
  EXPECT_LT(live.elapsed_ms, 60000u);
  EXPECT_EQ(live.level, 0.0f);  // no recorder in its slot
}

TEST_F(MeetingSlot, EventsGoOutOnlyOnAChangeOfStageOrPercent) {
  emit_current_state(&app, *state, records::MeetingStage::Transcribing, 10);
  EXPECT_EQ(meeting_events(), 0u) << "nothing runs";

  occupy(records::MeetingStage::Transcribing);
  emit_current_state(&app, *state, records::MeetingStage::Transcribing, 0);
  EXPECT_EQ(meeting_events(), 0u) << "same stage and percent";
  // Only a percent that differs from the one before sends an event: 0 to 5, 5 to 50 and 50 to 100
  // make three.
  for (std::uint8_t p : {5, 5, 5, 50, 50, 100}) emit_current_state(&app, *state, records::MeetingStage::Transcribing, p);
  EXPECT_EQ(meeting_events(), 3u);
  // Stage and percent change together here (100 falls back to 0), and that is one event, not two.
  emit_current_state(&app, *state, records::MeetingStage::Diarizing, 0);
  EXPECT_EQ(meeting_events(), 4u);
  EXPECT_NE(app.events.back().second.find("\"stage\":\"diarizing\",\"elapsedMs\""), std::string::npos);
  // The slot itself now holds the reported stage and percent, which is what the next report is
  // compared with.
  auto live = current_state(*state);
  EXPECT_EQ(live.stage, records::MeetingStage::Diarizing);
  EXPECT_EQ(live.percent, 0u);
}

TEST(MeetingErrorText, LongTextsAreCutAtCharacters) {
  const std::string accented = [] {
    std::string s;
    // Each é takes two bytes in UTF-8, so the string has 200 characters in 400 bytes.
    for (int i = 0; i < 200; ++i) s += "\xC3\xA9";  // é
    return s;
  }();
  const std::string missing = "The Small model isn't downloaded yet. Open Vocira to download it." + std::string(200, '.');
  // The limit is 160 characters, not bytes: 161 letters lose one and gain an ellipsis, while the
  // accented text keeps 320 bytes, which are 160 whole characters. The sentence about the model to
  // download comes out whole although it is longer.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"short", "short"},
      {std::string(160, 'a'), std::string(160, 'a')},
      {std::string(161, 'a'), std::string(160, 'a') + "\u2026"},
      {accented, accented.substr(0, 320) + "\u2026"},
      {missing, missing},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(c.in), c.out) << c.in.size();
}

}  // namespace
}  // namespace vocira_desktop_lib::meeting
