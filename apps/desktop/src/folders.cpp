/*
 * Works out the app's config and data folders from environment variables. The lookup is passed in,
 * so resolve_folders itself never touches the process environment and creates no folder.
 */
#include "vocira/desktop/folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "vocira/desktop/app_config.hpp"

namespace vocira_desktop_lib {

namespace fs = std::filesystem;

EnvLookup process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    if (const char* value = std::getenv(name); value != nullptr) return std::string(value);
    if (std::string_view(name) != "HOME") return std::nullopt;
    // No HOME in the environment: ask the user database.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it has no limit to report, hence the fixed size as a fallback.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr) {
      return std::nullopt;
    }
    return std::string(found->pw_dir);
  };
}

vocira_core::Result<Folders> resolve_folders(const EnvLookup& env) {
  // Unset, empty and relative values all count as missing.
  auto absolute = [&](const char* name) -> std::optional<fs::path> {
    auto value = env(name);
    if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
    return fs::path(*value);
  };
  auto home = absolute("HOME");
  auto config_base = absolute("XDG_CONFIG_HOME");
  auto data_base = absolute("XDG_DATA_HOME");
  // HOME matters only when a base is missing. With XDG_CONFIG_HOME=/c and HOME=/h, the bases are
  // /c and /h/.local/share.
  if ((!config_base || !data_base) && !home) {
    return vocira_core::Err(std::string("could not find the home folder"));
  }
  if (!config_base) config_base = *home / ".config";
  if (!data_base) data_base = *home / ".local" / "share";
  const std::string id(config::kAppId);
  return Folders{*config_base / id, *data_base / id};
}

}  // namespace vocira_desktop_lib
