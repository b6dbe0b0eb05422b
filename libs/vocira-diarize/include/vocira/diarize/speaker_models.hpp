#pragma once

// The speaker-model set the diarization helper runs on: its file table,
// installation check and removal. The set lives in "<models>/speakerkit"
// with a "REVISION" marker at its top.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "vocira/core/result.hpp"

namespace vocira_diarize::models {

struct SpeakerModelFile {
  std::string_view path;  // relative to the set's folder, "/" separators
  std::uint64_t size = 0;
};

inline constexpr std::string_view kRepository = "argmaxinc/speakerkit-coreml";
inline constexpr std::string_view kRevision = "86ec9c929b52208b6656eb6a6361ed0d822a1f78";
inline constexpr std::uint64_t kTotalBytes = 11'242'906;

// The twenty files, in download order.
std::span<const SpeakerModelFile> files();

std::filesystem::path installed_dir(const std::filesystem::path& models_dir);
std::filesystem::path staging_dir(const std::filesystem::path& models_dir);

// True when the marker holds the pinned revision (surrounding white space
// ignored) and every table file has its exact size; never fails.
bool is_installed(const std::filesystem::path& models_dir);

// Removes the installed set; a missing folder is success.
vocira_core::Status remove(const std::filesystem::path& models_dir);

}  // namespace vocira_diarize::models
