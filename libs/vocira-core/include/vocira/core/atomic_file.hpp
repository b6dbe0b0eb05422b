// Whole-file reads and crash-safe whole-file writes.
//
// Errors are the operating system's message followed by " (os error N)",
// for example "Permission denied (os error 13)".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vocira/core/result.hpp"

namespace vocira_core {

// The error text of an errno value: "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

// The sibling the atomic writer stages into: the target with its extension
// replaced by "json.tmp" (settings.json -> settings.json.tmp).
std::filesystem::path staging_path(const std::filesystem::path& target);

// Creates missing parent folders, writes `bytes` to staging_path(target)
// (created or truncated), flushes it to disk, and renames it over the target,
// so readers see either the old or the new content. With `mode` the staging
// file is created with that mode and set to it before the rename; a failure
// to set the mode is ignored. A failed rename leaves the staging file behind.
Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                             std::optional<unsigned> mode = std::nullopt);

// Creates a private data folder (mode 0700) and any missing ancestors.
// An existing folder is left as it is.
Status create_private_dir(const std::filesystem::path& dir);

inline constexpr std::uint64_t kDefaultReadLimit = 64ull << 20;

// Reads a whole regular file. A file larger than `max_bytes` is refused
// rather than loaded.
Result<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes = kDefaultReadLimit);

// The error of a writer that refuses `bytes` because read_file with
// `max_bytes` would refuse the file it wrote.
std::string too_large_text(std::uint64_t bytes, std::uint64_t max_bytes);

}  // namespace vocira_core
