#include "accelerator_keys.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include "key_grab.hpp"

namespace vocira_desktop_lib::x11 {

vocira_core::Result<std::unique_ptr<AcceleratorKeys>, std::string> AcceleratorKeys::open() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return vocira_core::Err(std::string("no X display"));
  // Without it a held key sends release and press pairs; held_ then cannot
  // tell a repeat from a new press, so the pair check in take_events does.
  Bool supported = False;
  XkbSetDetectableAutoRepeat(display, True, &supported);
  return std::unique_ptr<AcceleratorKeys>(new AcceleratorKeys(display));
}

AcceleratorKeys::AcceleratorKeys(::_XDisplay* display) : display_(display) {}

AcceleratorKeys::~AcceleratorKeys() { XCloseDisplay(display_); }

int AcceleratorKeys::fd() const { return ConnectionNumber(display_); }

bool AcceleratorKeys::pending() { return XPending(display_) > 0; }

vocira_core::Result<void, std::string> AcceleratorKeys::grab(const shortcuts::Grab& grab) {
  held_ = false;
  return grab_key(display_, grab);
}

void AcceleratorKeys::ungrab_all() {
  held_ = false;
  x11::ungrab_all(display_);
}

std::vector<bool> AcceleratorKeys::take_events() {
  std::vector<bool> events;
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == KeyPress) {
      if (held_) continue;
      held_ = true;
      events.push_back(true);
    } else if (event.type == KeyRelease) {
      // A release followed at once by a press of the same key at the same
      // time is a repeat on a server without detectable auto-repeat.
      if (XPending(display_) > 0) {
        XEvent next;
        XPeekEvent(display_, &next);
        if (next.type == KeyPress && next.xkey.keycode == event.xkey.keycode && next.xkey.time == event.xkey.time) {
          XNextEvent(display_, &next);
          continue;
        }
      }
      if (!held_) continue;
      held_ = false;
      events.push_back(false);
    }
  }
  return events;
}

}  // namespace vocira_desktop_lib::x11
