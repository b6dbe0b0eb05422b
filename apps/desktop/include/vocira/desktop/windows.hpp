// Showing and hiding the main window and the overlay, and where the overlay
// goes: bottom-centre of the work area of the monitor under the pointer.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "vocira/desktop/app_handle.hpp"
#include "vocira/desktop/phase.hpp"

namespace vocira_desktop_lib {
class AppState;
}

namespace vocira_desktop_lib::main_window {

// Shows and focuses the main window; with a section, then tells the pages to
// switch to it ("vocira://navigate"), the text passed through unchanged.
void show(AppHandle& app, const std::optional<std::string>& section = std::nullopt);
void hide(AppHandle& app);

}  // namespace vocira_desktop_lib::main_window

namespace vocira_desktop_lib::overlay {

// Gap between the overlay's bottom edge and the bottom of the work area.
inline constexpr int kBottomMargin = 14;
// How long a device notice stays when no dictation takes the overlay over.
inline constexpr int kNoticeDelayMs = 4600;

struct Point {
  int x = 0;
  int y = 0;
};

// Horizontally centred, kBottomMargin above the area's bottom; halves round
// away from zero.
Point placement(const Rect& area, int overlay_width, int overlay_height);

// Places the overlay on the monitor under the pointer and shows it without
// taking focus. When the monitor or the overlay's size is unknown it shows
// where it was last placed.
void show(AppHandle& app);
void hide(AppHandle& app);

// Hides the overlay after `delay`, timed on `runtime`, unless a dictation
// has started by then. The caller shows the overlay first. The timer holds
// its own references and takes only the phase lock.
void notice(const boost::asio::any_io_executor& runtime, std::shared_ptr<AppHandle> app,
            std::shared_ptr<AppState> state,
            std::chrono::milliseconds delay = std::chrono::milliseconds(kNoticeDelayMs));

}  // namespace vocira_desktop_lib::overlay
