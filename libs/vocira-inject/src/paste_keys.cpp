#include "paste_keys.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "vocira/core/unicode.hpp"
#include "vocira/inject/inject.hpp"

namespace vocira_inject {
namespace {

struct Terminal {
  std::string_view app_class;  // lower-cased WM_CLASS class or app id
  PasteKeys keys;
};

// Terminal emulators and the keys that paste in their stock configuration.
// xterm and urxvt bind no key to the CLIPBOARD: Shift+Insert pastes the
// PRIMARY selection, and Ctrl+Shift+V would send a control character.
constexpr std::array<Terminal, 17> kTerminals = {{
    {"xterm", PasteKeys::ShiftInsert},
    {"uxterm", PasteKeys::ShiftInsert},
    {"urxvt", PasteKeys::ShiftInsert},
    {"rxvt", PasteKeys::ShiftInsert},
    {"gnome-terminal", PasteKeys::ControlShiftV},
    {"org.gnome.terminal", PasteKeys::ControlShiftV},
    {"konsole", PasteKeys::ControlShiftV},
    {"org.kde.konsole", PasteKeys::ControlShiftV},
    {"alacritty", PasteKeys::ControlShiftV},
    {"kitty", PasteKeys::ControlShiftV},
    {"org.wezfurlong.wezterm", PasteKeys::ControlShiftV},
    {"tilix", PasteKeys::ControlShiftV},
    {"terminator", PasteKeys::ControlShiftV},
    {"foot", PasteKeys::ControlShiftV},
    {"footclient", PasteKeys::ControlShiftV},
    {"xfce4-terminal", PasteKeys::ControlShiftV},
    {"lxterminal", PasteKeys::ControlShiftV},
}};

const Terminal* terminal_of(std::string_view app_class) {
  const std::string lower = vocira_core::unicode::ascii_lower(app_class);
  const auto it =
      std::find_if(kTerminals.begin(), kTerminals.end(), [&](const Terminal& t) { return t.app_class == lower; });
  return it == kTerminals.end() ? nullptr : &*it;
}

}  // namespace

PasteKeys paste_keys_for(std::optional<std::string_view> app_class) {
  const Terminal* terminal = app_class ? terminal_of(*app_class) : nullptr;
  return terminal ? terminal->keys : PasteKeys::ControlV;
}

bool is_terminal_emulator(std::string_view app_class) { return terminal_of(app_class) != nullptr; }

}  // namespace vocira_inject
