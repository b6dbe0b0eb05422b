// Turning a parsed dictation shortcut into what each mechanism needs: the X
// grab of an accelerator, the portal's preferred trigger and the sway
// binding; and the texts a failed registration shows.
//
// Accelerators are grabbed on the root window with XGrabKey, once per
// combination of the Num Lock and Caps Lock states so the shortcut works
// whatever they are. A grab cannot tell left from right, so a side named in
// an accelerator only keeps its kind. On Linux "Super", "Command", "Meta"
// mean the Super key and "CmdOrCtrl" means Control.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vocira/core/hotkey.hpp"
#include "vocira/core/result.hpp"

namespace vocira_desktop_lib::shortcuts {

// X modifier mask bits, as in X.h.
inline constexpr unsigned kShiftMask = 1U << 0;
inline constexpr unsigned kLockMask = 1U << 1;
inline constexpr unsigned kControlMask = 1U << 2;
inline constexpr unsigned kMod1Mask = 1U << 3;  // Alt
inline constexpr unsigned kMod4Mask = 1U << 6;  // Super

struct Grab {
  unsigned modifiers = 0;   // X modifier mask
  std::string keysym_name;  // for XStringToKeysym: "space", "a", "F5", "Prior"
  bool operator==(const Grab&) const = default;
};

// The grab for an accelerator, or the reason it cannot be grabbed (shown
// inside "“{}” is not a valid shortcut: {}").
vocira_core::Result<Grab> grab_for_accelerator(const vocira_core::hotkey::hotkey_kind::Accelerator& accelerator);

// The modifier masks to grab: with and without Caps Lock and Num Lock.
// `num_lock_mask` is the modifier bit Num Lock sits on (0 when none).
std::vector<unsigned> grab_variants(unsigned modifiers, unsigned num_lock_mask);

// Why a tap shortcut cannot be registered here: the fn key never reaches X
// on PC keyboards. Nothing for shortcuts without fn.
std::optional<std::string> refusal(std::string_view shortcut, const vocira_core::hotkey::Hotkey& hotkey);

// The text for a failed grab: the conflict text when `error` says another
// client holds it ("already registered", any case), else the general one.
std::string registration_error(std::string_view shortcut, std::string_view error);

// "“{}” is not a valid shortcut: {}"
std::string invalid_shortcut_error(std::string_view shortcut, std::string_view reason);

// The shortcut in the trigger syntax of the GlobalShortcuts portal, offered
// to the desktop as the preferred trigger: "CTRL+ALT+space", "LOGO+F5", or a
// lone modifier's keysym, "Alt_R". None for fn and for keys X cannot name.
std::optional<std::string> portal_trigger(const vocira_core::hotkey::Hotkey& hotkey);

// The sway configuration line that runs `command` on the shortcut:
// "bindsym Mod1+space exec vocira-desktop --toggle-dictation"; a lone
// modifier acts on its release ("bindsym --release Alt_R exec ..."). None
// where portal_trigger has none.
std::optional<std::string> sway_binding(const vocira_core::hotkey::Hotkey& hotkey, std::string_view command);

// True for a lone modifier or an fn combination (the tap watches those);
// false for accelerators and texts that do not parse.
bool shortcut_needs_accessibility(std::string_view shortcut);

}  // namespace vocira_desktop_lib::shortcuts
