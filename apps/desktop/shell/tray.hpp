// The tray item (a StatusNotifierItem through the indicator library) and its
// GTK menu. The menu's content comes from tray.hpp in the core; it is rebuilt
// whenever the settings, phase, devices, history, activity or the date
// change, since indicator menus give no dependable "about to open" signal.
#pragma once

#include <memory>

#include "vocira/desktop/app_handle.hpp"

namespace vocira_desktop_lib {
class AppState;
}

namespace vocira_desktop_lib::tray {

// Makes the tray item and its menu; main thread only (elsewhere it logs an
// error and makes nothing). A second call keeps the first item. The handle
// and the state live as long as the process.
void install(AppHandle& app, std::shared_ptr<AppState> state);

// Stops keeping the item current (at quit, so nothing reads the state while
// it is being let go); main thread only.
void stop_updates();

// What "Check for Updates…" shows: this build is updated by the package manager.
inline constexpr const char* kUpdatesText = "Updates come from your package manager";
inline constexpr const char* kUpdatesDetail =
    "Vocira is updated with the rest of your system, through your distribution's package manager.";

// What Quit asks while a meeting is being recorded.
inline constexpr const char* kQuitRecordingText = "Quit while a meeting is being recorded?";
inline constexpr const char* kQuitRecordingDetail =
    "Vocira stops the recording, keeps it and processes it when Vocira starts again.";

}  // namespace vocira_desktop_lib::tray
