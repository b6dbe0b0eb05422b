// The dictation commands of the interface. None fails; all reply null.
#pragma once

#include "vocira/desktop/dispatcher.hpp"

namespace vocira_desktop_lib::commands {

Reply start_dictation(const Services& services);
Reply stop_dictation(const Services& services);
// Listening: stop; idle: start; any other phase: nothing.
Reply toggle_dictation(const Services& services);
Reply cancel_dictation(const Services& services);

}  // namespace vocira_desktop_lib::commands
