#include "vocira/desktop/autostart.hpp"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "vocira/core/atomic_file.hpp"
#include "vocira/core/switches.hpp"
#include "vocira/desktop/app_config.hpp"

namespace vocira_desktop_lib::autostart {

using vocira_core::Err;

namespace {

// Exec= quotes each argument and escapes '"', '`', '$' and backslash with a
// backslash inside the quotes; the key's string escaping then doubles every
// backslash. '%' starts a field code, so it is doubled.
std::string quoted_exec_argument(const std::string& argument) {
  std::string out = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$') {
      out += "\\\\";
      out += c;
    } else if (c == '\\') {
      out += "\\\\\\\\";
    } else if (c == '%') {
      out += "%%";
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::filesystem::path entry_path() {
  std::filesystem::path config;
  if (auto xdg = vocira_core::settings::environment_variable("XDG_CONFIG_HOME"); xdg && !xdg->empty() &&
                                                                                   xdg->front() == '/') {
    config = *xdg;
  } else if (auto home = vocira_core::settings::environment_variable("HOME"); home && !home->empty()) {
    config = std::filesystem::path(*home) / ".config";
  } else {
    return {};
  }
  return config / "autostart" / (std::string(config::kAppId) + ".desktop");
}

std::string entry_text(const std::filesystem::path& executable) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name={}\n"
      "Exec={}\n"
      "Icon={}\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      config::kProductName, quoted_exec_argument(executable.string()), config::kAppId);
}

vocira_core::Status set_enabled(bool enabled, const std::filesystem::path& executable) {
  const auto path = entry_path();
  if (path.empty()) return Err(std::string("no home folder for the autostart entry"));
  std::error_code error;
  if (!enabled) {
    std::filesystem::remove(path, error);
    if (error) return Err(fmt::format("{}: {}", path.string(), error.message()));
    return {};
  }
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return Err(fmt::format("{}: {}", path.parent_path().string(), error.message()));
  // An ordinary desktop entry: it names the program and holds nothing of the user's.
  return vocira_core::write_file_atomically(path, entry_text(executable), 0644);
}

}  // namespace vocira_desktop_lib::autostart
