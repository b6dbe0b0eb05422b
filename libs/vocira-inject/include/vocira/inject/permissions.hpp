// The privacy permissions dictation needs, and the settings panes where the
// user grants them. Linux desktops have no consent system for the
// microphone, so access is always granted.
#pragma once

namespace vocira_inject::permissions {

enum class SettingsPane { Microphone, Accessibility, Keyboard };

enum class MicrophoneAccess { Granted, Denied, NotDetermined, Unknown };

// Starts the desktop's settings tool on the pane (a fixed argument list, no
// shell) and returns without waiting. A tool that cannot start gives way to
// the next (the running desktop's, then GNOME's, then KDE's); when none
// starts nothing happens. Whether a tool was started.
bool open_settings_pane(SettingsPane pane);

// Blocking by contract (up to 120 s where a desktop asks the user); here it
// answers at once.
MicrophoneAccess request_microphone();

}  // namespace vocira_inject::permissions
