/*
 * Lets two connections to one X server compete for the same key combination, and asks for a key
 * that doesn't exist. In both tests the error from grab_key goes through registration_error, so
 * the whole sentence built from it is checked. Without DISPLAY the tests skip.
 */
#include "key_grab.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

// Last: Xlib defines macros that clash with the headers above.
#include <X11/Xlib.h>

namespace vocira_desktop_lib::x11 {
namespace {

using DisplayPtr = std::unique_ptr<Display, decltype(&XCloseDisplay)>;

DisplayPtr open_display() { return DisplayPtr(XOpenDisplay(nullptr), &XCloseDisplay); }

TEST(KeyGrab, SecondClientGetsTheConflictText) {
  DisplayPtr first = open_display();
  DisplayPtr second = open_display();
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  ASSERT_TRUE(first && second);
  const auto hotkey = vocira_core::hotkey::parse("Ctrl+Alt+Space");
  ASSERT_TRUE(hotkey);
  const auto grab = shortcuts::grab_for_accelerator(std::get<vocira_core::hotkey::hotkey_kind::Accelerator>(*hotkey));
  ASSERT_TRUE(grab);

  ASSERT_TRUE(grab_key(first.get(), *grab));
  const auto taken = grab_key(second.get(), *grab);
  ASSERT_FALSE(taken);
  EXPECT_EQ(shortcuts::registration_error("Ctrl+Alt+Space", taken.error()),
            "“Ctrl+Alt+Space” is already used by another app.");

  // Once the holder lets go the second client can take it.
  ungrab_all(first.get());
  // XSync returns only after the server has handled this connection's requests, so the release is
  // in force before the other connection asks.
  XSync(first.get(), False);
  EXPECT_TRUE(grab_key(second.get(), *grab));
  ungrab_all(second.get());
}

TEST(KeyGrab, AnUnknownKeysymIsAPlainError) {
  DisplayPtr display = open_display();
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  ASSERT_TRUE(display);
  // Built by hand, so the bad name reaches grab_key without going through the accelerator parser.
  const auto result = grab_key(display.get(), shortcuts::Grab{shortcuts::kControlMask, "NotAKeysym"});
  ASSERT_FALSE(result);
  EXPECT_EQ(shortcuts::registration_error("Ctrl+X", result.error()),
            "Couldn't register “Ctrl+X”: no key named NotAKeysym");
}

}  // namespace
}  // namespace vocira_desktop_lib::x11
