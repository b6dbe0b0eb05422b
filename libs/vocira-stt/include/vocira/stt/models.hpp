#pragma once

// The catalogue of downloadable speech models, their presence test, removal
// and the download of one model into the models folder.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "vocira/core/download.hpp"
#include "vocira/core/result.hpp"

namespace vocira_stt::models {

struct SpeechModelSpec {
  std::string id;
  std::string label;
  std::string description;
  std::string file_name;
  std::uint64_t size_bytes = 0;
  bool recommended = false;
  std::string sha1;  // the digest its publisher lists for the file, lower-case hex
};

// The three rows, in display order.
std::span<const SpeechModelSpec> catalogue();

// Exact, case-sensitive id look-up; nullptr when absent.
const SpeechModelSpec* find(const std::string& id);

std::filesystem::path model_path(const std::filesystem::path& models_dir,
                                 const SpeechModelSpec& spec);
// "<file name>.part" beside the model file.
std::filesystem::path staging_path(const std::filesystem::path& models_dir,
                                   const SpeechModelSpec& spec);

// What a file must be to be this model: GGML, the spec's size and digest.
vocira_core::download::Expected expected_file(const SpeechModelSpec& spec);

// True when the model file (links followed) is larger than 1,000,000 bytes.
bool is_downloaded(const std::filesystem::path& models_dir, const SpeechModelSpec& spec);

// Removes the model file; a missing file is success.
vocira_core::Status remove(const std::filesystem::path& models_dir, const SpeechModelSpec& spec);

// Host address ("https://huggingface.co" unless VOCIRA_MODEL_HOST says
// otherwise) joined with "/ggerganov/whisper.cpp/resolve/main/<file name>".
std::string download_url(const SpeechModelSpec& spec);

enum class DownloadEnding { completed, cancelled };

// Streams the model to its staging file and renames it into place. A
// staging file left by an interrupted download is continued where the host
// allows a range request. Refuses to start when the models folder's disk has
// no room for the rest, and installing only a file with the spec's
// SHA-1 digest (else kChecksumMismatch). Calls `progress(downloaded, total)` each time more
// than 512 KiB arrived since the last call, and when `downloaded` reaches
// `total`. Only a body of exactly the catalogue size is installed: a larger
// one is stopped at that size, a shorter or longer one removed. A cancel
// removes the staging file; a failed transfer keeps it. Errors are the bare
// cause; the caller words "Download failed: {}".
vocira_core::Result<DownloadEnding> download(
    const std::filesystem::path& models_dir, const SpeechModelSpec& spec,
    const std::atomic<bool>& cancel,
    const std::function<void(std::uint64_t, std::uint64_t)>& progress);

}  // namespace vocira_stt::models
