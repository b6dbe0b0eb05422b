// The speaker-labelling engine behind the helper: it takes 16 kHz mono
// samples and returns who spoke when, in seconds from the first sample.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vocira/core/result.hpp"

namespace vocira_diarizer {

inline constexpr int kSampleRate = 16000;

// The request's tuning keys; absent means the engine's own default.
struct EngineOptions {
  std::optional<int> speakers;  // exact count; the engine decides when absent
  // Weight of the clustering criterion's model-size penalty: higher finds
  // fewer speakers.
  std::optional<float> cluster_threshold;
  // Smallest cluster, in clustering windows (about 1.75 s of speech each).
  std::optional<int> min_cluster_size;
  // Smallest share of the speech a speaker must hold, 0 to 1.
  std::optional<float> min_active_ratio;
  // Off: a stretch may carry a second speaker where voices overlap.
  bool exclusive_reconciliation = true;
};

// One stretch of speech; several ids where speakers overlap.
struct EngineSegment {
  double start = 0;
  double end = 0;
  std::vector<int> speakers;
};

class Engine {
 public:
  virtual ~Engine() = default;
  virtual vocira_core::Status load_models() = 0;
  // `progress` receives the completed fraction, 0 to 1, from any thread.
  virtual vocira_core::Result<std::vector<EngineSegment>> diarize(
      std::span<const float> samples, const EngineOptions& options,
      const std::function<void(double)>& progress) = 0;
};

// Makes an engine that loads only from the given model folder.
using EngineFactory =
    std::function<vocira_core::Result<std::unique_ptr<Engine>>(const std::filesystem::path& model_dir)>;

}  // namespace vocira_diarizer
