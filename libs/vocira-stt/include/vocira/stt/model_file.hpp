// A speech model the user already has on this computer: checked against
// the catalogue row it is offered for and copied into the models folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "vocira/core/result.hpp"
#include "vocira/stt/models.hpp"

namespace vocira_stt::models {

// Why `file` cannot be the model `spec`, in words for the user: not a
// regular file, not a speech model (no ggml header), or not the
// catalogue's size. Reads only the header.
vocira_core::Status check_model_file(const std::filesystem::path& file, const SpeechModelSpec& spec);

enum class ImportEnding { completed, cancelled };

// Checks `file`, copies it to "<file name>.import" in the models folder and
// renames that onto the model, so a model is never seen half-copied. Calls
// `progress(copied, total)` about every 8 MiB and at the end. A cancel or a
// failure removes the staging copy; the installed model stays as it was.
vocira_core::Result<ImportEnding> import_model_file(const std::filesystem::path& models_dir,
                                                    const SpeechModelSpec& spec, const std::filesystem::path& file,
                                                    const std::atomic<bool>& cancel,
                                                    const std::function<void(std::uint64_t, std::uint64_t)>& progress);

}  // namespace vocira_stt::models
