// Program entry: builds the shell, runs the start-up steps once the GTK
// application is up, and ends the process with status 0 when the loop ends.
#pragma once

namespace vocira_desktop_lib {

// Never returns.
[[noreturn]] void run();

}  // namespace vocira_desktop_lib
