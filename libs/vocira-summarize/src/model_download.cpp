#include "vocira/summarize/model_download.hpp"

#include <algorithm>
#include <optional>
#include <system_error>

#include "vocira/core/atomic_file.hpp"
#include "vocira/core/download.hpp"

namespace vocira_summarize::models {
namespace {

namespace fs = std::filesystem;
using vocira_core::Err;

constexpr std::uint64_t kProgressStep = 4'194'304;

}  // namespace

const ModelSpec SUMMARY_MODEL = {
    "gemma-4-e2b",
    "Gemma 4 E2B",
    "Writes the notes for a finished meeting on this computer. Nothing is uploaded.",
    "unsloth/gemma-4-E2B-it-GGUF",
    std::string(kModelRevision),
    std::string(kModelFile),
    VOCIRA_SUMMARY_MODEL_SHA256,
    kModelSize,
};

fs::path staging_path(const fs::path& models_dir, const ModelSpec& spec) {
  return models_dir / (spec.file + ".part");
}

bool is_downloading(const fs::path& models_dir) {
  std::error_code ec;
  const auto status = fs::symlink_status(staging_path(models_dir), ec);
  return !ec && fs::exists(status);
}

vocira_core::Status remove(const fs::path& models_dir) {
  for (const fs::path& path : {model_path(models_dir), staging_path(models_dir)}) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return Err(ec.message());
  }
  return {};
}

vocira_core::Result<DownloadEnding> download(
    const fs::path& models_dir, const ModelSpec& spec, const std::atomic<bool>& cancel,
    const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
  std::error_code ec;
  fs::create_directories(models_dir, ec);
  if (ec) return Err(vocira_core::os_error_text(ec.value()));
  // What an interrupted download left is continued, not fetched again.
  const fs::path staging = staging_path(models_dir, spec);
  if (cancel.load()) {  // cancelled before the transfer began
    fs::remove(staging, ec);
    return DownloadEnding::cancelled;
  }
  std::uint64_t kept = 0;
  if (const auto size = fs::file_size(staging, ec); !ec) kept = std::min<std::uint64_t>(size, spec.size);
  if (auto room = vocira_core::download::check_free_space(models_dir, spec.size - kept); !room) {
    return Err(room.error());
  }

  std::uint64_t last_report = 0;
  vocira_core::download::Request request;
  request.url = vocira_core::download::join_url(
      vocira_core::download::model_host("https://huggingface.co"),
      spec.repo + "/resolve/" + spec.revision + "/" + spec.file);
  request.destination = staging;
  request.cancel = &cancel;
  request.resume = true;
  request.max_bytes = spec.size;
  request.on_chunk = [&](std::uint64_t bytes, std::optional<std::uint64_t> length) {
    const std::uint64_t total = length.value_or(spec.size);
    if (bytes - last_report > kProgressStep || bytes == total) {
      if (progress) progress(bytes, total);
      last_report = bytes;
    }
  };

  auto fetched = vocira_core::download::fetch(request);
  if (!fetched) return Err(fetched.error());
  if (fetched->ending == vocira_core::download::Ending::cancelled || cancel.load()) {
    fs::remove(staging, ec);
    return DownloadEnding::cancelled;
  }
  if (fetched->sha256_hex != spec.sha256) {
    fs::remove(staging, ec);
    return Err(std::string(kChecksumMismatch));
  }
  const fs::path model = models_dir / spec.file;
  fs::rename(staging, model, ec);
  if (ec) return Err(vocira_core::os_error_text(ec.value()));
  // The model is in place either way; this keeps it there through a crash.
  (void)vocira_core::sync_folder(models_dir);
  const std::uint64_t total = fetched->content_length.value_or(spec.size);
  if (progress) progress(total, total);
  return DownloadEnding::completed;
}

}  // namespace vocira_summarize::models
