/*
 * Turns raw key events into actions for a hotkey that is a single modifier, and records new
 * shortcuts. decide sends each event to the capture or the hotkey rules, then updates the set of
 * held keys, so the rules see the keyboard as it was before the event. press_ follows one hold of
 * the hotkey from Held to a release, or to Dropped once another key joins in. The command_for_
 * functions then map actions and accelerator presses to dictation commands by activation mode and
 * phase.
 */
#include "vocira/desktop/hotkey_tap_logic.hpp"

#include <algorithm>

#include "vocira/core/log.hpp"

namespace vocira_desktop_lib::hotkey_tap {

namespace {

using vocira_core::settings::Activation;
using vocira_core::hotkey::ModifierKind;
namespace hotkey_kind = vocira_core::hotkey::hotkey_kind;

constexpr const char* kLogTarget = "vocira_desktop_lib::hotkey_tap";

}  // namespace

void TapLogic::set_hotkey(std::optional<vocira_core::hotkey::Hotkey> hotkey) {
  // Forgets a hold in progress, so letting go of the old hotkey produces no Release.
  press_ = PressState::Idle;
  hotkey_ = std::move(hotkey);
}

void TapLogic::start_capture() {
  pending_modifier_.reset();
  capturing_ = true;
}

void TapLogic::cancel_capture() {
  capturing_ = false;
  pending_modifier_.reset();
}

bool TapLogic::kind_held(ModifierKind kind) const {
  return std::any_of(held_modifiers_.begin(), held_modifiers_.end(),
                     [kind](const HeldModifier& held) { return held.key.kind == kind; });
}

bool TapLogic::other_modifier_held(const ModifierKeyInfo& key) const {
  return std::any_of(held_modifiers_.begin(), held_modifiers_.end(),
                     [&key](const HeldModifier& held) { return held.key.kind != key.kind; });
}

// The modifiers come in a fixed order, whatever order they were pressed in: Shift, then Control,
// then A gives Ctrl+Shift+A. Both Control keys held still give one Ctrl.
std::string TapLogic::capture_text(std::string_view name) const {
  std::string text;
  const std::pair<ModifierKind, std::string_view> order[] = {
      {ModifierKind::Control, "Ctrl"}, {ModifierKind::Option, "Alt"}, {ModifierKind::Shift, "Shift"},
      {ModifierKind::Command, "Super"}};
  for (const auto& [kind, label] : order) {
    if (!kind_held(kind)) continue;
    text += label;
    text += '+';
  }
  text += name;
  return text;
}

// Keeps the held-key set; called after deciding, so the decision sees the
// keys held before this event.
void TapLogic::reset_held(const std::vector<KeyEvent>& down) {
  held_keycodes_.reset();
  held_modifiers_.clear();
  for (const KeyEvent& event : down) track(event);
}

void TapLogic::track(const KeyEvent& event) {
  if (event.keycode >= held_keycodes_.size()) return;
  held_keycodes_[event.keycode] = event.down;
  if (!event.key.modifier) return;
  const auto same = [&event](const HeldModifier& held) { return held.keycode == event.keycode; };
  // Any old entry for the keycode goes first, so a repeated press does not list the modifier twice
  // and a release removes it.
  held_modifiers_.erase(std::remove_if(held_modifiers_.begin(), held_modifiers_.end(), same), held_modifiers_.end());
  if (event.down) held_modifiers_.push_back({event.keycode, *event.key.modifier});
}

std::vector<Action> TapLogic::decide(const KeyEvent& event, const std::function<Activation()>& activation) {
  std::vector<Action> actions;
  if (event.keycode >= held_keycodes_.size() || event.key.caps_lock) return actions;
  const bool modifier_repeat = event.down && event.key.modifier && held_keycodes_[event.keycode];
  // A held modifier never stops or flips anything by repeating. A repeated
  // named key still completes a capture and still drops a held hotkey.
  if (!modifier_repeat) {
    if (capturing_) {
      decide_capture(event, actions);
    } else if (hotkey_) {
      decide_hotkey(event, activation, actions);
    }
  }
  track(event);
  return actions;
}

void TapLogic::decide_capture(const KeyEvent& event, std::vector<Action>& actions) {
  if (event.key.modifier) {
    const ModifierKeyInfo& key = *event.key.modifier;
    if (event.down) {
      // A second kind of modifier means a combination is being built, so releasing it must not
      // capture a lone modifier.
      if (other_modifier_held(key)) {
        pending_modifier_.reset();
      } else {
        pending_modifier_ = PendingModifier{key};
      }
      return;
    }
    // A lone modifier is captured on release, since on press a named key may still follow. Control
    // down and up gives LeftControl, while Control down and A down gives Ctrl+A.
    const bool same = pending_modifier_ && pending_modifier_->key.kind == key.kind &&
                      (key.kind == ModifierKind::Fn || pending_modifier_->key.side == key.side);
    pending_modifier_.reset();
    if (same) {
      capturing_ = false;
      actions.push_back({Action::Kind::Captured, std::string(key.name)});
    }
    return;
  }
  if (event.down && !event.key.name.empty()) {
    capturing_ = false;
    pending_modifier_.reset();
    actions.push_back({Action::Kind::Captured, capture_text(event.key.name)});
  }
}

void TapLogic::decide_hotkey(const KeyEvent& event, const std::function<Activation()>& activation,
                             std::vector<Action>& actions) {
  const auto* modifier = std::get_if<hotkey_kind::Modifier>(&*hotkey_);
  // Only modifier hotkeys are decided here; other kinds yield no actions from this function.
  if (modifier == nullptr) return;
  if (!event.key.modifier) {
    if (event.down) drop_dictation(actions);
    return;
  }
  const ModifierKeyInfo& key = *event.key.modifier;
  if (!modifier_matches(modifier->key, key)) {
    if (event.down) drop_dictation(actions);
    return;
  }
  if (event.down) {
    // With another kind of modifier already down, the key is part of a combination and does not
    // count as a press.
    if (other_modifier_held(key)) {
      press_ = PressState::Idle;
      return;
    }
    press_ = PressState::Held;
    // Fixed at the press, so changing the activation setting during the hold does not alter what a
    // drop does.
    cancel_on_drop_ = activation() == Activation::PushToTalk;
    actions.push_back({Action::Kind::Press, {}});
    return;
  }
  const PressState was = press_;
  press_ = PressState::Idle;
  // After a drop the state is Dropped, so the release that follows stays silent.
  if (was == PressState::Held) actions.push_back({Action::Kind::Release, {}});
}

void TapLogic::drop_dictation(std::vector<Action>& actions) {
  if (press_ != PressState::Held) return;
  press_ = PressState::Dropped;
  vocira_core::log::logger(kLogTarget)->debug("hotkey was used as a modifier; dropping the dictation");
  // Only push-to-talk has started a dictation at the press; in toggle mode nothing is running yet
  // because of this hold, so dropping it is enough.
  if (cancel_on_drop_) actions.push_back({Action::Kind::Cancel, {}});
}

DictationCommand command_for_tap_action(Action::Kind kind, Activation activation, Phase phase) {
  switch (kind) {
    case Action::Kind::Press:
      // Toggle waits for the release, because the held modifier may still turn into a combination.
      return activation == Activation::PushToTalk ? DictationCommand::Start : DictationCommand::None;
    case Action::Kind::Release:
      if (activation == Activation::PushToTalk) return DictationCommand::Stop;
      if (phase == Phase::Listening) return DictationCommand::Stop;
      if (phase == Phase::Idle || phase == Phase::Done) return DictationCommand::Start;
      return DictationCommand::None;
    case Action::Kind::Cancel:
      return DictationCommand::Cancel;
    case Action::Kind::Captured:
      return DictationCommand::None;
  }
  return DictationCommand::None;
}

DictationCommand command_for_accelerator(bool pressed, Activation activation, Phase phase) {
  if (activation == Activation::PushToTalk) return pressed ? DictationCommand::Start : DictationCommand::Stop;
  if (!pressed) return DictationCommand::None;
  // An accelerator is complete when pressed, so toggling happens at once by borrowing the Release
  // rules: Idle gives Start, Listening gives Stop.
  return command_for_tap_action(Action::Kind::Release, Activation::Toggle, phase);
}

}  // namespace vocira_desktop_lib::hotkey_tap
