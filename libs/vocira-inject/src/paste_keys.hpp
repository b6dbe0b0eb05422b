// The keystroke an application pastes with in its stock configuration.
#pragma once

#include <optional>
#include <string_view>

namespace vocira_inject {

enum class PasteKeys {
  ControlV,       // most applications: the CLIPBOARD selection
  ControlShiftV,  // terminal emulators, where Ctrl+V is a control character
  ShiftInsert,    // xterm and urxvt, which paste the PRIMARY selection only
};

// The keys for an application class (WM_CLASS, or a Wayland app id);
// Ctrl+V for an unknown or missing one. Case-insensitive.
PasteKeys paste_keys_for(std::optional<std::string_view> app_class);

}  // namespace vocira_inject
