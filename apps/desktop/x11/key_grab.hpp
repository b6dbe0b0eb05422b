// Grabbing an accelerator on the root window of an X display.
//
// The grab covers every Caps Lock and Num Lock state. A key combination that
// another client has grabbed fails with an error text containing "already
// registered", which the registration turns into its conflict text.
#pragma once

#include <string>

#include "vocira/core/result.hpp"
#include "vocira/desktop/shortcut_grab.hpp"

// Xlib's Display, declared without Xlib's macros (Status, None, Bool).
struct _XDisplay;

namespace vocira_desktop_lib::x11 {

using Display = ::_XDisplay;

// The modifier bit Num Lock sits on in the display's map; 0 when none.
unsigned num_lock_mask(Display* display);

// Grabs `grab` in all lock variants; on failure nothing stays grabbed.
vocira_core::Result<void, std::string> grab_key(Display* display, const shortcuts::Grab& grab);

// Releases every grab of this client on the root window.
void ungrab_all(Display* display);

}  // namespace vocira_desktop_lib::x11
