/*
 * Sends faked key presses through the server to a RawKeyReader and on into TapLogic, with no
 * KeyboardTap between them. The typist and the reader use separate connections, and one TapLogic
 * serves both rounds, so the second also relies on the first leaving it ready for a new press.
 */
#include "raw_keys.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

// Last: Xlib defines macros that clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace vocira_desktop_lib::x11 {
namespace {

using vocira_core::settings::Activation;

// Presses keys through XTest and feeds what the reader sees to the tap logic.
TEST(RawKeys, RightAltHeldAloneStartsAndStopsAnotherKeyCancels) {
  std::unique_ptr<Display, decltype(&XCloseDisplay)> typist(XOpenDisplay(nullptr), &XCloseDisplay);
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  ASSERT_TRUE(typist);
  // Opened before the first key is faked, since events are selected on opening and earlier ones
  // would not be reported.
  auto reader = RawKeyReader::open();
  ASSERT_TRUE(reader) << reader.error();

  hotkey_tap::TapLogic logic;
  logic.set_hotkey(*vocira_core::hotkey::parse("RightAlt"));
  const auto press = [&](KeySym keysym, bool down) {
    XTestFakeKeyEvent(typist.get(), XKeysymToKeycode(typist.get(), keysym), down ? True : False, CurrentTime);
    XSync(typist.get(), False);
  };
  const auto decided = [&] {
    std::vector<hotkey_tap::Action::Kind> kinds;
    for (const auto& event : (*reader)->read(std::chrono::milliseconds(500))) {
      for (const auto& action : logic.decide(event, [] { return Activation::PushToTalk; })) {
        kinds.push_back(action.kind);
      }
    }
    return kinds;
  };
  using K = hotkey_tap::Action::Kind;

  press(XK_Alt_R, true);
  press(XK_Alt_R, false);
  EXPECT_EQ(decided(), (std::vector<K>{K::Press, K::Release}));

  press(XK_Alt_R, true);
  press(XK_a, true);
  press(XK_a, false);
  press(XK_Alt_R, false);
  // Four key events give two actions: A going down while Alt is held cancels, and Alt's later
  // release adds no Release.
  EXPECT_EQ(decided(), (std::vector<K>{K::Press, K::Cancel}));
}

}  // namespace
}  // namespace vocira_desktop_lib::x11
