/*
 * Holds the fixed table of speech models and derives from a row everything needed to handle that
 * model: its paths, its address and the size and digest its file must have. The download function
 * only gathers these into one request and leaves the transfer to the core download module.
 * Presence and removal work directly on the file system, and no state is kept between calls.
 */
#include "vocira/stt/models.hpp"

#include <array>
#include <system_error>

#include "vocira/core/download.hpp"

namespace vocira_stt::models {
namespace {

namespace fs = std::filesystem;
using vocira_core::Err;

// File name, size and digest describe one and the same file and have to change together, since a
// download is held to all three.
const std::array<SpeechModelSpec, 3> kCatalogue = {{
    {"fast", "Fast", "Instant results, good for short notes and commands. Multilingual.", "ggml-base.bin", 147'951'465,
     false, "465707469ff3a37a2b9b8d8f89f2f99de7299dac"},
    {"small", "Balanced", "The sweet spot: accurate Dutch and English, still quick on a recent computer.",
     "ggml-small.bin", 487'601'967, true, "55356645c2b361a969dfd0ef2c5a50d530afd8d5"},
    {"best", "Best", "Large v3 Turbo, quantised. Highest accuracy, needs a recent machine.",
     "ggml-large-v3-turbo-q5_0.bin", 574'041'195, false, "e050f7970618a659205450ad97eb95a18d69c9ee"},
}};

constexpr std::uint64_t kProgressStep = 524'288;

// Far below the smallest row, at 147,951,465 bytes, so the test tells a model from a stub but
// doesn't compare it with the catalogue size.
constexpr std::uint64_t kPresentAbove = 1'000'000;

}  // namespace

std::span<const SpeechModelSpec> catalogue() { return kCatalogue; }

// The pointer leads into the constant table, so it stays valid while the program runs and must not
// be freed.
const SpeechModelSpec* find(const std::string& id) {
  for (const auto& spec : kCatalogue) {
    if (spec.id == id) return &spec;
  }
  return nullptr;
}

fs::path model_path(const fs::path& models_dir, const SpeechModelSpec& spec) {
  return models_dir / spec.file_name;
}

fs::path staging_path(const fs::path& models_dir, const SpeechModelSpec& spec) {
  return models_dir / (spec.file_name + ".part");
}

vocira_core::download::Expected expected_file(const SpeechModelSpec& spec) {
  using vocira_core::download::DigestKind;
  return {vocira_core::download::Format::ggml, spec.size_bytes,
          vocira_core::download::Digest{DigestKind::sha1, spec.sha1}};
}

// A missing or unreadable file sets the error code instead of throwing and counts as not
// downloaded.
bool is_downloaded(const fs::path& models_dir, const SpeechModelSpec& spec) {
  std::error_code ec;
  const auto size = fs::file_size(model_path(models_dir, spec), ec);
  return !ec && size > kPresentAbove;
}

// Looks at the path itself without following links, so a link whose target is gone is still found
// and removed, and a link's target is left in place. A file that vanishes between the look and the
// removal counts as success.
vocira_core::Status remove(const fs::path& models_dir, const SpeechModelSpec& spec) {
  const fs::path path = model_path(models_dir, spec);
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (ec || !fs::exists(status)) return {};
  if (!fs::remove(path, ec) && ec) return Err(ec.message());
  return {};
}

std::string download_url(const SpeechModelSpec& spec) {
  return vocira_core::download::join_url(
      vocira_core::download::model_host("https://huggingface.co"),
      "/ggerganov/whisper.cpp/resolve/main/" + spec.file_name);
}

// Staging and final path share the models folder, which keeps the closing rename within one
// directory. A failed rename is worded with the prefix set here, for example "cannot install
// ggml-small.bin: " followed by the cause.
vocira_core::Result<DownloadEnding> download(
    const fs::path& models_dir, const SpeechModelSpec& spec, const std::atomic<bool>& cancel,
    const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
  vocira_core::download::ModelFile model;
  model.url = download_url(spec);
  model.staging = staging_path(models_dir, spec);
  model.destination = model_path(models_dir, spec);
  model.size = spec.size_bytes;
  model.digest = expected_file(spec).digest;
  model.rename_error_prefix = "cannot install " + spec.file_name + ": ";
  model.progress_step = kProgressStep;
  auto ending = vocira_core::download::download_model(model, cancel, progress);
  if (!ending) return Err(ending.error());
  // Translates the core module's ending into this module's own type; errors have already been
  // returned above.
  return *ending == vocira_core::download::Ending::completed ? DownloadEnding::completed : DownloadEnding::cancelled;
}

}  // namespace vocira_stt::models
