/*
 * Shows and hides the main window and the overlay, places the overlay near the bottom of the work
 * area under the pointer, and hides it again after a delay if the app is idle.
 */
#include "vocira/desktop/windows.hpp"

#include <cmath>

#include <boost/asio/steady_timer.hpp>

#include "vocira/core/log.hpp"
#include "vocira/desktop/events.hpp"
#include "vocira/desktop/state.hpp"

namespace vocira_desktop_lib::main_window {

void show(AppHandle& app, const std::optional<std::string>& section) {
  app.show_main_window();
  if (section) (void)events::emit_text(app, events::kNavigate, *section);
}

void hide(AppHandle& app) { app.hide_main_window(); }

}  // namespace vocira_desktop_lib::main_window

namespace vocira_desktop_lib::overlay {

// Centres the overlay horizontally and keeps kBottomMargin free below it. Halving in floating
// point keeps odd differences: 1919 wide with a 300 wide overlay gives 809.5, rounded to 810.
Point placement(const Rect& area, int overlay_width, int overlay_height) {
  double x = area.x + (area.width - overlay_width) * 0.5;
  double y = static_cast<double>(area.y) + area.height - overlay_height - kBottomMargin;
  return Point{static_cast<int>(std::round(x)), static_cast<int>(std::round(y))};
}

void show(AppHandle& app) {
  auto area = app.work_area_under_pointer();
  auto frame = area ? app.overlay_frame() : std::nullopt;
  // If the area or the frame is unknown, the overlay is still shown, just without being moved.
  // Moving comes before showing so that it does not first appear at its old place.
  if (area && frame) {
    Point at = placement(*area, frame->width, frame->height);
    vocira_core::log::logger("vocira_desktop_lib::overlay")
        ->debug("positioning overlay work_area={}x{}+{}+{} overlay_size={}x{}", area->width, area->height,
                area->x, area->y, frame->width, frame->height);
    app.move_overlay(at.x, at.y);
  }
  app.show_overlay();
}

void hide(AppHandle& app) { app.hide_overlay(); }

void notice(const boost::asio::any_io_executor& runtime, std::shared_ptr<AppHandle> app,
            std::shared_ptr<AppState> state, std::chrono::milliseconds delay) {
  // The handler holds a reference to the timer, because destroying the timer would cancel the
  // wait.
  auto timer = std::make_shared<boost::asio::steady_timer>(runtime, delay);
  timer->async_wait([timer, app = std::move(app), state = std::move(state)](const boost::system::error_code& error) {
    // The phase is checked when the delay ends, so a dictation started meanwhile keeps its
    // overlay.
    if (!error && state->phase() == Phase::Idle) hide(*app);
  });
}

}  // namespace vocira_desktop_lib::overlay
