/*
 * Applies changed settings to the running app and stores them, and answers the commands for
 * settings, onboarding and activity. Both commands that change settings end in apply_settings,
 * which cleans the new record, switches the shortcut and the login item, saves the file, and only
 * then replaces the settings in memory. Up to the save, a failure is rolled back and returned; the
 * steps after it drop the account and the engine where needed and announce the result. The outside
 * effects come as optional hooks in the state, so each is checked before it is called.
 */
#include "vocira/desktop/settings_commands.hpp"

#include <utility>

#include "vocira/core/log.hpp"
#include "vocira/core/unicode.hpp"
#include "vocira/desktop/account_session.hpp"
#include "vocira/desktop/events.hpp"
#include "vocira/desktop/records.hpp"
#include "vocira/desktop/state.hpp"

namespace vocira_desktop_lib::commands {

using vocira_core::Err;
using vocira_core::Settings;

namespace {

auto commands_log() { return vocira_core::log::logger("vocira_desktop_lib::commands"); }

// With no hooks in the state this gives an empty set, so callers test the single hooks and not the
// set itself.
SettingsEffects effects(const AppState& state) {
  return state.seams.settings_effects ? *state.seams.settings_effects : SettingsEffects{};
}

// Trims each entry and drops those left empty, keeping order and duplicates: " Ada ", "  ", "Bo"
// becomes "Ada", "Bo".
void trim_vocabulary(std::vector<std::string>& vocabulary) {
  std::vector<std::string> kept;
  kept.reserve(vocabulary.size());
  for (const auto& entry : vocabulary) {
    std::string trimmed = vocira_core::unicode::trim(entry);
    if (!trimmed.empty()) kept.push_back(std::move(trimmed));
  }
  vocabulary = std::move(kept);
}

// A failure here is only logged, so it neither stops the settings from being saved nor reaches the
// user as an error.
void switch_launch_at_login(const SettingsEffects& effects, bool enabled) {
  if (!effects.set_launch_at_login) return;
  if (auto done = effects.set_launch_at_login(enabled); !done) {
    commands_log()->warn("autostart change failed: {}", done.error());
  }
}

}  // namespace

vocira_core::Result<Settings> apply_settings(AppHandle& app, const std::shared_ptr<AppState>& state, Settings next) {
  const SettingsEffects hooks = effects(*state);
  // A copy from before any change, needed both for the comparisons below and for rolling back.
  const Settings old = state->settings();
  // Cleaning comes first, so the comparisons, the file and the returned record all see the same
  // values.
  next.clamp_to_available_features();
  trim_vocabulary(next.vocabulary);

  const bool shortcut_changed = next.shortcut != old.shortcut;
  if (shortcut_changed && hooks.register_shortcut) {
    // A refused shortcut ends the call before the login item, the file or the memory has changed.
    // The old shortcut is registered again because the attempt may already have released it.
    if (auto registered = hooks.register_shortcut(next.shortcut); !registered) {
      (void)hooks.register_shortcut(old.shortcut);
      return Err(std::move(registered).error());
    }
  }
  const bool login_changed = next.launch_at_login != old.launch_at_login;
  if (login_changed) switch_launch_at_login(hooks, next.launch_at_login);

  const bool engine_changed =
      next.engine != old.engine || next.local_model != old.local_model || next.cloud_api_base != old.cloud_api_base;
  // Compares the resulting addresses, not the raw field: an edit that leads to the same URL keeps
  // the user signed in.
  const bool address_changed = next.cloud_api_base_url() != old.cloud_api_base_url();

  if (auto saved = next.save(state->settings_path); !saved) {
    // Put back what already took effect, so what runs matches what is stored.
    if (shortcut_changed && hooks.register_shortcut) (void)hooks.register_shortcut(old.shortcut);
    if (login_changed) switch_launch_at_login(hooks, old.launch_at_login);
    return Err(std::move(saved).error());
  }
  {
    // The guard's block ends before the steps below, since settings() takes this same lock and
    // would block if it were still held.
    auto guard = state->settings_store.lock.lock();
    state->settings_store.value = next;
  }
  if (address_changed) {
    // The stored token belongs to the old service: it goes too, so the next
    // start cannot send it to the new address.
    (void)account::sign_out_locally(state);
    (void)events::emit_account(app, std::nullopt);
  }
  if (engine_changed) {
    // The new settings are already in memory at this point, so an engine built from here on reads
    // them and not the old ones.
    state->invalidate_engine();
    if (hooks.warm_up) hooks.warm_up(app, state);
  }
  (void)events::emit_settings(app, next);
  return next;
}

// Replies with the settings as applied, which can differ from those sent because of the cleaning.
Reply set_settings(const Services& services, Json settings) {
  auto record = Settings::from_json(settings);
  if (!record) return Err(std::move(record).error());
  auto applied = apply_settings(*services.app, services.state, std::move(*record));
  if (!applied) return Err(std::move(applied).error());
  return applied->to_json_value();
}

// Takes the full route through apply_settings, so the flag is saved and announced like any other
// change.
Reply complete_onboarding(const Services& services) {
  Settings next = services.state->settings();
  next.onboarded = true;
  auto applied = apply_settings(*services.app, services.state, std::move(next));
  if (!applied) return Err(std::move(applied).error());
  return applied->to_json_value();
}

Reply get_activity(const Services& services) {
  std::vector<vocira_core::history::ActivityEntry> entries;
  {
    // Copies the entries under the lock, so that the JSON is built after it is released.
    auto guard = services.state->activity.lock.lock();
    entries = services.state->activity.value.entries;
  }
  return records::to_json_array(entries);
}

}  // namespace vocira_desktop_lib::commands
