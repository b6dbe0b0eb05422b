// Our own speaker-labelling engine: speech detection, cepstral statistics
// over short windows, agglomerative clustering by the Bayesian information
// criterion within chunks of speech and then across them (automatic count,
// or a fixed count), then a frame-level
// re-segmentation with one Gaussian mixture per speaker for clean turn
// boundaries. It needs no model files.
#pragma once

#include <filesystem>
#include <memory>

#include "vocira/diarizer/engine.hpp"

namespace vocira_diarizer::engine {

std::unique_ptr<Engine> make_speaker_engine(const std::filesystem::path& model_dir);

}  // namespace vocira_diarizer::engine
