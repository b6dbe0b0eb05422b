/*
 * Reports what the desktop session allows: how text is pasted, how the shortcut is caught and
 * whether typing into other programs works. Gathering and judging are separate: current() asks the
 * system and fills a Desktop, and permissions_for() turns that into the record for the interface
 * without asking anything itself, so its result depends on its argument alone.
 */
#include "vocira/desktop/desktop_permissions.hpp"

#include "vocira/desktop/accessibility.hpp"
#include "vocira/desktop/shortcut_grab.hpp"
#include "vocira/desktop/toggle_command.hpp"

namespace vocira_desktop_lib::desktop_permissions {
namespace {

using vocira_inject::Compositor;
using vocira_inject::SessionKind;
using vocira_inject::TypingPath;

std::string desktop_name(Compositor compositor) {
  switch (compositor) {
    case Compositor::Gnome: return "gnome";
    case Compositor::Kde: return "kde";
    case Compositor::Sway: return "sway";
    case Compositor::Hyprland: return "hyprland";
    // An unrecognised compositor leaves the switch and is reported as "other".
    case Compositor::Unknown: break;
  }
  return "other";
}

std::string path_name(shortcuts::Path path) {
  switch (path) {
    case shortcuts::Path::X11Grab: return "x11";
    case shortcuts::Path::Portal: return "portal";
    case shortcuts::Path::BoundCommand: return "command";
  }
  return "x11";
}

std::string binding_name(shortcuts::Binding binding) {
  switch (binding) {
    case shortcuts::Binding::None: return "none";
    case shortcuts::Binding::Pending: return "pending";
    case shortcuts::Binding::Bound: return "bound";
    case shortcuts::Binding::Refused: return "refused";
    case shortcuts::Binding::Closed: return "closed";
    case shortcuts::Binding::Failed: return "failed";
  }
  return "none";
}

}  // namespace

// Both session kinds fill the common fields first. X11 then depends on XTEST alone and returns
// early; the rest is for Wayland.
records::Permissions permissions_for(const Desktop& desktop) {
  records::Permissions permissions;
  permissions.microphone = records::MicrophoneAccess::Granted;
  permissions.desktop = desktop_name(desktop.session.compositor);
  permissions.shortcut_path = path_name(desktop.shortcut.path);
  permissions.shortcut_binding = binding_name(desktop.shortcut.binding);
  permissions.shortcut_trigger = desktop.shortcut.trigger;
  permissions.toggle_command = desktop.toggle_command;
  if (desktop.session.kind == SessionKind::X11) {
    permissions.session = "x11";
    permissions.accessibility = desktop.xtest;
    // Without XTEST no keys can be sent, so the text is left on the clipboard.
    permissions.paste_path = desktop.xtest ? "xtest" : "clipboard";
    return permissions;
  }
  permissions.session = "wayland";
  switch (desktop.typing.path) {
    case TypingPath::VirtualKeyboard: permissions.paste_path = "virtual-keyboard"; break;
    case TypingPath::RemoteDesktopPortal: permissions.paste_path = "remote-desktop"; break;
    case TypingPath::None: permissions.paste_path = "clipboard"; break;
  }
  // A typing path alone is not enough: with a virtual keyboard but no consent, paste_path is
  // "virtual-keyboard" while accessibility is false.
  permissions.accessibility = desktop.typing.path != TypingPath::None && desktop.typing.consented;
  // The binding text is made only for Sway and needs a parsed hotkey.
  if (desktop.session.compositor == Compositor::Sway && desktop.hotkey) {
    permissions.sway_binding = shortcuts::sway_binding(*desktop.hotkey, desktop.toggle_command);
  }
  return permissions;
}

Desktop current(std::string_view shortcut) {
  Desktop desktop;
  desktop.session = vocira_inject::current_session();
  // Only the check that fits the session runs; the other field keeps its default, and
  // permissions_for() does not read it.
  if (desktop.session.kind == SessionKind::X11) {
    desktop.xtest = accessibility::trusted();
  } else {
    desktop.typing = vocira_inject::wayland_typing_access();
  }
  desktop.shortcut = shortcuts::path_status();
  desktop.toggle_command = shortcuts::toggle_command();
  // A shortcut that does not parse leaves the hotkey empty, which only costs the Sway binding.
  if (auto hotkey = vocira_core::hotkey::parse(shortcut)) desktop.hotkey = std::move(*hotkey);
  return desktop;
}

}  // namespace vocira_desktop_lib::desktop_permissions
