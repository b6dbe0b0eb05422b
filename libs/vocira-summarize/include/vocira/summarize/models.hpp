// The summary model's file and the engine identifier stored with its notes.
// (Its download and catalogue entry live with model management.)
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vocira_summarize::models {

inline constexpr std::string_view kModelFile = "gemma-4-E2B-it-Q4_K_M.gguf";
inline constexpr std::string_view kModelRevision = "0314792d7f1f7e229411f620751375812bb9faf2";
inline constexpr std::uint64_t kModelSize = 3'106'738'272;

// The model's file name without ".gguf", "@", the first 12 characters of
// the revision: "gemma-4-E2B-it-Q4_K_M@0314792d7f1f".
std::string engine_id();

// The model file in the models folder.
std::filesystem::path model_path(const std::filesystem::path& models_dir);

// Whether the model file is there with exactly the expected length and
// starts with a GGUF header (a damaged file of that length does not count).
bool is_downloaded(const std::filesystem::path& models_dir);

}  // namespace vocira_summarize::models
