// Which desktop session this is, from the variables the session sets, so
// pasting and the shortcut take the path that session offers.
#pragma once

#include <functional>
#include <string_view>

namespace vocira_inject {

enum class SessionKind { X11, Wayland };

// The desktop, as far as the session names it.
enum class Compositor { Unknown, Gnome, Kde, Sway, Hyprland };

struct Session {
  SessionKind kind = SessionKind::X11;
  Compositor compositor = Compositor::Unknown;
  bool operator==(const Session&) const = default;
};

// A Wayland session is one whose XDG_SESSION_TYPE is "wayland", or, when
// that names no graphical session, one with WAYLAND_DISPLAY set. The desktop
// comes from XDG_CURRENT_DESKTOP (a colon-separated list, any case), else
// from SWAYSOCK or HYPRLAND_INSTANCE_SIGNATURE. `variable` answers a
// variable's value, or null when it is not set.
Session detect_session(const std::function<const char*(const char*)>& variable);

// The same for this process's environment.
Session current_session();

}  // namespace vocira_inject
