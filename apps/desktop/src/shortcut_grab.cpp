/*
 * Translates a parsed hotkey into the forms Linux desktops take: an X modifier mask with a keysym
 * name, a trigger text for the portal, and a bindsym line for sway. The two text forms share
 * joined_keys, which in turn relies on grab_for_accelerator, so a key unknown to the name table is
 * unavailable in all three. The rest words the errors shown to the user and decides which
 * shortcuts are refused or need more than a plain grab. Nothing here talks to the display server
 * or keeps state.
 */
#include "vocira/desktop/shortcut_grab.hpp"

#include <array>
#include <utility>

namespace vocira_desktop_lib::shortcuts {

namespace {

using vocira_core::Err;
using vocira_core::hotkey::ModifierKind;
namespace hotkey_kind = vocira_core::hotkey::hotkey_kind;

// Changes only A to Z, whatever the locale, so the bytes of UTF-8 text beyond ASCII pass through
// untouched.
std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The X mask of a modifier in an accelerator; sides are dropped.
unsigned modifier_mask(const vocira_core::hotkey::ModifierKey& key) {
  switch (key.kind) {
    case ModifierKind::Control: return kControlMask;
    case ModifierKind::Option: return kMod1Mask;
    case ModifierKind::Shift: return kShiftMask;
    // A Command key marked or_control counts as Control here; any other is the Super key, on Mod4.
    case ModifierKind::Command: return key.or_control ? kControlMask : kMod4Mask;
    case ModifierKind::Fn: break;  // the grammar keeps fn out of accelerators
  }
  // Zero adds no bit when the caller combines the masks.
  return 0;
}

// The keysym name of a main key, by its name in the grammar (any case).
std::optional<std::string> keysym_name(std::string_view key) {
  if (vocira_core::hotkey::is_function_key(key)) {
    unsigned value = 0;
    // Reads the digits after the leading letter and writes the name anew with a capital F: for
    // "f12" the value goes 1, then 1 * 10 + 2 = 12, giving "F12".
    for (char c : key.substr(1)) value = value * 10 + static_cast<unsigned>(c - '0');
    return "F" + std::to_string(value);
  }
  const std::string lower = ascii_lower(key);
  // Letters and digits are their own keysym names; letters must be lower case, so "A" gives "a".
  if (lower.size() == 1 && ((lower[0] >= 'a' && lower[0] <= 'z') || (lower[0] >= '0' && lower[0] <= '9'))) {
    return lower;
  }
  // The left names are compared with the lowered key, so they must be lower case. The array size
  // has to match the number of entries: a larger one would add empty pairs, which an empty key
  // would match.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 32> kNames{{
      {"space", "space"},
      {"enter", "Return"},
      {"return", "Return"},
      {"tab", "Tab"},
      {"escape", "Escape"},
      {"esc", "Escape"},
      {"backspace", "BackSpace"},
      {"delete", "Delete"},
      {"insert", "Insert"},
      {"home", "Home"},
      {"end", "End"},
      {"pageup", "Prior"},
      {"pagedown", "Next"},
      {"up", "Up"},
      {"down", "Down"},
      {"left", "Left"},
      {"right", "Right"},
      {"-", "minus"},
      {"=", "equal"},
      {"[", "bracketleft"},
      {"]", "bracketright"},
      {"\\", "backslash"},
      {";", "semicolon"},
      {"'", "apostrophe"},
      {",", "comma"},
      {".", "period"},
      {"/", "slash"},
      {"`", "grave"},
      {"arrowup", "Up"},
      {"arrowdown", "Down"},
      {"arrowleft", "Left"},
      {"arrowright", "Right"},
  }};
  for (const auto& [name, keysym] : kNames) {
    if (name == lower) return std::string(keysym);
  }
  return std::nullopt;
}

// The keysym of a lone modifier; either side counts as the left one.
std::optional<std::string> modifier_keysym(const vocira_core::hotkey::ModifierKey& key) {
  std::string name;
  switch (key.kind) {
    case ModifierKind::Control: name = "Control"; break;
    case ModifierKind::Option: name = "Alt"; break;
    case ModifierKind::Shift: name = "Shift"; break;
    case ModifierKind::Command: name = "Super"; break;
    case ModifierKind::Fn: return std::nullopt;
  }
  // Only an explicit right side gives "_R": right Control becomes "Control_R", and a Control with
  // no side becomes "Control_L".
  return name + (key.side == vocira_core::hotkey::Side::Right ? "_R" : "_L");
}

// The modifiers and key of a shortcut, each modifier by its name in
// `names` (Control, Alt, Shift, Super), joined with "+".
std::optional<std::string> joined_keys(const vocira_core::hotkey::Hotkey& hotkey,
                                       const std::array<std::string_view, 4>& names) {
  // A modifier on its own is named by its keysym, so `names` plays no part here.
  if (const auto* modifier = std::get_if<hotkey_kind::Modifier>(&hotkey)) return modifier_keysym(modifier->key);
  const auto* accelerator = std::get_if<hotkey_kind::Accelerator>(&hotkey);
  if (accelerator == nullptr) return std::nullopt;
  auto grab = grab_for_accelerator(*accelerator);
  if (!grab) return std::nullopt;
  std::string text;
  // The masks must stay in the same order as `names`, because both are read with the same index.
  // This order also fixes the output, however the user ordered the modifiers: Shift, Control and
  // space give "CTRL+SHIFT+space" with the portal's names.
  const std::array<unsigned, 4> masks = {kControlMask, kMod1Mask, kShiftMask, kMod4Mask};
  for (std::size_t i = 0; i < masks.size(); ++i) {
    if (grab->modifiers & masks[i]) text += std::string(names[i]) + "+";
  }
  return text + grab->keysym_name;
}

}  // namespace

vocira_core::Result<Grab> grab_for_accelerator(const hotkey_kind::Accelerator& accelerator) {
  Grab grab;
  // Combining with OR merges repeats, so left and right Control together set one bit.
  for (const auto& modifier : accelerator.modifiers) grab.modifiers |= modifier_mask(modifier);
  auto name = keysym_name(accelerator.key);
  if (!name) return Err("unknown key “" + accelerator.key + "”");
  grab.keysym_name = std::move(*name);
  return grab;
}

// X compares the modifier state of a grab exactly, lock keys included, so a shortcut needs a grab
// for each lock combination or it goes dead while Caps Lock or Num Lock is on. Control with Num
// Lock on Mod2 gives four masks: Control, Control+Lock, Control+Mod2 and Control+Mod2+Lock. With
// no Num Lock mask, or one equal to the Caps Lock mask, the first two are enough.
std::vector<unsigned> grab_variants(unsigned modifiers, unsigned num_lock_mask) {
  std::vector<unsigned> masks{modifiers, modifiers | kLockMask};
  if (num_lock_mask != 0 && num_lock_mask != kLockMask) {
    masks.push_back(modifiers | num_lock_mask);
    masks.push_back(modifiers | num_lock_mask | kLockMask);
  }
  return masks;
}

// An empty result means the shortcut is not refused. The fn key can arrive in two shapes, as its
// own hotkey kind or as a lone modifier, and both are turned down.
std::optional<std::string> refusal(std::string_view shortcut, const vocira_core::hotkey::Hotkey& hotkey) {
  const auto* modifier = std::get_if<hotkey_kind::Modifier>(&hotkey);
  const bool fn = std::holds_alternative<hotkey_kind::FnKey>(hotkey) ||
                  (modifier != nullptr && modifier->key.kind == ModifierKind::Fn);
  if (!fn) return std::nullopt;
  return registration_error(shortcut,
                            "the fn key doesn't reach Linux; use a right-side modifier on its own, like right Ctrl");
}

// Recognises a shortcut held by another program by the wording of the error, in any case; other
// errors are passed on in full.
std::string registration_error(std::string_view shortcut, std::string_view error) {
  if (ascii_lower(error).find("already registered") != std::string::npos) {
    return "“" + std::string(shortcut) + "” is already used by another app.";
  }
  return "Couldn't register “" + std::string(shortcut) + "”: " + std::string(error);
}

std::string invalid_shortcut_error(std::string_view shortcut, std::string_view reason) {
  return "“" + std::string(shortcut) + "” is not a valid shortcut: " + std::string(reason);
}

std::optional<std::string> portal_trigger(const vocira_core::hotkey::Hotkey& hotkey) {
  return joined_keys(hotkey, {"CTRL", "ALT", "SHIFT", "LOGO"});
}

std::optional<std::string> sway_binding(const vocira_core::hotkey::Hotkey& hotkey, std::string_view command) {
  auto keys = joined_keys(hotkey, {"Ctrl", "Mod1", "Shift", "Mod4"});
  if (!keys) return std::nullopt;
  // A lone modifier is bound to its release, since on press it would also fire at the start of
  // each combination using that key. Right Control and the command "app toggle" give "bindsym
  // --release Control_R exec app toggle".
  const bool lone_modifier = std::holds_alternative<hotkey_kind::Modifier>(hotkey);
  return "bindsym " + std::string(lone_modifier ? "--release " : "") + *keys + " exec " + std::string(command);
}

// A plain accelerator doesn't need it; lone modifiers and fn do. Text that can't be parsed gives
// false, not an error.
bool shortcut_needs_accessibility(std::string_view shortcut) {
  auto hotkey = vocira_core::hotkey::parse(shortcut);
  return hotkey && !std::holds_alternative<hotkey_kind::Accelerator>(*hotkey);
}

}  // namespace vocira_desktop_lib::shortcuts
