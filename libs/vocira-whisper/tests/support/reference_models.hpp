// Reference models and arrays for the runtime tests: the folder named by
// VOCIRA_SHARED, the random-weight models rebuilt from their generator
// arguments (checked against the manifest's sha256), and readers for the
// stored arrays and WAV files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "run_program.hpp"

namespace vocira_whisper::testing {

// The shared data folder, or nothing when VOCIRA_SHARED is unset or missing.
std::optional<std::string> shared_dir();

// testdata/whisper/manifest.json.
const nlohmann::json& manifest();

// Path of the generated model `name` ("random-f16", "random-q8_0",
// "random-q5_0-v3"), generated once per test program into a temporary
// folder and checked against the manifest. Empty with `error` set on failure.
std::string reference_model(const std::string& name, std::string& error);

// Generates a model with the given generator arguments (besides -o) into the
// temporary folder under `file_name`. Empty with `error` set on failure.
std::string generate_model(const std::string& file_name, const std::vector<std::string>& args,
                           std::string& error);

using vocira_test::run_program;

std::vector<float> read_f32_file(const std::string& path);

// 16-bit PCM mono WAV to floats (sample / 32768); empty when it has no samples.
std::vector<float> read_wav(const std::string& path);

using vocira_test::sha256_of;

}  // namespace vocira_whisper::testing
