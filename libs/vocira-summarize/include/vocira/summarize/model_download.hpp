#pragma once

// The summary model's catalogue record, its staging file, removal and the
// download that installs it only when its SHA-256 digest matches.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "vocira/core/download.hpp"
#include "vocira/core/result.hpp"
#include "vocira/summarize/models.hpp"

namespace vocira_summarize::models {

struct ModelSpec {
  std::string id;
  std::string label;
  std::string description;
  std::string repo;
  std::string revision;
  std::string file;
  std::string sha256;  // 64 lower-case hex digits
  std::uint64_t size = 0;
};

extern const ModelSpec SUMMARY_MODEL;

// Text of a download whose digest differs from the record's.
inline constexpr std::string_view kChecksumMismatch = vocira_core::download::kChecksumMismatch;

// "<file>.part" in the models folder.
std::filesystem::path staging_path(const std::filesystem::path& models_dir,
                                   const ModelSpec& spec = SUMMARY_MODEL);

// What a file must be to be this model: GGUF, the record's size and digest.
vocira_core::download::Expected expected_file(const ModelSpec& spec = SUMMARY_MODEL);

// True when the staging file's metadata can be read, whatever it is.
bool is_downloading(const std::filesystem::path& models_dir);

// Removes the model file, then the staging file; missing ones are no error.
vocira_core::Status remove(const std::filesystem::path& models_dir);

enum class DownloadEnding { completed, cancelled };

// Fetches "{host}/{repo}/resolve/{revision}/{file}" into the staging file,
// going on from what an interrupted download left there where the host
// allows a range request, and refusing to start when the disk has no room
// for the rest. Calls `progress(downloaded, total)` each time more than
// 4 MiB arrived since the last call and at the total; renames the file onto
// the model file when the digest of the whole file matches `spec.sha256`,
// else removes it and fails with kChecksumMismatch. A body longer than
// `spec.size` is stopped there. A failed transfer keeps the staging file.
vocira_core::Result<DownloadEnding> download(
    const std::filesystem::path& models_dir, const ModelSpec& spec,
    const std::atomic<bool>& cancel,
    const std::function<void(std::uint64_t, std::uint64_t)>& progress);

}  // namespace vocira_summarize::models
