/*
 * Finds the shared test data through an environment variable and reads JSON files and vocabulary
 * blocks from it, throwing when a file cannot be opened or a block ends early.
 */
#include "support/reference_data.hpp"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace vocira_whisper::testing {

std::optional<std::filesystem::path> reference_dir() {
  const char* shared = std::getenv("VOCIRA_SHARED");
  // An empty value counts as unset; otherwise the path would become relative to the working
  // folder.
  if (shared == nullptr || *shared == '\0') return std::nullopt;
  std::filesystem::path dir = std::filesystem::path(shared) / "testdata" / "whisper";
  if (!std::filesystem::is_directory(dir)) return std::nullopt;
  return dir;
}

nlohmann::json read_json(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  return nlohmann::json::parse(in);
}

std::vector<std::string> read_vocab_block(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  // Reads four bytes in the machine's own byte order and checks the stream each time, so a short
  // file never yields a made-up length.
  auto read_u32 = [&] {
    uint32_t v = 0;
    in.read(reinterpret_cast<char*>(&v), sizeof v);
    if (!in) throw std::runtime_error("truncated vocabulary block");
    return v;
  };
  const uint32_t count = read_u32();
  std::vector<std::string> tokens(count);
  for (auto& token : tokens) {
    token.resize(read_u32());
    in.read(token.data(), std::streamsize(token.size()));
    if (!in) throw std::runtime_error("truncated vocabulary block");
  }
  return tokens;
}

}  // namespace vocira_whisper::testing
