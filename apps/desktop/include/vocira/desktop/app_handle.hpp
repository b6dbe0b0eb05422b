// What the core side of the program asks of the desktop shell: events to the
// pages and requests to the two windows. The GTK shell implements it; tests
// use a recording fake.
//
// Every operation may be called from any thread. Window requests are carried
// out on the main thread; their failures are dropped, as are lost events.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vocira_desktop_lib {

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Hands the event (a legal name, compact JSON payload) to every page.
  virtual void deliver_event(std::string_view name, std::string payload_json) = 0;

  // Shows the main window, brings it out of minimised state and focuses it.
  virtual void show_main_window() = 0;
  virtual void hide_main_window() = 0;

  // The work area of the monitor under the pointer, and the overlay's size,
  // both in logical pixels; none when the display cannot tell.
  virtual std::optional<Rect> work_area_under_pointer() = 0;
  virtual std::optional<Rect> overlay_frame() = 0;
  // Moves the overlay's top-left corner (logical pixels).
  virtual void move_overlay(int x, int y) = 0;
  // Shows the overlay without taking focus; it lets clicks pass through.
  virtual void show_overlay() = 0;
  virtual void hide_overlay() = 0;

  // Ends the event loop; the process then exits with status 0.
  virtual void request_exit() = 0;
};

}  // namespace vocira_desktop_lib
