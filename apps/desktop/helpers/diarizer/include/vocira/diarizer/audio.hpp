// Loads a recording as 16 kHz mono 32-bit float samples (libsndfile reads
// it, libsamplerate converts other rates).
#pragma once

#include <filesystem>
#include <vector>

#include "vocira/core/result.hpp"
#include "vocira/diarizer/helper_error.hpp"

namespace vocira_diarizer {

// Largest length in frames the whole-recording reader accepts.
inline constexpr long long kMaxAudioFrames = 4294967294LL;

vocira_core::Result<std::vector<float>, HelperError> load_audio(const std::filesystem::path& path);

}  // namespace vocira_diarizer
