/*
 * Turns a shortcut text such as "Ctrl+Shift+K" into a lone modifier, fn with a key, or an
 * accelerator, or else an error to show the user. parse splits at '+', has classify sort each part
 * into modifier or main key, and then decides from the two collections which form applies. The
 * stream operators print the results in a readable form.
 */
#include "vocira/core/hotkey.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "vocira/core/unicode.hpp"

namespace vocira_core::hotkey {

namespace {

// One spelling of a modifier. Names must be lower case and carry no side, because classify lowers
// the part and strips "left" or "right" before comparing.
struct ModifierName {
  std::string_view name;
  ModifierKind kind;
  bool or_control = false;
};

constexpr ModifierName kModifierNames[] = {
    {"fn", ModifierKind::Fn},
    {"globe", ModifierKind::Fn},
    {"function", ModifierKind::Fn},
    {"ctrl", ModifierKind::Control},
    {"control", ModifierKind::Control},
    {"alt", ModifierKind::Option},
    {"opt", ModifierKind::Option},
    {"option", ModifierKind::Option},
    {"cmd", ModifierKind::Command},
    {"command", ModifierKind::Command},
    {"meta", ModifierKind::Command},
    {"super", ModifierKind::Command},
    {"cmdorctrl", ModifierKind::Command, true},
    {"commandorcontrol", ModifierKind::Command, true},
    {"shift", ModifierKind::Shift},
};

// The modifier a part names, or nothing when the part is a main key.
std::optional<ModifierKey> classify(std::string_view part) {
  const std::string lower = unicode::to_lower(part);
  std::string_view name = lower;
  Side side = Side::Either;
  // The side is a plain prefix: "RightCtrl" becomes Right and "ctrl". A bare "left" leaves an
  // empty name that matches no row, so the part counts as a main key.
  if (name.substr(0, 4) == "left") {
    side = Side::Left;
    name.remove_prefix(4);
  } else if (name.substr(0, 5) == "right") {
    side = Side::Right;
    name.remove_prefix(5);
  }
  for (const ModifierName& entry : kModifierNames) {
    if (entry.name != name) continue;
    if (entry.kind == ModifierKind::Fn && side != Side::Either) return std::nullopt;  // 'leftfn' is a key
    return ModifierKey{entry.kind, side, entry.or_control};
  }
  return std::nullopt;
}

HotkeyError error(const char* message) { return HotkeyError{message}; }

}  // namespace

// Accepts F1 to F24 in either case. A lone "F" is too short, and "F0" and "F25" fail the final
// range test.
bool is_function_key(std::string_view key) {
  if (key.size() < 2 || (key[0] != 'F' && key[0] != 'f')) return false;
  unsigned value = 0;
  for (char c : key.substr(1)) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checking after each digit also keeps a long run of digits from overflowing the value.
    if (value > 255) return false;  // does not fit the 8-bit key number
  }
  return value >= 1 && value <= 24;
}

Result<Hotkey, HotkeyError> parse(std::string_view text) {
  std::vector<ModifierKey> modifiers;
  std::optional<std::string> main_key;
  bool any_part = false;
  std::size_t start = 0;
  // The bound includes text.size() so that an empty text or a trailing '+' yields one empty part,
  // which is skipped. "Ctrl++K" therefore reads like "Ctrl+K", and '+' itself cannot be a main
  // key.
  while (start <= text.size()) {
    std::size_t plus = text.find('+', start);
    if (plus == std::string_view::npos) plus = text.size();
    const std::string part = unicode::trim(text.substr(start, plus - start));
    start = plus + 1;
    if (part.empty()) continue;
    any_part = true;
    if (auto modifier = classify(part)) {
      modifiers.push_back(*modifier);
    } else if (main_key) {
      // Only the number of main keys is checked, not their place: "K+Ctrl" gives the same
      // modifiers and key as "Ctrl+K".
      return Err(error("A shortcut can only end in one key."));
    } else {
      main_key = part;
    }
  }
  if (!any_part) return Err(error("Pick a key to dictate with."));

  const auto is_fn = [](const ModifierKey& m) { return m.kind == ModifierKind::Fn; };
  const bool has_fn = std::any_of(modifiers.begin(), modifiers.end(), is_fn);
  // fn on its own has no main key and passes on to the lone-modifier case below.
  if (has_fn && main_key) {
    if (modifiers.size() == 1) return hotkey_kind::FnKey{*main_key};
    return Err(error("fn doesn't reach Linux; use a right-side modifier on its own, like right Ctrl."));
  }
  if (!main_key) {
    if (modifiers.size() == 1) return hotkey_kind::Modifier{modifiers.front()};
    return Err(error("Hold a single modifier, or add a key to the combination."));
  }
  const std::string whole = unicode::trim(text);
  // all_of is true for an empty list, hence the separate empty() tests below.
  const bool only_shift = std::all_of(modifiers.begin(), modifiers.end(),
                                      [](const ModifierKey& m) { return m.kind == ModifierKind::Shift; });
  // "Ctrl+K", "F5" and "Shift+F5" pass; "K" and "Shift+K" would fire during ordinary typing and
  // get one of the errors below.
  if ((!modifiers.empty() && !only_shift) || is_function_key(*main_key)) {
    return hotkey_kind::Accelerator{whole, std::move(modifiers), std::move(*main_key)};
  }
  if (!modifiers.empty()) return Err(error("Shift on its own is part of ordinary typing. Add Alt, Ctrl or Super."));
  return Err(error("Add a modifier like Alt or Ctrl, or pick an F-key."));
}

namespace {

std::string_view kind_name(ModifierKind kind) {
  switch (kind) {
    case ModifierKind::Fn: return "Fn";
    case ModifierKind::Control: return "Control";
    case ModifierKind::Option: return "Option";
    case ModifierKind::Command: return "Command";
    case ModifierKind::Shift: return "Shift";
  }
  return "?";
}

std::string_view side_name(Side side) {
  switch (side) {
    case Side::Left: return "Left";
    case Side::Right: return "Right";
    case Side::Either: return "Either";
  }
  return "?";
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const ModifierKey& key) {
  out << "ModifierKey(" << kind_name(key.kind) << ", " << side_name(key.side);
  if (key.or_control) out << ", or Control";
  return out << ")";
}

std::ostream& hotkey_kind::operator<<(std::ostream& out, const Hotkey& hotkey) {
  if (const auto* m = std::get_if<hotkey_kind::Modifier>(&hotkey)) return out << "Modifier(" << m->key << ")";
  if (const auto* f = std::get_if<hotkey_kind::FnKey>(&hotkey)) return out << "FnKey(\"" << f->key << "\")";
  // Accelerator is what remains after the two tests above; std::get throws if the variant holds
  // anything else, so a new form needs its own branch before this.
  const auto& accelerator = std::get<hotkey_kind::Accelerator>(hotkey);
  out << "Accelerator(\"" << accelerator.text << "\", [";
  for (const ModifierKey& modifier : accelerator.modifiers) out << modifier << " ";
  return out << "], \"" << accelerator.key << "\")";
}

}  // namespace vocira_core::hotkey
