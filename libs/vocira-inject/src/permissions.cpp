/*
 * Opens the desktop's settings tool for a given pane by trying candidate commands until one
 * starts. settings_commands() builds the list from the per-desktop tables, and
 * open_settings_pane() walks it in order. Nothing is kept between calls, so the list is built
 * afresh each time.
 */
#include "vocira/inject/permissions.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "vocira/core/spawn.hpp"

namespace vocira_inject::permissions {
namespace {

using Command = std::vector<std::string>;

Command gnome_command(SettingsPane pane) {
  switch (pane) {
    case SettingsPane::Microphone: return {"gnome-control-center", "microphone"};
    case SettingsPane::Accessibility: return {"gnome-control-center", "universal-access"};
    case SettingsPane::Keyboard: return {"gnome-control-center", "keyboard"};
  }
  return {};
}

Command kde_command(SettingsPane pane) {
  switch (pane) {
    case SettingsPane::Microphone: return {"systemsettings", "kcm_pulseaudio"};
    case SettingsPane::Accessibility: return {"systemsettings", "kcm_access"};
    case SettingsPane::Keyboard: return {"systemsettings", "kcm_keyboard"};
  }
  return {};
}

Command xfce_command(SettingsPane pane) {
  switch (pane) {
    case SettingsPane::Microphone: return {"pavucontrol", "--tab=4"};
    case SettingsPane::Accessibility: return {"xfce4-accessibility-settings"};
    case SettingsPane::Keyboard: return {"xfce4-keyboard-settings"};
  }
  return {};
}

// The settings tools to try, in order: the running desktop's first, then
// GNOME's and KDE's, for sessions that don't say which desktop runs.
std::vector<Command> settings_commands(SettingsPane pane) {
  const char* desktop_env = std::getenv("XDG_CURRENT_DESKTOP");
  // An unset variable becomes an empty string, which matches neither desktop below and leaves
  // GNOME's tool first, then KDE's.
  const std::string_view desktop = desktop_env ? desktop_env : "";
  std::vector<Command> commands;
  // A substring search, as the variable may hold several names separated by colons.
  if (desktop.find("KDE") != std::string_view::npos) commands.push_back(kde_command(pane));
  if (desktop.find("XFCE") != std::string_view::npos) commands.push_back(xfce_command(pane));
  for (auto command : {gnome_command(pane), kde_command(pane)}) {
    // Skips what is already listed: under KDE the order is KDE, GNOME; under XFCE it is XFCE,
    // GNOME, KDE.
    if (std::find(commands.begin(), commands.end(), command) == commands.end()) commands.push_back(command);
  }
  return commands;
}

// Starts the command; false when it cannot start.
bool start(const Command& command) { return bool(vocira_core::spawn::start_detached(command)); }

}  // namespace

bool open_settings_pane(SettingsPane pane) {
  for (auto& command : settings_commands(pane)) {
    // True means that the tool was started, not that it shows the pane.
    if (start(command)) return true;
  }
  return false;
}

// Answers at once, with no prompt and no check of a device.
MicrophoneAccess request_microphone() { return MicrophoneAccess::Granted; }

}  // namespace vocira_inject::permissions
