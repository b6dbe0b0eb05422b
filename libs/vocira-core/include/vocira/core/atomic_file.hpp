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

// Files that hold the user's words or voice, and the folders that hold them,
// are for the user alone.
inline constexpr unsigned kOwnerOnlyFileMode = 0600;
inline constexpr unsigned kOwnerOnlyDirMode = 0700;

// The sibling the atomic writer stages into: the target with its extension
// replaced by "json.tmp" (settings.json -> settings.json.tmp).
std::filesystem::path staging_path(const std::filesystem::path& target);

// Makes `path` a new, empty file open for writing and answers its descriptor
// (close-on-exec). Whatever had that name before (a stale file, a link planted
// there) is unlinked, never followed: the file is created with
// O_CREAT|O_EXCL|O_NOFOLLOW and set to exactly `mode`, whatever the umask.
Result<int> create_new_file(const std::filesystem::path& path, unsigned mode = kOwnerOnlyFileMode);

// Flushes a folder's entries to disk, so that a file created or renamed in it
// is still there after a crash. File systems that cannot do this count as done.
Status sync_folder(const std::filesystem::path& dir);

// Writes `bytes` to a new staging_path(target) (see create_new_file), flushes
// it to disk, renames it over the target and flushes the folder, so readers
// see either the old or the new content, and a crash keeps one of the two.
// The file gets exactly `mode`. Missing parent folders are created owner-only
// (create_private_dir). On any failure the staging file is removed and the
// target keeps its old content.
Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                             unsigned mode = kOwnerOnlyFileMode);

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
