// What the desktop benchmarks feed the speech engine: random-weight models of
// the real "fast" and "small" shapes, made by the shared generator, and speech
// read from the shared test recordings.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.hpp"
#include "vocira/audio/wav_windows.hpp"
#include "vocira/stt/whisper_engine.hpp"

namespace vocira_bench {

// The generator arguments of a model of `shape`: "fast", else "small".
inline std::vector<std::string> shape_args(const std::string& shape) {
  const std::string state = shape == "fast" ? "512" : "768";
  const std::string heads = shape == "fast" ? "8" : "12";
  const std::string layers = shape == "fast" ? "6" : "12";
  return {"--seed",          "1",
          "--ftype",         "f16",
          "--n-vocab",       "51865",
          "--n-mels",        "80",
          "--n-audio-ctx",   "1500",
          "--n-audio-state", state,
          "--n-audio-head",  heads,
          "--n-audio-layer", layers,
          "--n-text-ctx",    "448",
          "--n-text-state",  state,
          "--n-text-head",   heads,
          "--n-text-layer",  layers,
          "--emb-scale",     shape == "fast" ? "0.25" : "0.2",
          "--pe-scale",      "2.0",
          "--ts-scale",      "1.0",
          "--eot-scale",     "2",
          "--out-gain",      "1.0"};
}

// Writes a random-weight model of `shape` to `path` with the generator under
// `shared`; answers whether it succeeded.
inline bool make_random_model(const std::string& shared, const std::string& shape, const std::filesystem::path& path) {
  std::vector<std::string> args = {"/usr/bin/python3", shared + "/tools/make_random_whisper.py", "-o", path.string()};
  const auto extra = shape_args(shape);
  args.insert(args.end(), extra.begin(), extra.end());
  std::string printed;
  const bool made = vocira_test::run_program(args, printed, true) == 0;
  std::fputs(printed.c_str(), stdout);
  return made;
}

// Runs `bench` with an engine of each shape on each thread count. The
// models are made in `scratch` and removed after their runs; a model that
// cannot be made or loaded is reported and skipped.
inline void for_each_engine(
    const std::string& shared, const std::filesystem::path& scratch, const std::vector<std::string>& shapes,
    const std::vector<std::string>& threads,
    const std::function<void(const std::string& shape, const std::string& threads,
                             const std::shared_ptr<vocira_stt::whisper::WhisperEngine>& engine)>& bench) {
  for (const auto& shape : shapes) {
    const std::filesystem::path model = scratch / ("bench-" + shape + ".bin");
    if (!make_random_model(shared, shape, model)) {
      std::printf("%s: generator failed\n", shape.c_str());
      continue;
    }
    for (const auto& t : threads) {
      auto engine = vocira_stt::whisper::WhisperEngine::load(shape, model.string(), std::stoi(t));
      if (!engine) {
        std::printf("%s: %s\n", shape.c_str(), engine.error().c_str());
        continue;
      }
      bench(shape, t, *engine);
    }
    std::filesystem::remove(model);
  }
}

// "2,4,8" as {"2", "4", "8"}: the lists of the command lines.
inline std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) out.push_back(item);
  return out;
}

// The samples of a 16 kHz mono recording, read by the product's reader;
// empty when the file cannot be read.
inline std::vector<float> read_speech(const std::filesystem::path& path) {
  auto windows = vocira_audio::wav::WavWindows::open(path, std::chrono::minutes(10));
  if (!windows) return {};
  std::vector<float> samples;
  while (true) {
    auto window = windows->next();
    if (!window) return {};
    if (!*window) return samples;
    samples.insert(samples.end(), (*window)->samples.begin(), (*window)->samples.end());
  }
}

}  // namespace vocira_bench
