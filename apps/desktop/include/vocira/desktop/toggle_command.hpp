// The command the user binds to their keys on a desktop that offers apps no
// global shortcut. It names the running program by its absolute path, so it
// works for an installation outside PATH too.
#pragma once

#include <string>
#include <string_view>

namespace vocira_desktop_lib::shortcuts {

// `program` followed by " --toggle-dictation", the path in single quotes
// when it holds anything but letters, digits and / . _ + -, since desktops
// hand the command to a shell or split it as one would.
std::string toggle_command_for(std::string_view program);

// The same for this program (/proc/self/exe); by its bare name when the
// path cannot be read.
std::string toggle_command();

}  // namespace vocira_desktop_lib::shortcuts
