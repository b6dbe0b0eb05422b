#include "vocira/stt/models.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>

#include "vocira/core/atomic_file.hpp"
#include "vocira/core/download.hpp"

namespace vocira_stt::models {
namespace {

namespace fs = std::filesystem;
using vocira_core::Err;

const std::array<SpeechModelSpec, 3> kCatalogue = {{
    {"fast", "Fast", "Instant results, good for short notes and commands. Multilingual.",
     "ggml-base.bin", 147'951'465, false},
    {"small", "Balanced",
     "The sweet spot: accurate Dutch and English, still under a second on Apple silicon.",
     "ggml-small.bin", 487'601'967, true},
    {"best", "Best", "Large v3 Turbo, quantised. Highest accuracy, needs a recent machine.",
     "ggml-large-v3-turbo-q5_0.bin", 574'041'195, false},
}};

constexpr std::uint64_t kProgressStep = 524'288;
constexpr std::uint64_t kPresentAbove = 1'000'000;

}  // namespace

std::span<const SpeechModelSpec> catalogue() { return kCatalogue; }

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

bool is_downloaded(const fs::path& models_dir, const SpeechModelSpec& spec) {
  std::error_code ec;
  const auto size = fs::file_size(model_path(models_dir, spec), ec);
  return !ec && size > kPresentAbove;
}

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

vocira_core::Result<DownloadEnding> download(
    const fs::path& models_dir, const SpeechModelSpec& spec, const std::atomic<bool>& cancel,
    const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
  std::error_code ec;
  fs::create_directories(models_dir, ec);
  if (ec) return Err(vocira_core::os_error_text(ec.value()));

  const fs::path staging = staging_path(models_dir, spec);
  if (cancel.load()) {  // cancelled before the transfer began
    fs::remove(staging, ec);
    return DownloadEnding::cancelled;
  }
  std::uint64_t kept = 0;
  if (const auto size = fs::file_size(staging, ec); !ec) kept = std::min<std::uint64_t>(size, spec.size_bytes);
  if (auto room = vocira_core::download::check_free_space(models_dir, spec.size_bytes - kept); !room) {
    return Err(room.error());
  }
  std::uint64_t last_event = 0;

  vocira_core::download::Request request;
  request.url = download_url(spec);
  request.destination = staging;
  request.cancel = &cancel;
  request.sha256 = false;
  request.resume = true;
  request.max_bytes = spec.size_bytes;
  request.on_chunk = [&](std::uint64_t bytes, std::optional<std::uint64_t> length) {
    const std::uint64_t total = length.value_or(spec.size_bytes);
    if (bytes - last_event > kProgressStep || bytes == total) {
      if (progress) progress(bytes, total);
      last_event = bytes;
    }
  };

  // An interrupted transfer leaves its staging file for the next one to go on from.
  auto fetched = vocira_core::download::fetch(request);
  if (!fetched) return Err(fetched.error());
  if (fetched->ending == vocira_core::download::Ending::cancelled || cancel.load()) {
    fs::remove(staging, ec);
    return DownloadEnding::cancelled;
  }
  // Only a file of the catalogue's size is the model, whatever the host said.
  if (fetched->bytes != spec.size_bytes) {
    fs::remove(staging, ec);
    return Err("received " + std::to_string(fetched->bytes) + " bytes, expected " + std::to_string(spec.size_bytes));
  }
  fs::rename(staging, model_path(models_dir, spec), ec);
  if (ec) return Err("cannot install " + spec.file_name + ": " + vocira_core::os_error_text(ec.value()));
  // The model is in place either way; this keeps it there through a crash.
  (void)vocira_core::sync_folder(models_dir);
  if (progress) progress(spec.size_bytes, spec.size_bytes);
  return DownloadEnding::completed;
}

}  // namespace vocira_stt::models
