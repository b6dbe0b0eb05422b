/*
 * Feeds scripted key events to TapLogic and compares the actions it returns, with no keyboard or
 * display involved. Steps name keys by XKB name; run turns them into KeyEvents, passes them in
 * order to one TapLogic and flattens the resulting actions to text that a table can hold. Two
 * tables cover modifier hotkeys and shortcut capture, while single tests cover state that outlives
 * a sequence, such as a held press or the keys down when the tap restarts. The remaining tests
 * check the key lookup and the functions that turn a press or release, the activation and the
 * phase into a dictation command.
 */
#include "vocira/desktop/hotkey_tap_logic.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace vocira_desktop_lib::hotkey_tap {
namespace {

using vocira_core::settings::Activation;

// X keycodes of the evdev keymap; the logic only needs them to be distinct.
const std::map<std::string, unsigned> kKeycodes = {
    {"ESC", 9},   {"LCTL", 37}, {"AC01", 38}, {"AC07", 44},  {"LFSH", 50},  {"LALT", 64},  {"SPCE", 65},
    {"CAPS", 66}, {"LSGT", 94}, {"RTSH", 62}, {"RCTL", 105}, {"RALT", 108}, {"LWIN", 133}, {"RWIN", 134},
};

// xkb_name has to be listed in kKeycodes, because run looks it up with at(), which throws on a
// missing name.
struct Step {
  const char* xkb_name;
  bool down;
};

// Only Captured carries text worth comparing: a captured Ctrl+Alt+J reads "Captured:Ctrl+Alt+J".
// The return after the switch covers a value that matches no case.
std::string describe(const Action& action) {
  switch (action.kind) {
    case Action::Kind::Press: return "Press";
    case Action::Kind::Release: return "Release";
    case Action::Kind::Cancel: return "Cancel";
    case Action::Kind::Captured: return "Captured:" + action.text;
  }
  return "?";
}

// The logic comes in by reference and keeps its state, so a test can split one key sequence over
// several runs. Events that yield no action leave no trace, so the result gives the order of the
// actions but not the step behind each.
std::vector<std::string> run(TapLogic& logic, const std::vector<Step>& steps, Activation activation) {
  std::vector<std::string> seen;
  for (const Step& step : steps) {
    const KeyEvent event{kKeycodes.at(step.xkb_name), key_for_xkb_name(step.xkb_name), step.down};
    // The activation is passed as a callable rather than a value, since decide asks for it only
    // when a hotkey goes down.
    for (const Action& action : logic.decide(event, [activation] { return activation; })) {
      seen.push_back(describe(action));
    }
  }
  return seen;
}

vocira_core::hotkey::Hotkey parsed(const char* text) {
  auto hotkey = vocira_core::hotkey::parse(text);
  EXPECT_TRUE(hotkey) << text;
  return *hotkey;
}

// The name becomes part of the test's name, so it must be unique in its table and made of letters
// and digits. Empty actions mean that the steps must produce nothing at all.
struct HotkeyCase {
  const char* name;
  const char* shortcut;
  Activation activation;
  std::vector<Step> steps;
  std::vector<std::string> actions;
};

class ModifierHotkey : public ::testing::TestWithParam<HotkeyCase> {};

// Each case starts with a new TapLogic, so no held key carries over. Whole lists are compared: a
// surplus action fails just like a missing one.
TEST_P(ModifierHotkey, DecidesActionsInEventOrder) {
  const HotkeyCase& c = GetParam();
  TapLogic logic;
  logic.set_hotkey(parsed(c.shortcut));
  EXPECT_EQ(run(logic, c.steps, c.activation), c.actions);
}

constexpr Activation kPtt = Activation::PushToTalk;
constexpr Activation kToggle = Activation::Toggle;

// A press is cancelled once at most: in TypingAKeyCancels, RALT down gives Press, the first AC01
// down gives Cancel, and the second AC01 and the RALT release give nothing. In toggle mode the
// same use as a modifier gives Press alone, whereas an undisturbed toggle press still ends in
// Release; that missing Release is what keeps the toggle from firing. Shift held beforehand blocks
// the press, Caps Lock does not. A shortcut with an ordinary key, like Ctrl+Alt+Space, yields no
// action here.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModifierHotkey,
    ::testing::Values(
        HotkeyCase{"RightAltDownUpStartsAndStops", "RightAlt", kPtt, {{"RALT", true}, {"RALT", false}},
                   {"Press", "Release"}},
        HotkeyCase{"LeftAltIsNotRightAlt", "RightAlt", kPtt, {{"LALT", true}, {"LALT", false}}, {}},
        HotkeyCase{"RightOptionIsThePhysicalRightAlt",
                   "RightOption",
                   kPtt,
                   {{"LALT", true}, {"LALT", false}, {"RALT", true}, {"RALT", false}},
                   {"Press", "Release"}},
        HotkeyCase{"RightCtrlOnItsOwn",
                   "RightCtrl",
                   kToggle,
                   {{"LCTL", true}, {"LCTL", false}, {"RCTL", true}, {"RCTL", false}},
                   {"Press", "Release"}},
        HotkeyCase{"PressWithShiftHeldCountsForNothing",
                   "RightAlt",
                   kPtt,
                   {{"LFSH", true}, {"RALT", true}, {"RALT", false}, {"LFSH", false}},
                   {}},
        HotkeyCase{"TypingAKeyCancelsAndTheReleaseIsIgnored",
                   "RightAlt",
                   kPtt,
                   {{"RALT", true}, {"AC01", true}, {"AC01", false}, {"AC01", true}, {"RALT", false}},
                   {"Press", "Cancel"}},
        HotkeyCase{"AnotherModifierCancels", "RightAlt", kPtt, {{"RALT", true}, {"LCTL", true}, {"RALT", false}},
                   {"Press", "Cancel"}},
        HotkeyCase{"EitherSideMatchesBothKeys",
                   "Alt",
                   kPtt,
                   {{"LALT", true}, {"LALT", false}, {"RALT", true}, {"RALT", false}},
                   {"Press", "Release", "Press", "Release"}},
        HotkeyCase{"AutoRepeatOfTheHotkeyNeitherStopsNorRestarts",
                   "RightAlt",
                   kPtt,
                   {{"RALT", true}, {"RALT", true}, {"RALT", true}, {"RALT", false}},
                   {"Press", "Release"}},
        HotkeyCase{"CapsLockHeldDoesNotBlockThePress",
                   "RightAlt",
                   kPtt,
                   {{"CAPS", true}, {"RALT", true}, {"CAPS", false}, {"RALT", false}},
                   {"Press", "Release"}},
        HotkeyCase{"CapsLockDuringThePressDoesNotCancel",
                   "RightAlt",
                   kPtt,
                   {{"RALT", true}, {"CAPS", true}, {"CAPS", false}, {"RALT", false}},
                   {"Press", "Release"}},
        HotkeyCase{"ToggleUsedAsModifierQueuesNoCancelAndNoRelease",
                   "RightAlt",
                   kToggle,
                   {{"RALT", true}, {"AC01", true}, {"RALT", false}},
                   {"Press"}},
        HotkeyCase{"AcceleratorIsLeftToTheGrab", "Ctrl+Alt+Space", kPtt,
                   {{"LCTL", true}, {"LALT", true}, {"SPCE", true}, {"SPCE", false}}, {}}),
    [](const ::testing::TestParamInfo<HotkeyCase>& info) { return info.param.name; });

// still_capturing separates a capture that has finished from one that has produced nothing yet,
// which an empty action list alone cannot show.
struct CaptureCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> actions;
  bool still_capturing;
};

class Capture : public ::testing::TestWithParam<CaptureCase> {};

// With a hotkey set as well, pressing RightAlt would give Press and Release if the capture did not
// swallow the events first.
TEST_P(Capture, BuildsTheShortcutText) {
  const CaptureCase& c = GetParam();
  TapLogic logic;
  logic.set_hotkey(parsed("RightAlt"));  // capture takes precedence over the hotkey
  logic.start_capture();
  EXPECT_EQ(run(logic, c.steps, kPtt), c.actions);
  EXPECT_EQ(logic.capturing(), c.still_capturing);
}

// An ordinary key completes the capture as it goes down, with the modifiers held at that moment. A
// lone modifier completes it only on release, since until then it may still become part of a
// combination. Alone it keeps its side (RightSuper), in a combination it loses it: LALT, RCTL,
// AC07 gives Ctrl+Alt+J, always in the order Ctrl, Alt, Shift, Super. Two modifiers without a key
// give nothing, and the capture goes on.
INSTANTIATE_TEST_SUITE_P(
    Cases, Capture,
    ::testing::Values(
        CaptureCase{"RightSuperAlone", {{"RWIN", true}, {"RWIN", false}}, {"Captured:RightSuper"}, false},
        CaptureCase{"RightAltAloneEvenThoughItIsTheHotkey", {{"RALT", true}, {"RALT", false}}, {"Captured:RightAlt"},
                    false},
        CaptureCase{"SuperThenShiftYieldsNothing",
                    {{"LWIN", true}, {"LFSH", true}, {"LFSH", false}, {"LWIN", false}},
                    {},
                    true},
        CaptureCase{"EscapeAlone", {{"ESC", true}}, {"Captured:Escape"}, false},
        CaptureCase{"CtrlAltJInFixedOrder",
                    {{"LALT", true}, {"RCTL", true}, {"AC07", true}},
                    {"Captured:Ctrl+Alt+J"},
                    false},
        CaptureCase{"AllFourModifiers",
                    {{"RWIN", true}, {"RTSH", true}, {"LALT", true}, {"LCTL", true}, {"AC01", true}},
                    {"Captured:Ctrl+Alt+Shift+Super+A"},
                    false},
        CaptureCase{"KeyWithoutNameKeepsCapturing", {{"LSGT", true}, {"LSGT", false}}, {}, true},
        CaptureCase{"ReleasedModifiersNoLongerCount",
                    {{"LCTL", true}, {"LFSH", true}, {"LFSH", false}, {"LCTL", false}, {"SPCE", true}},
                    {"Captured:Space"},
                    false}),
    [](const ::testing::TestParamInfo<CaptureCase>& info) { return info.param.name; });

// The release of Escape arrives after the capture has ended and must add nothing. RightAlt then
// works without the hotkey being set again.
TEST(TapLogicCapture, EndsAfterOneCaptureAndHotkeyActsAgain) {
  TapLogic logic;
  logic.set_hotkey(parsed("RightAlt"));
  logic.start_capture();
  EXPECT_EQ(run(logic, {{"ESC", true}, {"ESC", false}}, kPtt), std::vector<std::string>{"Captured:Escape"});
  EXPECT_EQ(run(logic, {{"RALT", true}, {"RALT", false}}, kPtt), (std::vector<std::string>{"Press", "Release"}));
}

// Clearing the hotkey does not end a capture under way: watching stays true until cancel_capture
// removes the second reason.
TEST(TapLogicWatching, EndsOnlyWhenNeitherHotkeyNorCaptureIsLeft) {
  TapLogic logic;
  EXPECT_FALSE(logic.watching());
  logic.set_hotkey(parsed("RightAlt"));
  logic.start_capture();
  logic.set_hotkey(std::nullopt);
  EXPECT_TRUE(logic.watching());
  logic.cancel_capture();
  EXPECT_FALSE(logic.watching());
}

// Even setting the same hotkey again drops the press to Idle. The release that follows finds no
// press to end, so it gives no action.
TEST(TapLogicHotkey, SettingTheHotkeyResetsAHeldPress) {
  TapLogic logic;
  logic.set_hotkey(parsed("RightAlt"));
  run(logic, {{"RALT", true}}, kPtt);
  EXPECT_EQ(logic.press(), PressState::Held);
  logic.set_hotkey(parsed("RightAlt"));
  EXPECT_EQ(logic.press(), PressState::Idle);
  EXPECT_TRUE(run(logic, {{"RALT", false}}, kPtt).empty());
}

// Releases the tap missed while it was not running must not leave keys held.
TEST(TapLogicCapture, HeldKeysAreTakenAfreshWhenTheTapStarts) {
  TapLogic logic;
  logic.start_capture();
  EXPECT_EQ(run(logic, {{"LCTL", true}, {"LALT", true}, {"AC07", true}}, kPtt),
            (std::vector<std::string>{"Captured:Ctrl+Alt+J"}));
  // The tap ended before the releases; a new one starts with nothing held.
  logic.reset_held({});
  // A capture ends itself once it has a result, so each run needs a new start. Had Ctrl and Alt
  // stayed held, the next line would see Ctrl+Alt+Escape.
  logic.start_capture();
  EXPECT_EQ(run(logic, {{"ESC", true}}, kPtt), (std::vector<std::string>{"Captured:Escape"}));
  // And it starts knowing the keys that are down already.
  logic.reset_held({{kKeycodes.at("LCTL"), key_for_xkb_name("LCTL"), true}});
  logic.start_capture();
  EXPECT_EQ(run(logic, {{"ESC", true}}, kPtt), (std::vector<std::string>{"Captured:Ctrl+Escape"}));
}

// Four events go in, AC01 and RALT each down and up, but the callable runs once, for RALT down.
// The other three must be decided without it.
TEST(TapLogicHotkey, ActivationIsReadOnlyWhenTheHotkeyGoesDown) {
  TapLogic logic;
  logic.set_hotkey(parsed("RightAlt"));
  int reads = 0;
  const auto activation = [&reads] {
    ++reads;
    return kPtt;
  };
  for (const char* name : {"AC01", "RALT"}) {
    for (bool down : {true, false}) logic.decide({kKeycodes.at(name), key_for_xkb_name(name), down}, activation);
  }
  EXPECT_EQ(reads, 1);
}

// Keys are looked up by position, not by what the layout prints there: AD01 is Q under every
// layout.
TEST(HotkeyKeys, PhysicalKeysByXkbName) {
  EXPECT_EQ(key_for_xkb_name("RALT").modifier->name, "RightAlt");  // also where the layout makes it AltGr
  EXPECT_EQ(key_for_xkb_name("LWIN").modifier->name, "LeftSuper");
  EXPECT_EQ(key_for_xkb_name("AD01").name, "Q");
  EXPECT_EQ(key_for_xkb_name("BKSL").name, "\\");
  EXPECT_EQ(key_for_xkb_name("FK13").name, "F13");
  EXPECT_TRUE(key_for_xkb_name("CAPS").caps_lock);
  // A name without a usable key gives an empty KeyInfo, not an error. CAPS sets only its own flag,
  // and FK13 is the last function key here with a name, as FK14 has none. The empty name of LSGT
  // is why a capture goes on waiting after that key.
  for (const char* none : {"CAPS", "FK14", "LSGT", "", "NOPE"}) {
    const KeyInfo key = key_for_xkb_name(none);
    EXPECT_FALSE(key.modifier) << none;
    EXPECT_TRUE(key.name.empty()) << none;
  }
}

// accelerator picks which of the two command functions is asked; the other fields are its
// arguments and the expected answer.
struct CommandCase {
  bool accelerator;
  bool pressed;  // for the tap: Press when true, Release when false
  Activation activation;
  Phase phase;
  DictationCommand expected;
};

// Push-to-talk starts on press and stops on release for both sources. Toggle differs: the
// accelerator acts on press, but the tap acts on release, because only then is it known that the
// modifier was not used to type something. So a tap press in Idle gives None and its release gives
// Start. Either way a toggle starts from Idle or Done, stops from Listening and does nothing while
// Transcribing.
TEST(ShortcutCommands, PushToTalkAndToggleForTapAndAccelerator) {
  using C = DictationCommand;
  const CommandCase cases[] = {
      {false, true, kPtt, Phase::Idle, C::Start},         {false, false, kPtt, Phase::Listening, C::Stop},
      {false, true, kToggle, Phase::Idle, C::None},       {false, false, kToggle, Phase::Idle, C::Start},
      {false, false, kToggle, Phase::Listening, C::Stop}, {false, false, kToggle, Phase::Transcribing, C::None},
      {false, false, kToggle, Phase::Done, C::Start},     {false, false, kToggle, Phase::Error, C::None},
      {false, true, kPtt, Phase::Done, C::Start},         {true, true, kPtt, Phase::Idle, C::Start},
      {true, false, kPtt, Phase::Listening, C::Stop},     {true, true, kToggle, Phase::Idle, C::Start},
      {true, true, kToggle, Phase::Listening, C::Stop},   {true, true, kToggle, Phase::Transcribing, C::None},
      {true, true, kToggle, Phase::Done, C::Start},       {true, false, kToggle, Phase::Listening, C::None},
  };
  for (const CommandCase& c : cases) {
    const DictationCommand got =
        c.accelerator ? command_for_accelerator(c.pressed, c.activation, c.phase)
                      : command_for_tap_action(c.pressed ? Action::Kind::Press : Action::Kind::Release, c.activation,
                                               c.phase);
    EXPECT_EQ(got, c.expected) << "accelerator " << c.accelerator << " pressed " << c.pressed << " phase "
                               << phase_name(c.phase);
  }
  // The bool in the table can only say Press or Release, so Cancel is checked on its own.
  EXPECT_EQ(command_for_tap_action(Action::Kind::Cancel, kToggle, Phase::Listening), DictationCommand::Cancel);
}

}  // namespace
}  // namespace vocira_desktop_lib::hotkey_tap
