// Transcription of a meeting recording of any length: the WAV file is read in
// fixed windows, silent windows are skipped, the others are transcribed with
// timing and their segments moved onto the recording's time line.
//
// (The design calls this module "long"; that word is reserved in C++.)
#pragma once

#include <chrono>
#include <filesystem>
#include <span>
#include <vector>

#include "vocira/core/engine.hpp"
#include "vocira/core/meeting.hpp"
#include "vocira/core/result.hpp"

namespace vocira_stt::long_audio {

// A window quieter than this RMS level (about -49 dBFS) is not transcribed.
inline constexpr float kSilenceRms = 0.0035f;

// Root mean square of the samples, the squares summed in order in float.
float loudness(std::span<const float> samples);

// Segments of the whole recording in window order, times in ms from the
// start of the file. Progress is reported as 0, while each window is
// transcribed (as far as the transcriber tells), after it, and 100 at the
// end; `cancel` is asked before each window and handed to the transcriber,
// which may stop within a window (cancelled). Windows are transcribed as
// background work. Any failure discards what was gathered.
vocira_core::Result<std::vector<vocira_core::meeting::TimedSegment>, vocira_core::Error> transcribe_file_windowed(
    vocira_core::engine::Transcriber& transcriber, const std::filesystem::path& wav,
    const vocira_core::engine::TranscribeOptions& options, std::chrono::nanoseconds window,
    const vocira_core::ProgressFn& progress, const vocira_core::CancelFn& cancel);

}  // namespace vocira_stt::long_audio
