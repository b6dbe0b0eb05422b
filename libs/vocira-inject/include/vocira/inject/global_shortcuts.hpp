// The dictation shortcut through the desktop's GlobalShortcuts portal, for
// Wayland desktops that offer it (KDE Plasma 5.27+, GNOME 48+, Hyprland):
// the desktop binds the shortcut, may let the user change it in its own
// dialog, and reports each press and release, so push-to-talk works as it
// does with an X11 grab.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "vocira/core/result.hpp"
#include "vocira/inject/portal.hpp"

namespace vocira_inject {

class GlobalShortcuts {
 public:
  // The one shortcut we bind, by its id at the portal.
  static constexpr std::string_view kShortcutId = "dictation";

  struct Handlers {
    // Activated (true) and Deactivated (false) of the dictation shortcut.
    std::function<void(bool pressed)> on_key;
    // How the desktop describes the bound trigger ("Alt+Space"), after a
    // change in its own settings.
    std::function<void(std::string trigger)> on_trigger;
    // The desktop ended the session: the shortcut no longer works.
    std::function<void()> on_closed;
  };

  // The handlers run on the main context that is the thread default of the
  // thread creating this object (the main loop's, in the program).
  explicit GlobalShortcuts(Handlers handlers);
  ~GlobalShortcuts();
  GlobalShortcuts(const GlobalShortcuts&) = delete;
  GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

  // The portal's interface version; none when the session bus has no
  // GlobalShortcuts portal. Version 1 has all this uses.
  static std::optional<std::uint32_t> version();

  // Binds the dictation shortcut, offering `preferred_trigger` (in the
  // portal's syntax: "ALT+space", "CTRL+SHIFT+k", "Alt_R"), and answers the
  // trigger as the desktop describes it, "" when it says nothing. Opens a
  // session first when none is open; a session the desktop has closed is
  // opened again, once. Refused when the user cancels the desktop's dialog
  // or the desktop binds nothing. Blocking (the desktop may ask the user);
  // never on the main thread.
  vocira_core::Result<std::string, portal::Failure> bind(std::string_view preferred_trigger);

 private:
  vocira_core::Result<void, portal::Failure> open_session();
  vocira_core::Result<std::string, portal::Failure> bind_in_session(std::string_view preferred_trigger);
  vocira_core::Result<std::string, portal::Failure> listed_trigger();
  void on_signal(const char* sender, const char* path, const char* interface, const char* member, GVariant* parameters);

  Handlers handlers_;
  GDBusConnection* bus_ = nullptr;
  guint shortcut_signals_ = 0;
  guint closed_signals_ = 0;
  std::mutex bind_mutex_;     // one bind at a time
  std::mutex mutex_;          // guards what the signals read
  std::string session_;       // "" while none is open
  std::string portal_owner_;  // the portal's unique name: only its signals count
};

}  // namespace vocira_inject
