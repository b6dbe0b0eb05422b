// Registering the dictation shortcut against a recording key watch, and
// where shortcut events and the capture commands lead.
#include <gtest/gtest.h>

#include <deque>

#include "short_take_fixture.hpp"
#include "vocira/desktop/events.hpp"
#include "vocira/desktop/shortcuts.hpp"
#include "vocira/desktop/state.hpp"

namespace vocira_desktop_lib {
namespace {

using vocira_core::settings::Activation;
using Kind = hotkey_tap::Action::Kind;

// Writes every call down as text, in call order, so a test can compare the whole sequence with one
// vector. A call is recorded before its error is returned, so a refused attempt still shows up in
// the list. A test sets the two error fields to make the matching calls fail.
struct RecordingWatch : shortcuts::KeyWatch {
  void ungrab_all() override { calls.push_back("ungrab all"); }
  vocira_core::Status grab(const shortcuts::Grab& grab) override {
    calls.push_back("grab " + std::to_string(grab.modifiers) + " " + grab.keysym_name);
    if (grab_error) return vocira_core::Err(*grab_error);
    return {};
  }
  // Only setting a hotkey can fail here. Clearing it with an empty optional succeeds even while
  // tap_error is set, so a case with a tap error fails at the step it is about.
  vocira_core::Status set_tap_hotkey(std::optional<vocira_core::hotkey::Hotkey> hotkey) override {
    calls.push_back(hotkey ? "tap set" : "tap cleared");
    if (hotkey && tap_error) return vocira_core::Err(*tap_error);
    return {};
  }
  vocira_core::Status start_capture() override {
    calls.push_back("capture on");
    if (tap_error) return vocira_core::Err(*tap_error);
    return {};
  }
  void cancel_capture() override { calls.push_back("capture off"); }
  void retry_tap() override { calls.push_back("retry"); }

  std::vector<std::string> calls;
  std::optional<std::string> grab_error;
  std::optional<std::string> tap_error;
};

// Registering starts by dropping the grabs and then sets or clears the tap, so nothing of the
// previous shortcut stays active next to the new one. A right-side modifier on its own goes to the
// tap and needs no grab; a key, with or without modifiers, clears the tap and is grabbed. The
// order is part of the check, as the lists are compared whole.
TEST(RegisterShortcut, SendsEachKindWhereItBelongs) {
  using shortcuts::kControlMask;
  using shortcuts::kMod1Mask;
  // The two optional errors are what the watch will answer with. An empty error at the end means
  // that registering must succeed.
  struct Case {
    std::string shortcut;
    std::optional<std::string> grab_error;
    std::optional<std::string> tap_error;
    std::vector<std::string> calls;
    std::optional<std::string> error;
  };
  // The recorder prints the modifier mask as a decimal number, so the expected text is built from
  // the same constants instead of a literal.
  const std::string ctrl_alt = std::to_string(kControlMask | kMod1Mask);
  const std::vector<Case> cases = {
      {"Ctrl+Alt+Space", {}, {}, {"ungrab all", "tap cleared", "grab " + ctrl_alt + " space"}, {}},
      {"F5", {}, {}, {"ungrab all", "tap cleared", "grab 0 F5"}, {}},
      {"RightAlt", {}, {}, {"ungrab all", "tap set"}, {}},
      {"RightAlt",
       {},
       std::string(shortcuts::kNeedsAccessibility),
       {"ungrab all", "tap set"},
       std::string(shortcuts::kNeedsAccessibility)},
      {"Alt+Space",
       std::string("already registered by another X client"),
       {},
       {"ungrab all", "tap cleared", "grab " + std::to_string(kMod1Mask) + " space"},
       "“Alt+Space” is already used by another app."},
      {"Ctrl+Alt+Space",
       std::string("the X server refused the grab (error 2)"),
       {},
       {"ungrab all", "tap cleared", "grab " + ctrl_alt + " space"},
       "Couldn't register “Ctrl+Alt+Space”: the X server refused the grab (error 2)"},
      // Refused before anything changes: the shortcut in effect stays.
      {"Fn",
       {},
       {},
       {},
       "Couldn't register “Fn”: the fn key doesn't reach Linux; use a right-side modifier on its own, like right Ctrl"},
      {"Fn+Space",
       {},
       {},
       {},
       "Couldn't register “Fn+Space”: the fn key doesn't reach Linux; use a right-side modifier on its own, like right "
       "Ctrl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shortcut);
    RecordingWatch watch;
    watch.grab_error = c.grab_error;
    watch.tap_error = c.tap_error;
    auto registered = shortcuts::register_shortcut(watch, c.shortcut);
    EXPECT_EQ(watch.calls, c.calls);
    // The assertion leaves the test when registering succeeded, since error() may only be read
    // from a failed result.
    if (c.error) {
      ASSERT_FALSE(registered);
      EXPECT_EQ(registered.error(), *c.error);
    } else {
      // The streamed part is evaluated only when the expectation fails, so error() isn't read from
      // a successful result.
      EXPECT_TRUE(registered) << registered.error();
    }
  }
}

TEST(RegisterShortcut, TextThatDoesNotParseChangesNothing) {
  RecordingWatch watch;
  auto registered = shortcuts::register_shortcut(watch, "");
  ASSERT_FALSE(registered);
  // The expected text comes from the parser itself: its message is passed on as it is, without the
  // “Couldn't register” wording that a shortcut which parses but is refused gets.
  EXPECT_EQ(registered.error(), vocira_core::hotkey::parse("").error().message);
  EXPECT_TRUE(watch.calls.empty());
}

class ShortcutEvents : public testing::ShortTakeTest {
 protected:
  // The installed watch isn't tied to one app or state, so it would outlive the fixture. Removing
  // it lets a later test start without a watch, which the first half of
  // CaptureCommandsReachTheKeyWatch relies on.
  void TearDown() override {
    ShortTakeTest::TearDown();
    shortcuts::install(nullptr);
  }
  void tap(Kind kind) { shortcuts::on_tap_actions(app, state, {{kind, ""}}); }
};

// The accelerator reports a press as true and a release as false, while the tap sends separate
// kinds. Both lead to the same phases: a press starts listening, and a release or a cancel ends in
// Idle.
TEST_F(ShortcutEvents, PushToTalkStartsOnPressAndStopsOnRelease) {
  set_activation(Activation::PushToTalk);
  shortcuts::on_accelerator(app, state, true);
  EXPECT_EQ(state->phase(), Phase::Listening);
  shortcuts::on_accelerator(app, state, false);
  EXPECT_EQ(state->phase(), Phase::Idle);

  tap(Kind::Press);
  EXPECT_EQ(state->phase(), Phase::Listening);
  tap(Kind::Cancel);
  EXPECT_EQ(state->phase(), Phase::Idle);
  tap(Kind::Release);  // the press was dropped: nothing left to stop
  EXPECT_EQ(state->phase(), Phase::Idle);
}

// The two sources flip at different moments. The accelerator acts on the press and ignores the
// release; the tap ignores the press and acts on the release. One full press and release therefore
// flips the phase once with either source.
TEST_F(ShortcutEvents, ToggleFlipsOnAcceleratorPressAndTapRelease) {
  set_activation(Activation::Toggle);
  shortcuts::on_accelerator(app, state, true);
  EXPECT_EQ(state->phase(), Phase::Listening);
  shortcuts::on_accelerator(app, state, false);
  EXPECT_EQ(state->phase(), Phase::Listening);
  shortcuts::on_accelerator(app, state, true);
  EXPECT_EQ(state->phase(), Phase::Idle);

  tap(Kind::Press);
  EXPECT_EQ(state->phase(), Phase::Idle);
  tap(Kind::Release);
  EXPECT_EQ(state->phase(), Phase::Listening);
  tap(Kind::Release);
  EXPECT_EQ(state->phase(), Phase::Idle);

  // A take that is being transcribed can't be stopped or replaced by the shortcut, so both
  // flipping events must leave the phase alone.
  state->set_phase(Phase::Transcribing);
  shortcuts::on_accelerator(app, state, true);
  tap(Kind::Release);
  EXPECT_EQ(state->phase(), Phase::Transcribing);
}

TEST_F(ShortcutEvents, CapturedShortcutsGoToThePages) {
  // Each captured text becomes one event, in order, with a JSON string as payload; that is why the
  // expected values contain quotes. Escape is passed on like the other shortcut, and capturing
  // doesn't start a dictation.
  shortcuts::on_tap_actions(app, state, {{Kind::Captured, "Ctrl+Alt+J"}, {Kind::Captured, "Escape"}});
  ASSERT_EQ(app.events.size(), 2u);
  EXPECT_EQ(app.events[0], std::make_pair(std::string(events::kHotkeyCaptured), std::string(R"("Ctrl+Alt+J")")));
  EXPECT_EQ(app.events[1].second, R"("Escape")");
  EXPECT_EQ(state->phase(), Phase::Idle);
}

TEST_F(ShortcutEvents, CaptureCommandsReachTheKeyWatch) {
  const commands::Services services{&app, state, nullptr};
  auto refused = commands::start_hotkey_capture(services);
  ASSERT_FALSE(refused);  // no display
  EXPECT_EQ(refused.error(), "Couldn't watch the keyboard.");
  // Cancelling with no watch installed still succeeds, unlike starting.
  EXPECT_TRUE(commands::cancel_hotkey_capture(services));

  auto watch = std::make_shared<RecordingWatch>();
  shortcuts::install(watch);
  EXPECT_EQ(*commands::start_hotkey_capture(services), nullptr);
  EXPECT_EQ(*commands::cancel_hotkey_capture(services), nullptr);
  watch->tap_error = std::string(shortcuts::kNeedsAccessibility);
  auto failed = commands::start_hotkey_capture(services);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), shortcuts::kNeedsAccessibility);
  // The first, refused start isn't in the list because no watch was installed yet. The last one
  // is, as the watch records the call before it fails.
  EXPECT_EQ(watch->calls, (std::vector<std::string>{"capture on", "capture off", "capture on"}));

  // Fn counts as needing access although registering it is refused, while text that doesn't parse,
  // such as the empty one, gives false and no error.
  for (const auto& [shortcut, needs] : std::vector<std::pair<std::string, bool>>{
           {"Fn", true}, {"Fn+Space", true}, {"RightAlt", true}, {"Alt+Space", false}, {"", false}}) {
    EXPECT_EQ(*commands::shortcut_needs_accessibility(services, shortcut), needs) << shortcut;
  }
}

}  // namespace
}  // namespace vocira_desktop_lib
