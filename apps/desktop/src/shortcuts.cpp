/*
 * Connects the keyboard to dictation. register_shortcut hands a shortcut to the key watch, either
 * as a grab or as a hotkey for its tap. What the keys then do comes back through on_accelerator or
 * on_tap_actions, which turn it into a command for the pipeline, depending on the activation
 * setting and the current phase. The capture commands reach the watch through one installed
 * pointer, guarded by a mutex.
 */
#include "vocira/desktop/shortcuts.hpp"

#include <mutex>

#include "vocira/core/log.hpp"
#include "vocira/desktop/events.hpp"
#include "vocira/desktop/pipeline.hpp"
#include "vocira/desktop/state.hpp"

namespace vocira_desktop_lib::shortcuts {
namespace {

namespace hotkey_kind = vocira_core::hotkey::hotkey_kind;
using hotkey_tap::DictationCommand;

std::mutex watch_mutex;
std::shared_ptr<KeyWatch> installed_watch;

// Returns its own shared reference, so the watch stays alive for the caller even if install
// replaces it meanwhile.
std::shared_ptr<KeyWatch> current_watch() {
  std::lock_guard lock(watch_mutex);
  return installed_watch;
}

auto tap_log() { return vocira_core::log::logger("vocira_desktop_lib::hotkey_tap"); }

}  // namespace

vocira_core::Status register_shortcut(KeyWatch& watch, std::string_view shortcut) {
  auto hotkey = vocira_core::hotkey::parse(shortcut);
  if (!hotkey) return vocira_core::Err(hotkey.error().message);
  // Parsing and refusal come before any change to the watch, so a bad shortcut leaves the current
  // one working.
  if (auto refused = refusal(shortcut, *hotkey)) return vocira_core::Err(std::move(*refused));
  // A watch that answers here has dealt with the shortcut itself; its status is final, and the
  // grabs and tap below are left alone.
  if (auto taken = watch.take_shortcut(shortcut, *hotkey)) return std::move(*taken);
  // From here on the previous shortcut is gone. A later failure does not bring it back, so the
  // caller has to register the old one again.
  watch.ungrab_all();
  const auto* accelerator = std::get_if<hotkey_kind::Accelerator>(&*hotkey);
  if (accelerator == nullptr) return watch.set_tap_hotkey(std::move(*hotkey));

  (void)watch.set_tap_hotkey(std::nullopt);
  auto grab = grab_for_accelerator(*accelerator);
  if (!grab) return vocira_core::Err(invalid_shortcut_error(shortcut, grab.error()));
  if (auto grabbed = watch.grab(*grab); !grabbed) {
    return vocira_core::Err(registration_error(shortcut, grabbed.error()));
  }
  return {};
}

void run(AppHandle& app, const std::shared_ptr<AppState>& state, DictationCommand command) {
  switch (command) {
    case DictationCommand::Start:
      pipeline::start(app, state);
      break;
    case DictationCommand::Stop:
      pipeline::stop(app, state);
      break;
    case DictationCommand::Cancel:
      pipeline::cancel(app, state);
      break;
    case DictationCommand::None:
      break;
  }
}

void on_accelerator(AppHandle& app, const std::shared_ptr<AppState>& state, bool pressed) {
  run(app, state, hotkey_tap::command_for_accelerator(pressed, state->settings().activation, state->phase()));
}

void on_tap_actions(AppHandle& app, const std::shared_ptr<AppState>& state,
                    const std::vector<hotkey_tap::Action>& actions) {
  using Kind = hotkey_tap::Action::Kind;
  for (const auto& action : actions) {
    switch (action.kind) {
      case Kind::Captured:
        (void)events::emit_text(app, events::kHotkeyCaptured, action.text);
        // A captured key is only reported, so choosing a new shortcut doesn't start a dictation.
        continue;
      case Kind::Press:
        tap_log()->debug("hotkey pressed");
        break;
      case Kind::Release:
        tap_log()->debug("hotkey released");
        break;
      case Kind::Cancel:
        break;
    }
    // The phase is read anew for each action, so a release in the same batch as its press sees
    // what the press has changed.
    run(app, state, hotkey_tap::command_for_tap_action(action.kind, state->settings().activation, state->phase()));
  }
}

void install(std::shared_ptr<KeyWatch> watch) {
  std::lock_guard lock(watch_mutex);
  installed_watch = std::move(watch);
}

}  // namespace vocira_desktop_lib::shortcuts

namespace vocira_desktop_lib::commands {

// Without an installed watch this is an error, while cancelling below succeeds, as there is then
// nothing to cancel.
Reply start_hotkey_capture(const Services&) {
  auto watch = shortcuts::current_watch();
  if (!watch) return vocira_core::Err(std::string("Couldn't watch the keyboard."));
  if (auto started = watch->start_capture(); !started) return vocira_core::Err(std::move(started).error());
  return nullptr;
}

Reply cancel_hotkey_capture(const Services&) {
  if (auto watch = shortcuts::current_watch()) watch->cancel_capture();
  return nullptr;
}

Reply shortcut_needs_accessibility(const Services&, std::string shortcut) {
  return shortcuts::shortcut_needs_accessibility(shortcut);
}

}  // namespace vocira_desktop_lib::commands
