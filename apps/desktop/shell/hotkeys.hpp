// The dictation shortcut on the X display: accelerator grabs watched from
// the GTK main loop, and the keyboard tap, whose actions are handed to the
// main loop too, so every shortcut event reaches the pipeline there. In a
// Wayland session the desktop binds it instead: through its GlobalShortcuts
// portal, or as a command the user binds.
#pragma once

#include <memory>

#include "vocira/desktop/app_handle.hpp"
#include "vocira/desktop/shortcuts.hpp"

namespace vocira_desktop_lib {
class AppState;
}

namespace vocira_desktop_lib::shell {

// Creates the key watch and attaches it to the default main context. Call on
// the main thread; `app` and `state` must outlive it.
std::shared_ptr<shortcuts::KeyWatch> start_key_watch(AppHandle& app, std::shared_ptr<AppState> state);

}  // namespace vocira_desktop_lib::shell
