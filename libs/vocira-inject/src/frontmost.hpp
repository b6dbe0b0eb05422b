// The active window as the window manager names it (_NET_ACTIVE_WINDOW).
#pragma once

#include <optional>
#include <string>

#include "x11.hpp"

namespace vocira_inject {

struct ActiveWindow {
  xcb_window_t window = XCB_WINDOW_NONE;
  std::optional<std::string> app_class;  // WM_CLASS's class, as UTF-8
};

// None without a window manager that names one.
std::optional<ActiveWindow> active_window(const x11::Connection& conn);

}  // namespace vocira_inject
