// Making the dictation shortcut live, and what its key events do.
//
// A lone-modifier shortcut goes to the keyboard tap; any other shortcut is
// grabbed as an accelerator. Exactly one of them is active after a
// successful registration. Key events of both reach the pipeline through
// on_accelerator and on_tap_actions, which the program calls on its main
// loop; the activation setting is read at each event.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vocira/core/hotkey.hpp"
#include "vocira/core/result.hpp"
#include "vocira/desktop/app_handle.hpp"
#include "vocira/desktop/dispatcher.hpp"
#include "vocira/desktop/hotkey_tap_logic.hpp"
#include "vocira/desktop/shortcut_grab.hpp"

namespace vocira_desktop_lib {
class AppState;
}

namespace vocira_desktop_lib::shortcuts {

inline constexpr std::string_view kNeedsAccessibility = "Vocira needs Accessibility access to watch for keys like fn.";

// What registration needs of the display. Called on the main thread.
class KeyWatch {
 public:
  virtual ~KeyWatch() = default;
  // Releases every accelerator this program grabbed.
  virtual void ungrab_all() = 0;
  // Grabs an accelerator; the error text says "already registered" when
  // another program holds it.
  virtual vocira_core::Status grab(const Grab& grab) = 0;
  // Stores the tap's shortcut (none clears it) and starts the tap when there
  // is something to watch. A failed start keeps what was stored.
  virtual vocira_core::Status set_tap_hotkey(std::optional<vocira_core::hotkey::Hotkey> hotkey) = 0;
  virtual vocira_core::Status start_capture() = 0;
  virtual void cancel_capture() = 0;
  // Starts the tap when a shortcut waits for it and it is not running.
  virtual void retry_tap() = 0;
  // Desktops that bind the shortcut themselves (Wayland: the desktop
  // portal, or a command the user binds) take the whole shortcut here and
  // answer the result; the X display answers none and gets grabs and the
  // tap's shortcut instead.
  virtual std::optional<vocira_core::Status> take_shortcut(std::string_view, const vocira_core::hotkey::Hotkey&) {
    return std::nullopt;
  }
};

// Parses `shortcut` and makes it the active one, replacing the previous
// one. Fails with the text the user sees; a text that does not parse, or
// needs the fn key, changes nothing.
vocira_core::Status register_shortcut(KeyWatch& watch, std::string_view shortcut);

// Runs what a shortcut event asked of the dictation.
void run(AppHandle& app, const std::shared_ptr<AppState>& state, hotkey_tap::DictationCommand command);
// A press or release of the grabbed accelerator (auto-repeats already left out).
void on_accelerator(AppHandle& app, const std::shared_ptr<AppState>& state, bool pressed);
// What the keyboard tap decided, in event order.
void on_tap_actions(AppHandle& app, const std::shared_ptr<AppState>& state,
                    const std::vector<hotkey_tap::Action>& actions);

// The key watch the capture commands use; installed once at start-up.
void install(std::shared_ptr<KeyWatch> watch);

}  // namespace vocira_desktop_lib::shortcuts

namespace vocira_desktop_lib::commands {

// Captured shortcuts arrive later as "vocira://hotkey-captured".
Reply start_hotkey_capture(const Services& services);
Reply cancel_hotkey_capture(const Services& services);
Reply shortcut_needs_accessibility(const Services& services, std::string shortcut);

}  // namespace vocira_desktop_lib::commands
