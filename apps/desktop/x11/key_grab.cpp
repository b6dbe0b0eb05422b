/*
 * Turns a keysym name and a set of modifiers into passive key grabs on the root window, one for
 * each mask that grab_variants yields. Xlib reports a refused grab later and through an error
 * handler, so grab_key installs its own handler, waits for the server, and takes the whole set
 * back if an error came in.
 */
#include "key_grab.hpp"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <mutex>

namespace vocira_desktop_lib::x11 {

namespace {

// Xlib reports grab errors through one process-wide handler; the mutex keeps
// two grabbing threads from mixing up their results.
std::mutex error_mutex;
int last_error_code = Success;

int record_error(Display*, XErrorEvent* event) {
  last_error_code = event->error_code;
  return 0;
}

}  // namespace

unsigned num_lock_mask(Display* display) {
  const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
  if (num_lock == 0) return 0;
  XModifierKeymap* map = XGetModifierMapping(display);
  if (map == nullptr) return 0;
  unsigned mask = 0;
  for (int modifier = 0; modifier < 8 && mask == 0; ++modifier) {
    for (int i = 0; i < map->max_keypermod; ++i) {
      // The map is a flat table with max_keypermod keycodes for each of the 8 modifiers. Num Lock
      // in row 4, for example, gives 1 << 4 = 16.
      if (map->modifiermap[modifier * map->max_keypermod + i] == num_lock) {
        mask = 1U << modifier;
        break;
      }
    }
  }
  XFreeModifiermap(map);
  return mask;
}

vocira_core::Result<void, std::string> grab_key(Display* display, const shortcuts::Grab& grab) {
  const KeySym keysym = XStringToKeysym(grab.keysym_name.c_str());
  if (keysym == NoSymbol) return vocira_core::Err("no key named " + grab.keysym_name);
  const KeyCode keycode = XKeysymToKeycode(display, keysym);
  if (keycode == 0) return vocira_core::Err("no key for " + grab.keysym_name + " on this keyboard");
  const Window root = DefaultRootWindow(display);

  std::lock_guard lock(error_mutex);
  // Lets errors of earlier requests reach the previous handler, so they are not taken for a
  // failure of this grab.
  XSync(display, False);
  last_error_code = Success;
  XErrorHandler previous = XSetErrorHandler(record_error);
  const auto masks = shortcuts::grab_variants(grab.modifiers, num_lock_mask(display));
  for (unsigned mask : masks) XGrabKey(display, keycode, mask, root, False, GrabModeAsync, GrabModeAsync);
  // XGrabKey only queues a request; errors are certain to have arrived only after this round trip.
  XSync(display, False);
  const int error = last_error_code;
  if (error != Success) {
    // Some variants may have been granted before one was refused. The error code is already
    // copied, so errors from these calls cannot change the result.
    for (unsigned mask : masks) XUngrabKey(display, keycode, mask, root);
    XSync(display, False);
  }
  XSetErrorHandler(previous);
  if (error == BadAccess) return vocira_core::Err(std::string("already registered by another X client"));
  if (error != Success) return vocira_core::Err("the X server refused the grab (error " + std::to_string(error) + ")");
  return {};
}

void ungrab_all(Display* display) {
  XUngrabKey(display, AnyKey, AnyModifier, DefaultRootWindow(display));
  XFlush(display);
}

}  // namespace vocira_desktop_lib::x11
