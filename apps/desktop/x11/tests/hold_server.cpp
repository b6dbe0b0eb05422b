// Xvfb resets when its last client leaves, and a connection made during the
// reset fails; one connection held for the whole run keeps the server up
// between tests.
#include <cstdlib>

#include <X11/Xlib.h>

namespace {

struct HoldServer {
  Display* display = std::getenv("DISPLAY") != nullptr ? XOpenDisplay(nullptr) : nullptr;
  HoldServer() = default;
  HoldServer(const HoldServer&) = delete;
  HoldServer& operator=(const HoldServer&) = delete;
  ~HoldServer() {
    if (display != nullptr) XCloseDisplay(display);
  }
};

const HoldServer hold_server;

}  // namespace
