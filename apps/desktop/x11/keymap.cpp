/*
 * Builds the keycode table by asking XKB for each key's name and looking that name up in the tap's
 * key list.
 */
#include "keymap.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XKBstr.h>

#include <string_view>

namespace vocira_desktop_lib::x11 {

KeycodeTable read_keycode_table(::_XDisplay* display) {
  // Value-initialized, so keycodes that are never filled in, or all of them if XKB fails, hold a
  // default KeyInfo.
  KeycodeTable table{};
  XkbDescPtr keyboard = XkbGetMap(display, 0, XkbUseCoreKbd);
  if (keyboard == nullptr) return table;
  if (XkbGetNames(display, XkbKeyNamesMask, keyboard) == Success && keyboard->names != nullptr &&
      keyboard->names->keys != nullptr) {
    for (int code = keyboard->min_key_code; code <= keyboard->max_key_code && code < 256; ++code) {
      const char* name = keyboard->names->keys[code].name;
      // The name is a fixed field of four bytes: "AC01" fills it with no terminator, so the view
      // is bounded first and shorter names are cut at their NUL.
      std::string_view xkb_name(name, XkbKeyNameLength);
      xkb_name = xkb_name.substr(0, xkb_name.find('\0'));
      table[static_cast<std::size_t>(code)] = hotkey_tap::key_for_xkb_name(xkb_name);
    }
  }
  XkbFreeKeyboard(keyboard, 0, True);
  return table;
}

}  // namespace vocira_desktop_lib::x11
