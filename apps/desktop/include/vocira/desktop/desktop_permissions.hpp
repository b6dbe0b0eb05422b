// What get_permissions says about this desktop. "Accessibility" stands for
// typing the paste keystroke into other applications: on X11 the display
// offers XTEST; on Wayland an injection path exists (the compositor's
// virtual keyboard, or the RemoteDesktop portal) and the desktop agreed.
// The record also names the paths the shortcut and the paste take, so
// Settings and onboarding can say them and what to do.
#pragma once

#include <optional>
#include <string>

#include "vocira/core/hotkey.hpp"
#include "vocira/desktop/desktop_shortcuts.hpp"
#include "vocira/desktop/records.hpp"
#include "vocira/inject/inject.hpp"
#include "vocira/inject/session.hpp"

namespace vocira_desktop_lib::desktop_permissions {

struct Desktop {
  vocira_inject::Session session;
  bool xtest = false;                  // X11 sessions: the display offers XTEST
  vocira_inject::TypingAccess typing;  // Wayland sessions
  shortcuts::PathStatus shortcut;
  std::optional<vocira_core::hotkey::Hotkey> hotkey;  // the saved shortcut
  std::string toggle_command;                         // to bind where there is no portal
};

// The permissions record for that desktop; the microphone is always granted.
records::Permissions permissions_for(const Desktop& desktop);

// This process's desktop now, with the saved shortcut text.
Desktop current(std::string_view shortcut);

}  // namespace vocira_desktop_lib::desktop_permissions
