/*
 * Reads the keycode table of the running server and looks up known keysyms in it. Expected names
 * are those of physical keys, so left and right modifiers stay distinct.
 */
#include "keymap.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

// Last: Xlib defines macros that clash with the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace vocira_desktop_lib::x11 {
namespace {

TEST(Keymap, KeycodesResolveToPhysicalKeys) {
  std::unique_ptr<Display, decltype(&XCloseDisplay)> display(XOpenDisplay(nullptr), &XCloseDisplay);
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  ASSERT_TRUE(display);
  const KeycodeTable table = read_keycode_table(display.get());
  // The table is indexed by keycode, so the keysym is first translated through the server's
  // current mapping; a keysym without a keycode gives 0, the entry that is never a key.
  const auto key_of = [&](KeySym keysym) { return table.at(XKeysymToKeycode(display.get(), keysym)); };

  EXPECT_EQ(key_of(XK_a).name, "A");
  EXPECT_EQ(key_of(XK_space).name, "Space");
  EXPECT_EQ(key_of(XK_Escape).name, "Escape");
  ASSERT_TRUE(key_of(XK_Shift_L).modifier);
  EXPECT_EQ(key_of(XK_Shift_L).modifier->name, "LeftShift");
  ASSERT_TRUE(key_of(XK_Control_R).modifier);
  EXPECT_EQ(key_of(XK_Control_R).modifier->name, "RightControl");
  EXPECT_TRUE(key_of(XK_Caps_Lock).caps_lock);
  EXPECT_FALSE(table[0].modifier);  // keycode 0 is never a key
}

}  // namespace
}  // namespace vocira_desktop_lib::x11
