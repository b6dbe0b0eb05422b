// Finds the vocira-diarizer executable.
#pragma once

#include <filesystem>
#include <optional>

namespace vocira_diarize {

// In this order: the path in VOCIRA_DIARIZER when it names an executable file
// (otherwise a warning is logged and the search goes on), "vocira-diarizer"
// beside the running executable (a build tree), in the installation's
// libexec folder for it (bin/../libexec/vocira with the usual layout), then in
// `resources_dir`. Links are followed; a file this process may not execute
// is passed over. Never fails.
std::optional<std::filesystem::path> locate_helper(
    const std::optional<std::filesystem::path>& resources_dir);

}  // namespace vocira_diarize
