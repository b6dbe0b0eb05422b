// The dictation shortcut on Wayland desktops, where no client may watch the
// keyboard: bound through the desktop's GlobalShortcuts portal where it has
// one (KDE Plasma 5.27+, GNOME 48+, Hyprland), else left to a command the
// user binds in the desktop's own keyboard settings (GNOME before 48,
// sway and other wlroots compositors), which only toggles.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "vocira/desktop/app_handle.hpp"
#include "vocira/desktop/shortcuts.hpp"

namespace vocira_desktop_lib {
class AppState;
}

namespace vocira_desktop_lib::shortcuts {

enum class Path { X11Grab, Portal, BoundCommand };

// Where the binding at the portal stands.
enum class Binding { None, Pending, Bound, Refused, Closed, Failed };

struct PathStatus {
  Path path = Path::X11Grab;
  Binding binding = Binding::None;
  std::string trigger;  // as the desktop describes it, once bound
  bool operator==(const PathStatus&) const = default;
};

// What Settings and onboarding show; kept by the key watch in use.
PathStatus path_status();

// For a desktop with the GlobalShortcuts portal: the shortcut is bound
// there, in the background since the desktop may ask the user, and its
// presses and releases act as those of a grabbed accelerator, on the main
// loop, so push-to-talk and toggle work as on X11. A session the desktop
// closes is bound again once. `display` (may be null) records shortcuts in
// the settings. Create on the main thread, with its main loop running.
std::shared_ptr<KeyWatch> portal_key_watch(AppHandle& app, std::shared_ptr<AppState> state,
                                           std::shared_ptr<KeyWatch> display);

// For a Wayland desktop without the portal: any valid shortcut is taken, as
// the user binds the command to it in the desktop's keyboard settings.
std::shared_ptr<KeyWatch> command_key_watch(std::shared_ptr<KeyWatch> display);

}  // namespace vocira_desktop_lib::shortcuts
