/*
 * Supplies the reference tests with model files, raw float arrays and audio samples. A model is
 * looked up first in this process's results, then in a cache folder on disk, and is generated by a
 * Python script only when neither has it. The manifest gives the script's arguments and the
 * expected sha256, which a file has to match before its path is returned.
 */
#include "support/reference_models.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "temp_dir.hpp"
#include "test_wav.hpp"

namespace vocira_whisper::testing {
namespace fs = std::filesystem;

std::optional<std::string> shared_dir() {
  const char* dir = std::getenv("VOCIRA_SHARED");
  // Looks for the manifest itself, so a folder without it counts as no shared data.
  if (!dir || !*dir || !fs::exists(fs::path(dir) / "testdata" / "whisper" / "manifest.json")) {
    return std::nullopt;
  }
  return std::string(dir);
}

// Parsed once, on the first call. It dereferences shared_dir() unchecked, so callers have to know
// that the shared data is there.
const nlohmann::json& manifest() {
  static const nlohmann::json m = [] {
    std::ifstream in(*shared_dir() + "/testdata/whisper/manifest.json");
    return nlohmann::json::parse(in);
  }();
  return m;
}

// Removed when the test program ends.
static const fs::path& temp_dir() {
  static const vocira_test::TempDir dir("vocira-whisper-test");
  return dir.path();
}

// Runs the script and returns the path of the new file in the temporary folder. On failure it
// returns an empty path, and error then includes the script's output.
std::string generate_model(const std::string& file_name, const std::vector<std::string>& args,
                           std::string& error) {
  const auto shared = shared_dir();
  if (!shared) {
    error = "VOCIRA_SHARED is not set";
    return "";
  }
  const std::string path = (temp_dir() / file_name).string();
  std::vector<std::string> argv = {"/usr/bin/python3", *shared + "/tools/make_random_whisper.py", "-o", path};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string output;
  if (run_program(argv, output) != 0) {
    error = "generator failed: " + output;
    return "";
  }
  return path;
}

// Reference models are kept between test programs (CTest runs every case
// as its own process) in a per-user cache folder outside the repository,
// and reused only while their sha256 still matches the manifest.
static fs::path model_cache_dir() {
  const fs::path dir = fs::temp_directory_path() / ("vocira-whisper-models-" + std::to_string(getuid()));
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

std::string reference_model(const std::string& name, std::string& error) {
  static std::mutex mutex;
  static std::map<std::string, std::pair<std::string, std::string>> made;  // name -> path, error
  std::lock_guard lock(mutex);
  // Failures are remembered too: a second request gets the same empty path and error without
  // running the generator again.
  if (auto it = made.find(name); it != made.end()) {
    error = it->second.second;
    return it->second.first;
  }
  const auto& entry = manifest()["models"][name];
  const std::string expected = entry["sha256"].get<std::string>();
  const fs::path cached = model_cache_dir() / (name + ".bin");
  std::string path;
  if (fs::exists(cached) && sha256_of(cached.string()) == expected) {
    path = cached.string();
  } else {
    std::vector<std::string> args;
    std::istringstream words(entry["args"].get<std::string>());
    // Arguments are split at white space only, so one that contains a space or quotes cannot be
    // expressed in the manifest.
    for (std::string w; words >> w;) args.push_back(w);
    path = generate_model(name + ".bin", args, error);
    if (!path.empty() && sha256_of(path) != expected) {
      error = "generated " + name + " does not have the manifest's sha256";
      path.clear();
    }
    if (!path.empty()) {
      // Copy next to the cache entry, then rename: concurrent tests never
      // see a half-written file.
      const fs::path partial = cached.string() + "." + std::to_string(getpid());
      // Errors in filling the cache are ignored, because path still names the generated file; the
      // next process then has to generate it again.
      std::error_code ec;
      if (fs::copy_file(path, partial, fs::copy_options::overwrite_existing, ec)) {
        fs::rename(partial, cached, ec);
      }
    }
  }
  made[name] = {path, error};
  return path;
}

std::vector<float> read_f32_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Whole floats only: 10 bytes give 2 values and the last 2 bytes are dropped. A file that cannot
  // be opened gives an empty vector, which callers notice by comparing sizes.
  std::vector<float> values(bytes.size() / 4);
  std::memcpy(values.data(), bytes.data(), values.size() * 4);
  return values;
}

std::vector<float> read_wav(const std::string& path) {
  const auto pcm = vocira_test::read_wav(path);
  std::vector<float> samples(pcm.size());
  // Scales 16-bit samples to the range from -1 up to just below 1: -32768 becomes -1.0 and 16384
  // becomes 0.5.
  for (std::size_t i = 0; i < pcm.size(); ++i) samples[i] = float(pcm[i]) / 32768.0f;
  return samples;
}

}  // namespace vocira_whisper::testing
