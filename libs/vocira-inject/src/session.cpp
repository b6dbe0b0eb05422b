/*
 * Works out from environment variables whether the session runs on Wayland or X11, and under which
 * compositor. The lookup is passed in as a function, so the same rules serve the process
 * environment or any other set of values; a null answer means unset.
 */
#include "vocira/inject/session.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

namespace vocira_inject {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool is_set(const char* value) { return value != nullptr && *value != '\0'; }

// The desktop variable is a colon-separated list and its first known name wins: "ubuntu:GNOME"
// passes over "ubuntu" and gives Gnome. The compositors' own variables count only when no name
// matched.
Compositor compositor_of(const std::function<const char*(const char*)>& variable) {
  const char* desktops = variable("XDG_CURRENT_DESKTOP");
  std::string_view rest = desktops != nullptr ? desktops : "";
  while (!rest.empty()) {
    const auto end = rest.find(':');
    const std::string name = lower(rest.substr(0, end));
    if (name == "gnome") return Compositor::Gnome;
    if (name == "kde") return Compositor::Kde;
    if (name == "sway") return Compositor::Sway;
    if (name == "hyprland") return Compositor::Hyprland;
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  if (is_set(variable("SWAYSOCK"))) return Compositor::Sway;
  if (is_set(variable("HYPRLAND_INSTANCE_SIGNATURE"))) return Compositor::Hyprland;
  return Compositor::Unknown;
}

}  // namespace

Session detect_session(const std::function<const char*(const char*)>& variable) {
  const char* type_value = variable("XDG_SESSION_TYPE");
  const std::string type = lower(type_value != nullptr ? type_value : "");
  // A stated type wins: "x11" stays X11 even with WAYLAND_DISPLAY set, while "tty" or nothing
  // leaves that variable to decide.
  const bool wayland = type == "wayland" || (type != "x11" && is_set(variable("WAYLAND_DISPLAY")));
  return Session{wayland ? SessionKind::Wayland : SessionKind::X11, compositor_of(variable)};
}

Session current_session() {
  return detect_session([](const char* name) { return std::getenv(name); });
}

}  // namespace vocira_inject
