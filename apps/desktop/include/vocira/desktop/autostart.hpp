// Launch at login through an XDG autostart entry:
// $XDG_CONFIG_HOME/autostart/<app id>.desktop (default ~/.config).
#pragma once

#include <filesystem>
#include <string>

#include "vocira/core/result.hpp"

namespace vocira_desktop_lib::autostart {

// Where the entry lives; empty when neither XDG_CONFIG_HOME nor HOME is set.
std::filesystem::path entry_path();

// The entry's text for a program at `executable`.
std::string entry_text(const std::filesystem::path& executable);

// Writes the entry (atomically, creating the folder) for `executable`, or
// removes it; removing an absent entry succeeds.
vocira_core::Status set_enabled(bool enabled, const std::filesystem::path& executable);

}  // namespace vocira_desktop_lib::autostart
