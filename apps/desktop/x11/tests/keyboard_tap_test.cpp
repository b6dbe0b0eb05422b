/*
 * Runs a whole KeyboardTap against a live X server, with a second connection faking the keys. The
 * tap's callback appends actions to a Seen, and the test waits on that before comparing. The tap
 * has to run while a hotkey or a capture is wanted, end once neither is, and start again on
 * request.
 */
#include "keyboard_tap.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <condition_variable>
#include <memory>
#include <thread>

// Last: Xlib defines macros that clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace vocira_desktop_lib::x11 {
namespace {

using vocira_core::settings::Activation;
using Kind = hotkey_tap::Action::Kind;

struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<hotkey_tap::Action> actions;

  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    // The count is a total since the start, not the number of new actions, and the predicate also
    // covers actions that came before the wait.
    return changed.wait_for(lock, std::chrono::seconds(60), [&] { return actions.size() >= count; });
  }
};

// Polls because the tap may still be running for a moment after its last reason to run is gone.
bool ends_soon(const KeyboardTap& tap) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (tap.running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return !tap.running();
}

TEST(KeyboardTap, RunsWhileSomethingIsWatchedAndHandsOverActions) {
  std::unique_ptr<Display, decltype(&XCloseDisplay)> typist(XOpenDisplay(nullptr), &XCloseDisplay);
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  ASSERT_TRUE(typist);
  // Declared before the tap, so it is destroyed after it and the callback's reference stays valid
  // for the tap's lifetime.
  Seen seen;
  KeyboardTap tap(
      [&seen](const std::vector<hotkey_tap::Action>& actions) {
        std::lock_guard lock(seen.mutex);
        seen.actions.insert(seen.actions.end(), actions.begin(), actions.end());
        seen.changed.notify_all();
      },
      [] { return Activation::PushToTalk; });
  const auto press = [&](KeySym keysym, bool down) {
    XTestFakeKeyEvent(typist.get(), XKeysymToKeycode(typist.get(), keysym), down ? True : False, CurrentTime);
    XSync(typist.get(), False);
  };

  EXPECT_FALSE(tap.running());
  ASSERT_TRUE(tap.set_hotkey(*vocira_core::hotkey::parse("RightAlt")));
  EXPECT_TRUE(tap.running());
  press(XK_Alt_R, true);
  press(XK_Alt_R, false);
  ASSERT_TRUE(seen.wait_for(2));

  ASSERT_TRUE(tap.start_capture());
  press(XK_Control_L, true);
  press(XK_j, true);
  press(XK_j, false);
  press(XK_Control_L, false);
  // Two actions are already there from the hotkey, so the third is the capture's: four key events
  // give one action, Ctrl+J.
  ASSERT_TRUE(seen.wait_for(3));
  {
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.actions[0].kind, Kind::Press);
    EXPECT_EQ(seen.actions[1].kind, Kind::Release);
    EXPECT_EQ(seen.actions[2], (hotkey_tap::Action{Kind::Captured, "Ctrl+J"}));
  }

  ASSERT_TRUE(tap.set_hotkey(std::nullopt));
  EXPECT_TRUE(ends_soon(tap));
  // And it starts again when asked.
  ASSERT_TRUE(tap.start_capture());
  EXPECT_TRUE(tap.running());
  tap.cancel_capture();
  EXPECT_TRUE(ends_soon(tap));
}

}  // namespace
}  // namespace vocira_desktop_lib::x11
