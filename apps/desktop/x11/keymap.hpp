// The tap's view of this display's keyboard: X keycode to physical key.
//
// Each keycode is resolved once through its XKB key name, so keys are known
// by their place on the keyboard whatever the layout makes of them.
#pragma once

#include <array>

#include "vocira/desktop/hotkey_keys.hpp"

struct _XDisplay;

namespace vocira_desktop_lib::x11 {

using KeycodeTable = std::array<hotkey_tap::KeyInfo, 256>;

// Reads the XKB key names of the display's keyboard; keys without a name (or
// a display without XKB) are neither modifiers nor named keys.
KeycodeTable read_keycode_table(::_XDisplay* display);

}  // namespace vocira_desktop_lib::x11
