/*
 * Derives the engine id and file path from the same model constants, and judges presence by exact
 * size and GGUF header without hashing the contents. The id joins the file stem to the revision's
 * first 12 characters.
 */
#include "vocira/summarize/models.hpp"

#include "vocira/core/download.hpp"

namespace vocira_summarize::models {

std::string engine_id() {
  std::string_view stem = kModelFile;
  stem.remove_suffix(std::string_view(".gguf").size());
  return std::string(stem) + "@" + std::string(kModelRevision.substr(0, 12));
}

std::filesystem::path model_path(const std::filesystem::path& models_dir) {
  return models_dir / kModelFile;
}

bool is_downloaded(const std::filesystem::path& models_dir) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(model_path(models_dir), ec);
  return !ec && size == kModelSize &&
         vocira_core::download::has_header(model_path(models_dir), vocira_core::download::Format::gguf);
}

}  // namespace vocira_summarize::models
