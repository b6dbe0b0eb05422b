// Physical keys the keyboard tap knows, by XKB key name.
//
// Keys are matched by their place on the keyboard, not by what the layout
// makes of them: "RALT" is the right Alt key also where the layout turns it
// into AltGr. The X side resolves each X keycode to its XKB key name once and
// looks it up here.
#pragma once

#include <optional>
#include <string_view>

#include "vocira/core/hotkey.hpp"

namespace vocira_desktop_lib::hotkey_tap {

// One of the eight modifier keys the tap watches. Caps Lock is not one.
struct ModifierKeyInfo {
  vocira_core::hotkey::ModifierKind kind;
  vocira_core::hotkey::Side side;
  std::string_view name;  // "RightAlt", "LeftSuper", ...
};

// What a physical key is to the tap: a modifier, a named key, or neither.
struct KeyInfo {
  std::optional<ModifierKeyInfo> modifier;
  std::string_view name;   // the key's name ("A", "Space", "F5"); empty when it has none
  bool caps_lock = false;  // changes a mode, not a shortcut: the tap ignores it
};

// The key behind an XKB key name ("AC01", "RALT", "SPCE"); an unknown name
// gives a key that is neither a modifier nor named.
KeyInfo key_for_xkb_name(std::string_view xkb_name);

// Whether a watched modifier `wanted` is the physical key `key`: same kind,
// and the wanted side is Either or equals the key's side.
bool modifier_matches(const vocira_core::hotkey::ModifierKey& wanted, const ModifierKeyInfo& key);

}  // namespace vocira_desktop_lib::hotkey_tap
