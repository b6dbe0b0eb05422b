// The shared Gemma 4 reference data, and the random-weight models it was
// made from, rebuilt with the shared generator into a temporary cache and
// checked against their recorded sha256.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vocira_gemma::testing {

// testdata/gemma4 in the shared folder, or nothing when VOCIRA_SHARED is unset.
std::optional<std::string> gemma_data_dir();

nlohmann::json read_json(const std::string& file_name);  // from gemma_data_dir()
std::vector<char> read_bytes(const std::string& path);

// The bytes as lowercase hexadecimal, as the reference files give pieces.
std::string hex(const std::string& bytes);

// Path of the generated model for `types` ("f32", "f16", "q8_0", "q4_k_m"),
// or empty with `error` set.
std::string reference_model(const std::string& types, std::string& error);

}  // namespace vocira_gemma::testing
