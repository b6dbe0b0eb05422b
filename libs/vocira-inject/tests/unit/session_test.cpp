/*
 * Checks how the session kind and the compositor are worked out from environment variables. Each
 * table row gives a set of variables and the expected result, and detect feeds them to
 * detect_session through a lookup function. The process environment is neither read nor changed by
 * that lookup, so the rows can't affect each other.
 */
#include "vocira/inject/session.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace vocira_inject {
namespace {

using Variables = std::map<std::string, std::string>;

// A missing name gives null, as getenv does, so a row can tell an unset variable from an empty
// one. The returned pointers point into the caller's map.
Session detect(const Variables& variables) {
  return detect_session([&](const char* name) -> const char* {
    const auto found = variables.find(name);
    return found == variables.end() ? nullptr : found->second.c_str();
  });
}

TEST(Session, KindAndDesktopFromWhatTheSessionSets) {
  struct Case {
    const char* what;
    Variables variables;
    Session expected;
  };
  // With the type "tty", a non-empty WAYLAND_DISPLAY decides for Wayland, while "x11" overrules
  // it. Desktop names match as whole entries between colons: "ubuntu:GNOME" gives Gnome, but
  // "NotGNOME:MyKDE" gives Unknown.
  const Case cases[] = {
      {"nothing set", {}, {SessionKind::X11, Compositor::Unknown}},
      {"GNOME on Xorg",
       {{"XDG_SESSION_TYPE", "x11"}, {"XDG_CURRENT_DESKTOP", "GNOME"}},
       {SessionKind::X11, Compositor::Gnome}},
      {"Ubuntu's GNOME on Wayland",
       {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}},
       {SessionKind::Wayland, Compositor::Gnome}},
      {"Plasma on Wayland",
       {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "KDE"}},
       {SessionKind::Wayland, Compositor::Kde}},
      {"sway started from a console",
       {{"XDG_SESSION_TYPE", "tty"}, {"WAYLAND_DISPLAY", "wayland-1"}, {"SWAYSOCK", "/run/user/1000/sway-ipc.sock"}},
       {SessionKind::Wayland, Compositor::Sway}},
      {"Hyprland",
       {{"WAYLAND_DISPLAY", "wayland-1"}, {"HYPRLAND_INSTANCE_SIGNATURE", "abc"}},
       {SessionKind::Wayland, Compositor::Hyprland}},
      {"desktop named in any case",
       {{"XDG_SESSION_TYPE", "Wayland"}, {"XDG_CURRENT_DESKTOP", "Hyprland"}},
       {SessionKind::Wayland, Compositor::Hyprland}},
      {"an X session keeps a stray WAYLAND_DISPLAY out",
       {{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "wayland-0"}},
       {SessionKind::X11, Compositor::Unknown}},
      {"an empty WAYLAND_DISPLAY is none", {{"WAYLAND_DISPLAY", ""}}, {SessionKind::X11, Compositor::Unknown}},
      {"another desktop first in the list",
       {{"XDG_CURRENT_DESKTOP", "XFCE"}, {"WAYLAND_DISPLAY", "w"}},
       {SessionKind::Wayland, Compositor::Unknown}},
      {"a name that only contains one",
       {{"XDG_CURRENT_DESKTOP", "NotGNOME:MyKDE"}},
       {SessionKind::X11, Compositor::Unknown}},
  };
  for (const auto& c : cases) {
    // Adds the row's label to a failure, which would otherwise not say which row it was.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(detect(c.variables), c.expected);
  }
}

}  // namespace
}  // namespace vocira_inject
