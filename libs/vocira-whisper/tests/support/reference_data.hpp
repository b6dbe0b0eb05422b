// Access to the shared reference data of the Whisper runtime
// ($VOCIRA_SHARED/testdata/whisper): its JSON files and the vocabulary block.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vocira_whisper::testing {

// $VOCIRA_SHARED/testdata/whisper, or nothing when the variable is unset or
// the folder is missing (tests then skip).
std::optional<std::filesystem::path> reference_dir();

nlohmann::json read_json(const std::filesystem::path& path);

// The strings of a vocabulary block as a model file stores it: int32 count,
// then per token a uint32 length and the bytes.
std::vector<std::string> read_vocab_block(const std::filesystem::path& path);

}  // namespace vocira_whisper::testing
