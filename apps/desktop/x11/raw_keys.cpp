/*
 * Reads key presses and releases from the whole display through XInput2 raw events, on a
 * connection of its own. open selects the events on the root window, held_now gives the keys that
 * are down at that moment, and read waits for new events and returns them in order. Both label
 * keycodes from the table read when the reader was constructed.
 */
#include "raw_keys.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>

namespace vocira_desktop_lib::x11 {

vocira_core::Result<std::unique_ptr<RawKeyReader>, std::string> RawKeyReader::open() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return vocira_core::Err(std::string("Couldn't watch the keyboard."));
  int opcode = 0;
  int first_event = 0;
  int first_error = 0;
  int major = 2;
  int minor = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &first_event, &first_error) ||
      XIQueryVersion(display, &major, &minor) != Success) {
    XCloseDisplay(display);
    return vocira_core::Err(std::string("Couldn't watch the keyboard."));
  }
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  XIEventMask mask{XIAllMasterDevices, sizeof(bits), bits};
  XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
  // Waits until the server has processed the selection, so a key pressed after open returns is
  // delivered as an event.
  XSync(display, False);
  return std::unique_ptr<RawKeyReader>(new RawKeyReader(display, opcode));
}

RawKeyReader::RawKeyReader(::_XDisplay* display, int xi_opcode)
    : display_(display), xi_opcode_(xi_opcode), keys_(read_keycode_table(display)) {}

RawKeyReader::~RawKeyReader() { XCloseDisplay(display_); }

std::vector<hotkey_tap::KeyEvent> RawKeyReader::held_now() {
  char bits[32] = {};
  XQueryKeymap(display_, bits);
  std::vector<hotkey_tap::KeyEvent> held;
  // X keycodes start at 8. The bitmap has one bit for each keycode: 38 is bit 6 of byte 4.
  for (unsigned keycode = 8; keycode < 256; ++keycode) {
    if ((static_cast<unsigned char>(bits[keycode / 8]) >> (keycode % 8)) & 1U) {
      held.push_back({keycode, keys_[keycode], true});
    }
  }
  return held;
}

std::vector<hotkey_tap::KeyEvent> RawKeyReader::read(std::chrono::milliseconds timeout) {
  std::vector<hotkey_tap::KeyEvent> events;
  // Xlib may already have read events into its own queue, where poll on the socket would not see
  // them and would wait for nothing.
  if (XPending(display_) == 0) {
    pollfd fd{ConnectionNumber(display_), POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) return events;
  }
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    XGenericEventCookie* cookie = &event.xcookie;
    // XGetEventData comes last, so data is fetched only for XInput events; once fetched it must be
    // released with XFreeEventData.
    if (cookie->type != GenericEvent || cookie->extension != xi_opcode_ || !XGetEventData(display_, cookie)) continue;
    if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
      const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
      // Keeps the index inside the 256 entries of keys_.
      if (raw->detail > 0 && raw->detail < 256) {
        const auto keycode = static_cast<unsigned>(raw->detail);
        events.push_back({keycode, keys_[keycode], cookie->evtype == XI_RawKeyPress});
      }
    }
    XFreeEventData(display_, cookie);
  }
  return events;
}

}  // namespace vocira_desktop_lib::x11
