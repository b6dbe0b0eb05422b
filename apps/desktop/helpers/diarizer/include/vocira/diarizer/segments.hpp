// Turns the engine's segments into the result's segments: whole
// milliseconds of the full recording, one entry per speaker, sorted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vocira/diarizer/engine.hpp"

namespace vocira_diarizer {

struct Segment {
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  std::string speaker;  // "SPEAKER_%02d"
};

// `offset` is where the labelled samples begin in the recording and `limit`
// where they end, both in seconds. Segments that end up empty are dropped;
// the sort is stable by start, then end.
std::vector<Segment> build_segments(const std::vector<EngineSegment>& engine_segments,
                                    double offset, double limit);

std::string speaker_label(int id);

}  // namespace vocira_diarizer
