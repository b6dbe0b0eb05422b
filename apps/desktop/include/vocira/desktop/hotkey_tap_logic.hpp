// What the keyboard tap decides for each key event.
//
// X raw key events carry no modifier state, so the tap keeps the set of keys
// held down itself; a press of a key that is already held is an auto-repeat.
// TapLogic is the tap's whole state and is not locked: the tap keeps one
// behind its mutex and calls decide() for each event, then runs the actions
// it returns after unlocking, in order.
#pragma once

#include <bitset>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vocira/core/hotkey.hpp"
#include "vocira/core/settings.hpp"
#include "vocira/desktop/hotkey_keys.hpp"
#include "vocira/desktop/phase.hpp"

namespace vocira_desktop_lib::hotkey_tap {

// What the current press of a modifier hotkey has done so far.
enum class PressState { Idle, Held, Dropped };

struct Action {
  enum class Kind { Press, Release, Cancel, Captured };
  Kind kind;
  std::string text;  // the captured shortcut, only for Captured
  bool operator==(const Action&) const = default;
};

struct KeyEvent {
  unsigned keycode = 0;  // X keycode, 8..255
  KeyInfo key;           // what that keycode is on this keyboard
  bool down = false;
};

class TapLogic {
 public:
  // Stores the watched hotkey; only a lone modifier is acted on (an
  // accelerator is the grab's business). Resets the current press.
  void set_hotkey(std::optional<vocira_core::hotkey::Hotkey> hotkey);
  bool has_hotkey() const { return hotkey_.has_value(); }

  // Forgets the keys seen held so far and takes `down` as the keys held
  // now: a new tap thread has not seen their presses, and an ended one may
  // have missed their releases.
  void reset_held(const std::vector<KeyEvent>& down);

  void start_capture();
  void cancel_capture();
  bool capturing() const { return capturing_; }

  // Whether anything is left to watch; the tap thread ends when not.
  bool watching() const { return hotkey_.has_value() || capturing_; }

  // `activation` is read only when a modifier hotkey goes down.
  std::vector<Action> decide(const KeyEvent& event, const std::function<vocira_core::settings::Activation()>& activation);

  PressState press() const { return press_; }

 private:
  struct PendingModifier {
    ModifierKeyInfo key;
  };

  void track(const KeyEvent& event);
  bool other_modifier_held(const ModifierKeyInfo& key) const;
  bool kind_held(vocira_core::hotkey::ModifierKind kind) const;
  std::string capture_text(std::string_view name) const;
  void decide_capture(const KeyEvent& event, std::vector<Action>& actions);
  void decide_hotkey(const KeyEvent& event, const std::function<vocira_core::settings::Activation()>& activation,
                     std::vector<Action>& actions);
  void drop_dictation(std::vector<Action>& actions);

  std::optional<vocira_core::hotkey::Hotkey> hotkey_;
  bool capturing_ = false;
  std::optional<PendingModifier> pending_modifier_;
  PressState press_ = PressState::Idle;
  bool cancel_on_drop_ = false;
  std::bitset<256> held_keycodes_;
  struct HeldModifier {
    unsigned keycode;
    ModifierKeyInfo key;
  };
  std::vector<HeldModifier> held_modifiers_;
};

// What a shortcut event asks of the dictation.
enum class DictationCommand { None, Start, Stop, Cancel };

// A tap action: push-to-talk starts on Press and stops on Release; toggle
// acts on Release only, starting from Idle or Done and stopping from Listening.
DictationCommand command_for_tap_action(Action::Kind kind, vocira_core::settings::Activation activation, Phase phase);

// An accelerator event: push-to-talk starts on press and stops on release;
// toggle acts on press only, starting from Idle or Done and stopping from Listening.
DictationCommand command_for_accelerator(bool pressed, vocira_core::settings::Activation activation, Phase phase);

}  // namespace vocira_desktop_lib::hotkey_tap
