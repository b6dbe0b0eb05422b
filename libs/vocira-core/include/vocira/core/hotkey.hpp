// The dictation shortcut grammar: "Ctrl+Alt+Space", "RightOption", "fn+K", "F13".
//
// hotkey::parse checks a shortcut text and says what kind of shortcut it is:
// a lone modifier or an fn combination is watched by the keyboard tap, every
// other shortcut is registered as an accelerator. The result carries the
// modifiers and the key, so the grab, the tap and the portal map it without
// reading the text again. HotkeyError messages are written for the user and
// reach the interface unchanged.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vocira/core/result.hpp"

namespace vocira_core::hotkey {

enum class ModifierKind { Fn, Control, Option, Command, Shift };
enum class Side { Left, Right, Either };

struct ModifierKey {
  ModifierKind kind;
  Side side;  // always Either for Fn
  // Named "CmdOrCtrl" or "CommandOrControl": in a combination it stands for
  // Control on keyboards without a Command key.
  bool or_control = false;
  bool operator==(const ModifierKey&) const = default;
};

namespace hotkey_kind {
// One modifier held on its own (fn included).
struct Modifier {
  ModifierKey key;
  bool operator==(const Modifier&) const = default;
};
// fn with exactly one other key; `key` is that part of the input, trimmed.
struct FnKey {
  std::string key;
  bool operator==(const FnKey&) const = default;
};
// Any other accepted shortcut; `text` is the whole input, trimmed.
struct Accelerator {
  std::string text;
  std::vector<ModifierKey> modifiers;  // in the order written, none of them fn
  std::string key;                     // the one key, trimmed
  bool operator==(const Accelerator&) const = default;
};
}  // namespace hotkey_kind

using Hotkey = std::variant<hotkey_kind::Modifier, hotkey_kind::FnKey, hotkey_kind::Accelerator>;

struct HotkeyError {
  std::string message;
  // The display text: the message, unchanged.
  const std::string& to_string() const { return message; }
  bool operator==(const HotkeyError&) const = default;
};

Result<Hotkey, HotkeyError> parse(std::string_view text);

// True for "F1".."F24" in either letter case, leading zeros allowed ("F05").
bool is_function_key(std::string_view key);

std::ostream& operator<<(std::ostream& out, const ModifierKey& key);

namespace hotkey_kind {
// Lives beside the variant's alternatives so argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& out, const Hotkey& hotkey);
}  // namespace hotkey_kind

}  // namespace vocira_core::hotkey
