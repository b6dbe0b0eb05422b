/*
 * Locates the shared reference data, reads it, and supplies the generated models the tests load.
 * gemma_data_dir() decides whether the data is there, and the JSON and model helpers build on its
 * result. reference_model() looks in a table within the process, then in a cache directory on
 * disk, and runs the generator last.
 */
#include "support/reference.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "run_program.hpp"

namespace vocira_gemma::testing {
namespace fs = std::filesystem;

std::optional<std::string> gemma_data_dir() {
  const char* shared = std::getenv("VOCIRA_SHARED");
  // An empty variable counts as unset.
  if (!shared || !*shared) return std::nullopt;
  const fs::path dir = fs::path(shared) / "testdata" / "gemma4";
  if (!fs::is_directory(dir)) return std::nullopt;
  return dir.string();
}

std::vector<char> read_bytes(const std::string& path) {
  // A file that cannot be opened gives an empty vector, not an error.
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

nlohmann::json read_json(const std::string& file_name) {
  // Call this only after gemma_data_dir() has returned a value; the result is used unchecked.
  const auto bytes = read_bytes(*gemma_data_dir() + "/" + file_name);
  return nlohmann::json::parse(bytes.begin(), bytes.end());
}

using vocira_test::run_program;
using vocira_test::sha256_of;

std::string reference_model(const std::string& types, std::string& error) {
  // Failures are remembered with their message too, so the generator runs at most once per type in
  // a process.
  static std::map<std::string, std::pair<std::string, std::string>> made;
  if (auto it = made.find(types); it != made.end()) {
    error = it->second.second;
    return it->second.first;
  }
  const auto models = read_json("models.json");
  const std::string expected = models.at(types).at("sha256");
  // A cache shared by the test processes: each case runs in its own process.
  const fs::path cache = fs::temp_directory_path() / ("vocira-gemma-models-" + std::to_string(getuid()));
  std::error_code ec;
  fs::create_directories(cache, ec);
  const fs::path path = cache / (expected + ".gguf");
  std::string result;
  if (fs::exists(path) && sha256_of(path.string()) == expected) {
    result = path.string();
  } else {
    // The process id keeps parallel generators out of each other's files, and the rename shows
    // others a finished file or none.
    const fs::path partial = path.string() + "." + std::to_string(getpid());
    const std::string tool = fs::path(*gemma_data_dir()).parent_path().parent_path() / "tools" / "make_random_gguf.py";
    std::string output;
    if (run_program({"/usr/bin/python3", tool, partial.string(), "--types", types}, output, true) != 0) {
      error = "generator failed: " + output;
    } else if (sha256_of(partial.string()) != expected) {
      error = "generated " + types + " model does not have the recorded sha256";
    } else {
      fs::rename(partial, path, ec);
      result = path.string();
    }
    // Clears a rejected file; after a successful rename there is nothing left to remove.
    fs::remove(partial, ec);
  }
  made[types] = {result, error};
  return result;
}

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Unsigned, so that bytes from 0x80 up give a valid digit index.
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

}  // namespace vocira_gemma::testing
