#include "vocira/diarize/locate_helper.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "vocira/core/log.hpp"

namespace vocira_diarize {
namespace {

constexpr const char* kVariable = "VOCIRA_DIARIZER";
constexpr const char* kHelperName = "vocira-diarizer";

// A helper that may not be run is no helper: a meeting would fail on it.
bool names_executable_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> executable_dir() {
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !self.has_parent_path()) return std::nullopt;
  return self.parent_path();
}

}  // namespace

std::optional<std::filesystem::path> locate_helper(const std::optional<std::filesystem::path>& resources_dir) {
  if (const char* value = std::getenv(kVariable)) {
    std::filesystem::path path(value);
    if (!path.empty() && names_executable_file(path)) return path;
    vocira_core::log::logger("vocira_diarize")
        ->warn("{} is set but {} is not an executable file", kVariable, path.native());
  }
  std::vector<std::filesystem::path> candidates;
  if (auto dir = executable_dir()) {
    candidates.push_back(*dir / kHelperName);
    // An installation keeps helpers in libexec (VOCIRA_LIBEXEC_FROM_BIN is
    // that folder relative to the program's).
    candidates.push_back((*dir / VOCIRA_LIBEXEC_FROM_BIN / kHelperName).lexically_normal());
  }
  if (resources_dir) candidates.push_back(*resources_dir / kHelperName);
  for (const auto& candidate : candidates) {
    if (names_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace vocira_diarize
