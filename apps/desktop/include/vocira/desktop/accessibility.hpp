// Whether this process may synthesise input: the X display offers XTEST.
#pragma once

namespace vocira_desktop_lib::accessibility {

// Asked once per display connection; a broken connection is replaced at
// the next call. False without a display.
bool trusted();

}  // namespace vocira_desktop_lib::accessibility
