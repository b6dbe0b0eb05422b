/*
 * Finds the theme folder that holds the program's SVG icon, starting from the executable's own
 * path, and gives GTK that folder and the default icon name.
 */
#include "icons.hpp"

#include <gtk/gtk.h>

#include <string>
#include <system_error>

namespace vocira_desktop_lib::shell::icons {

std::optional<std::filesystem::path> theme_dir(const std::filesystem::path& program_dir) {
  const std::string scalable = "hicolor/scalable/apps/" + std::string(kApplication) + ".svg";
  // The folder beside the program is tried first; the error_code overload turns an unreadable path
  // into a miss rather than an exception.
  for (const auto& candidate : {program_dir / "icons", program_dir / VOCIRA_ICONS_FROM_BIN}) {
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate / scalable, error)) return candidate.lexically_normal();
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> own_theme_dir() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return theme_dir(self.parent_path());
}

void use_for_windows() {
  if (auto dir = own_theme_dir()) gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), dir->c_str());
  gtk_window_set_default_icon_name(std::string(kApplication).c_str());
}

}  // namespace vocira_desktop_lib::shell::icons
