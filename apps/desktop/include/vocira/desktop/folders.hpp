// Where the program keeps its files: $XDG_CONFIG_HOME/<id> for settings and
// $XDG_DATA_HOME/<id> for everything else, with the XDG defaults under the
// home folder.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "vocira/core/result.hpp"

namespace vocira_desktop_lib {

struct Folders {
  std::filesystem::path config_dir;
  std::filesystem::path data_dir;
};

// Reads an environment variable; none when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment, falling back to the user database for HOME.
EnvLookup process_environment();

// Resolves both folders. Relative XDG values are ignored, as the XDG rules
// say. Fails only when no home folder can be found.
vocira_core::Result<Folders> resolve_folders(const EnvLookup& env);

}  // namespace vocira_desktop_lib
