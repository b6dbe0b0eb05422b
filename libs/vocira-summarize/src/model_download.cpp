/*
 * Describes the summary model and manages its files in the models folder: the finished file and a
 * ".part" staging file beside it. download() turns a ModelSpec into a request for the shared
 * downloader, while is_downloading() and remove() work from the paths alone.
 */
#include "vocira/summarize/model_download.hpp"

#include <system_error>

#include "vocira/core/download.hpp"

namespace vocira_summarize::models {
namespace {

namespace fs = std::filesystem;
using vocira_core::Err;

// 4 MiB (4 * 1,048,576).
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

vocira_core::download::Expected expected_file(const ModelSpec& spec) {
  return {vocira_core::download::Format::gguf, spec.size,
          vocira_core::download::Digest{vocira_core::download::DigestKind::sha256, spec.sha256}};
}

bool is_downloading(const fs::path& models_dir) {
  std::error_code ec;
  // symlink_status does not follow links, so even a dangling link counts as an entry. A missing
  // entry or a failed query gives false.
  const auto status = fs::symlink_status(staging_path(models_dir), ec);
  return !ec && fs::exists(status);
}

vocira_core::Status remove(const fs::path& models_dir) {
  // The finished file goes first, and a real error on it returns before the staging file is tried.
  // Missing files are accepted, so a repeated call succeeds.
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
  vocira_core::download::ModelFile model;
  model.url = vocira_core::download::join_url(vocira_core::download::model_host("https://huggingface.co"),
                                              spec.repo + "/resolve/" + spec.revision + "/" + spec.file);
  model.staging = staging_path(models_dir, spec);
  model.destination = models_dir / spec.file;
  model.size = spec.size;
  model.digest = expected_file(spec).digest;
  model.progress_step = kProgressStep;
  auto ending = vocira_core::download::download_model(model, cancel, progress);
  if (!ending) return Err(ending.error());
  // Cancellation is a successful result, not an error; an ending other than completed is reported
  // as cancelled.
  return *ending == vocira_core::download::Ending::completed ? DownloadEnding::completed : DownloadEnding::cancelled;
}

}  // namespace vocira_summarize::models
