/*
 * Checks the events sent to the pages and the handling of the overlay window against a fake app
 * that records both. Events are compared by name and exact JSON text, including names that must be
 * refused and text that is not valid UTF-8. For the overlay, the tests compare computed positions
 * and the order of window calls, and let a short timer run out to see whether the window is
 * hidden.
 */
#include "vocira/desktop/events.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include <boost/asio/io_context.hpp>

#include "fake_app.hpp"
#include "temp_dir.hpp"
#include "vocira/desktop/state.hpp"
#include "vocira/desktop/windows.hpp"

namespace vocira_desktop_lib {
namespace {

using testing::FakeApp;
using Sent = std::vector<std::pair<std::string, std::string>>;

TEST(DesktopEvents, EmittersSendCompactPayloadsToThePages) {
  FakeApp app;
  (void)events::emit_state(app, records::StateEvent{Phase::Listening, {}, {}, {}});
  (void)events::emit_text(app, events::kPartial, "");
  (void)events::emit_text(app, events::kHotkeyCaptured, "Ctrl+Alt+Space");
  (void)events::emit_level(app, std::nanf(""));
  (void)events::emit_level(app, 0.25f);
  (void)events::emit_account(app, std::nullopt);
  (void)events::emit_history(app);
  (void)events::emit_meetings(app);
  (void)events::emit_model_progress(app, records::ModelProgress{"fast", 1, 2, false, {}, false});
  (void)events::emit_settings(app, vocira_core::Settings::defaults());
  // The comparison covers order and key order too. Empty optional fields are sent as null and not
  // left out, an empty partial text stays an empty string, and a level that is not a number
  // becomes null because JSON has no form for it.
  EXPECT_EQ(app.events, (Sent{
                            {"vocira://state", R"({"phase":"listening","message":null,"text":null,"stats":null})"},
                            {"vocira://partial", R"("")"},
                            {"vocira://hotkey-captured", R"("Ctrl+Alt+Space")"},
                            {"vocira://level", "null"},
                            {"vocira://level", "0.25"},
                            {"vocira://account", "null"},
                            {"vocira://history", "null"},
                            {"vocira://meetings", "null"},
                            {"vocira://model-progress",
                             R"({"model":"fast","downloaded":1,"total":2,"done":false,"error":null,"cancelled":false})"},
                            {"vocira://settings", *vocira_core::Settings::defaults().to_json()},
                        }));
}

TEST(DesktopEvents, IllegalNamesAreNotSent) {
  FakeApp app;
  // These fail for being empty or for holding a space, a letter outside ASCII, a dot or a newline.
  // The colon, slashes and hyphen of the app's own names are allowed.
  for (const char* name : {"", "vocira://bad name", "vocira://état", "vocira://a.b", "x\n"}) {
    EXPECT_FALSE(events::is_legal_event_name(name)) << name;
    EXPECT_FALSE(events::emit(app, name, nullptr));
  }
  EXPECT_TRUE(app.events.empty());
  for (auto name : {events::kState, events::kDeviceChanged, events::kModelProgress, events::kHotkeyCaptured}) {
    EXPECT_TRUE(events::is_legal_event_name(name)) << name;
  }
}

TEST(DesktopEvents, TextThatIsNotUtf8StillGoesOut) {
  FakeApp app;
  // The byte e9 opens a UTF-8 sequence that never continues. It is replaced by U+FFFD, the bytes
  // ef bf bd, so one bad byte does not cost the whole event.
  EXPECT_TRUE(events::emit_text(app, events::kPartial, "caf\xe9"));
  EXPECT_EQ(app.events, (Sent{{"vocira://partial", "\"caf\xEF\xBF\xBD\""}}));
}

TEST(DesktopOverlay, PlacedBottomCentreOfTheWorkArea) {
  struct Case {
    Rect area;
    int width, height;
    overlay::Point at;
  };
  // In the first row x is (1920 - 440) / 2 = 740 and y is 1080 - 180 - 14 = 886, a gap of 14 below
  // the window. The area's origin is added before rounding: -1281 + 420.5 = -860.5 gives -861,
  // while rounding 420.5 first would give -860.
  const Case cases[] = {
      {{0, 0, 1920, 1080}, 440, 180, {740, 886}},
      {{0, 27, 1920, 1013}, 440, 180, {740, 846}},      // a panel at the top
      {{1920, 0, 1280, 1024}, 440, 180, {2340, 830}},  // a second monitor to the right
      {{0, 0, 1921, 1080}, 440, 180, {741, 886}},      // half a pixel rounds away from zero
      {{-1281, 0, 1281, 720}, 440, 180, {-861, 526}},  // -860.5 rounds away from zero
  };
  for (const auto& c : cases) {
    auto at = overlay::placement(c.area, c.width, c.height);
    EXPECT_EQ(at.x, c.at.x) << c.area.x;
    EXPECT_EQ(at.y, c.at.y) << c.area.x;
  }
}

TEST(DesktopOverlay, ShowsWhereItWasWhenTheMonitorIsUnknown) {
  FakeApp app;
  app.overlay = Rect{0, 0, 440, 180};
  overlay::show(app);
  // The first show() had no work area and left the window where it was. With one known, the move
  // is recorded before the show, so the window appears in its place.
  app.work_area = Rect{0, 0, 1920, 1080};
  overlay::show(app);
  EXPECT_EQ(app.recorded_calls(), (std::vector<std::string>{"show overlay", "move overlay 740,886", "show overlay"}));
}

TEST(DesktopOverlay, NoticeHidesOnlyWhenNoDictationTookOver) {
  vocira_test::TempDir dir;
  auto state = AppState::create(Folders{dir.path() / "c", dir.path() / "d"}, {});
  ASSERT_TRUE(state);
  for (Phase phase : {Phase::Idle, Phase::Listening}) {
    // A new app and runtime for each phase: the recorded calls start empty, and the runtime has
    // not been stopped by an earlier run.
    auto app = std::make_shared<FakeApp>();
    boost::asio::io_context runtime;
    (*state)->set_phase(Phase::Idle);
    // Called while idle, so what decides is the phase when the time-out fires, not the phase when
    // the notice began.
    overlay::notice(runtime.get_executor(), app, *state, std::chrono::milliseconds(50));
    (*state)->set_phase(phase);  // a dictation may start while the notice shows
    // Runs until the time-out has fired and decided.
    EXPECT_EQ(runtime.run(), 1u);
    // The notice lets go of the window once it has decided.
    EXPECT_EQ(app.use_count(), 1);
    auto calls = app->recorded_calls();
    // No "show overlay" is expected in either case: notice() only sees to the hiding, and showing
    // the window is a separate call.
    EXPECT_EQ(calls, phase == Phase::Idle ? std::vector<std::string>{"hide overlay"} : std::vector<std::string>{})
        << phase_name(phase);
  }
}

}  // namespace
}  // namespace vocira_desktop_lib
