// The application's own icons (the hicolor theme's layout): found beside the
// program in a build tree (icons/hicolor) or in the installation's
// share/icons, and made known to GTK and to the tray's panel.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vocira_desktop_lib::shell::icons {

inline constexpr std::string_view kApplication = "app.vocira.Vocira";

// The folder holding "hicolor/…/apps/app.vocira.Vocira.*", for a program in
// `program_dir`; none when neither place has it.
std::optional<std::filesystem::path> theme_dir(const std::filesystem::path& program_dir);

// The theme folder for the running program (through /proc/self/exe).
std::optional<std::filesystem::path> own_theme_dir();

// Adds the folder to GTK's icon search path and makes the application's icon
// every window's default. Call on the main thread before windows are made.
void use_for_windows();

}  // namespace vocira_desktop_lib::shell::icons
