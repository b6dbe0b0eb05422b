/*
 * Translates XKB key names into what the hotkey logic needs to know: a modifier with its side, a
 * printable key name, or the Caps Lock flag. The lookups scan constant tables, so the returned
 * names point at static text and stay valid. XKB names stand for positions, so a key keeps its US
 * name whatever layout is active: AD01 is Q even where that key types A.
 */
#include "vocira/desktop/hotkey_keys.hpp"

#include <array>
#include <utility>

namespace vocira_desktop_lib::hotkey_tap {

namespace {

using vocira_core::hotkey::ModifierKind;
using vocira_core::hotkey::Side;

struct ModifierRow {
  std::string_view xkb_name;
  ModifierKeyInfo info;
};

// The last column is the name a capture reports when the modifier is tapped alone; the side lets a
// hotkey demand the left or right key.
constexpr std::array<ModifierRow, 8> kModifierKeys{{
    {"LCTL", {ModifierKind::Control, Side::Left, "LeftControl"}},
    {"RCTL", {ModifierKind::Control, Side::Right, "RightControl"}},
    {"LALT", {ModifierKind::Option, Side::Left, "LeftAlt"}},
    {"RALT", {ModifierKind::Option, Side::Right, "RightAlt"}},
    {"LFSH", {ModifierKind::Shift, Side::Left, "LeftShift"}},
    {"RTSH", {ModifierKind::Shift, Side::Right, "RightShift"}},
    {"LWIN", {ModifierKind::Command, Side::Left, "LeftSuper"}},
    {"RWIN", {ModifierKind::Command, Side::Right, "RightSuper"}},
}};

// The named keys of a PC keyboard; F14 and above have no name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 75> kKeyNames{{
    {"AC01", "A"},     {"AB05", "B"},       {"AB03", "C"},      {"AC03", "D"},      {"AD03", "E"},
    {"AC04", "F"},     {"AC05", "G"},       {"AC06", "H"},      {"AD08", "I"},      {"AC07", "J"},
    {"AC08", "K"},     {"AC09", "L"},       {"AB07", "M"},      {"AB06", "N"},      {"AD09", "O"},
    {"AD10", "P"},     {"AD01", "Q"},       {"AD04", "R"},      {"AC02", "S"},      {"AD05", "T"},
    {"AD07", "U"},     {"AB04", "V"},       {"AD02", "W"},      {"AB02", "X"},      {"AD06", "Y"},
    {"AB01", "Z"},     {"AE01", "1"},       {"AE02", "2"},      {"AE03", "3"},      {"AE04", "4"},
    {"AE05", "5"},     {"AE06", "6"},       {"AE07", "7"},      {"AE08", "8"},      {"AE09", "9"},
    {"AE10", "0"},     {"AE11", "-"},       {"AE12", "="},      {"AD11", "["},      {"AD12", "]"},
    {"BKSL", "\\"},    {"AC10", ";"},       {"AC11", "'"},      {"AB08", ","},      {"AB09", "."},
    {"AB10", "/"},     {"TLDE", "`"},       {"RTRN", "Enter"},  {"TAB", "Tab"},     {"SPCE", "Space"},
    {"BKSP", "Backspace"}, {"ESC", "Escape"}, {"FK01", "F1"},   {"FK02", "F2"},     {"FK03", "F3"},
    {"FK04", "F4"},    {"FK05", "F5"},      {"FK06", "F6"},     {"FK07", "F7"},     {"FK08", "F8"},
    {"FK09", "F9"},    {"FK10", "F10"},     {"FK11", "F11"},    {"FK12", "F12"},    {"FK13", "F13"},
    {"INS", "Insert"}, {"HOME", "Home"},    {"PGUP", "PageUp"}, {"DELE", "Delete"}, {"END", "End"},
    {"PGDN", "PageDown"}, {"LEFT", "Left"}, {"RGHT", "Right"},  {"DOWN", "Down"},   {"UP", "Up"},
}};

}  // namespace

KeyInfo key_for_xkb_name(std::string_view xkb_name) {
  // Flagged apart from the modifiers so that TapLogic::decide can skip the key entirely.
  if (xkb_name == "CAPS") return KeyInfo{std::nullopt, {}, true};
  for (const ModifierRow& row : kModifierKeys) {
    if (row.xkb_name == xkb_name) return KeyInfo{row.info, {}};
  }
  for (const auto& [xkb, name] : kKeyNames) {
    if (xkb == xkb_name) return KeyInfo{std::nullopt, name};
  }
  // An unknown key has neither modifier nor name: it cannot be captured, but pressing it still
  // counts as using another key while a modifier hotkey is held.
  return KeyInfo{};
}

// A wanted side of Either accepts both keys of the kind; a wanted left Control matches LCTL but
// not RCTL.
bool modifier_matches(const vocira_core::hotkey::ModifierKey& wanted, const ModifierKeyInfo& key) {
  return wanted.kind == key.kind && (wanted.side == Side::Either || wanted.side == key.side);
}

}  // namespace vocira_desktop_lib::hotkey_tap
