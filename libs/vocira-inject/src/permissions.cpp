#include "vocira/inject/permissions.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace vocira_inject::permissions {
namespace {

// The settings tool of the running desktop and its page for each pane.
std::vector<std::string> settings_command(SettingsPane pane) {
  const char* desktop_env = std::getenv("XDG_CURRENT_DESKTOP");
  const std::string_view desktop = desktop_env ? desktop_env : "";
  if (desktop.find("KDE") != std::string_view::npos) {
    switch (pane) {
      case SettingsPane::Microphone: return {"systemsettings", "kcm_pulseaudio"};
      case SettingsPane::Accessibility: return {"systemsettings", "kcm_access"};
      case SettingsPane::Keyboard: return {"systemsettings", "kcm_keyboard"};
    }
  }
  if (desktop.find("XFCE") != std::string_view::npos) {
    switch (pane) {
      case SettingsPane::Microphone: return {"pavucontrol", "--tab=4"};
      case SettingsPane::Accessibility: return {"xfce4-accessibility-settings"};
      case SettingsPane::Keyboard: return {"xfce4-keyboard-settings"};
    }
  }
  switch (pane) {
    case SettingsPane::Microphone: return {"gnome-control-center", "microphone"};
    case SettingsPane::Accessibility: return {"gnome-control-center", "universal-access"};
    case SettingsPane::Keyboard: return {"gnome-control-center", "keyboard"};
  }
  return {};
}

}  // namespace

void open_settings_pane(SettingsPane pane) {
  auto command = settings_command(pane);
  std::vector<char*> argv;
  for (auto& arg : command) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return;
  // Not waited for, but always reaped.
  try {
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child is reaped by nobody until we exit; nothing else to do.
  }
}

MicrophoneAccess request_microphone() { return MicrophoneAccess::Granted; }

}  // namespace vocira_inject::permissions
