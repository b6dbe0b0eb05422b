/*
 * Turns the engine's pieces, timed in seconds from the start of the clip, into sorted millisecond
 * segments with one entry per speaker. Times are shifted by offset and cut to the range from 0 to
 * limit, and pieces with nothing left are dropped.
 */
#include "vocira/diarizer/segments.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vocira_diarizer {

std::string speaker_label(int id) {
  char text[32];
  // The width is a minimum: 0 gives SPEAKER_00 and 123 gives SPEAKER_123.
  std::snprintf(text, sizeof text, "SPEAKER_%02d", id);
  return text;
}

std::vector<Segment> build_segments(const std::vector<EngineSegment>& engine_segments,
                                    double offset, double limit) {
  std::vector<Segment> segments;
  for (const auto& piece : engine_segments) {
    double start = offset + piece.start;
    double end = offset + piece.end;
    // NaN would pass through the clamp below and make the integer conversion undefined.
    if (std::isnan(start) || std::isnan(end)) continue;
    // A start past the limit yields nothing anyway; clamping it keeps the
    // conversion to an integer defined.
    start = std::clamp(start, 0.0, std::max(limit, 0.0));
    end = end >= 0 ? std::min(end, limit) : std::min(limit, 0.0);
    // The casts cut off fractions: 2.5 and 2.5004 both become 2500, so that piece is dropped
    // below.
    auto start_ms = static_cast<std::uint64_t>(start * 1000);
    auto end_ms = static_cast<std::uint64_t>(std::max(end, 0.0) * 1000);
    if (start_ms >= end_ms) continue;
    for (int id : piece.speakers) segments.push_back({start_ms, end_ms, speaker_label(id)});
  }
  // A stable sort keeps the engine's speaker order where start and end are both equal.
  std::stable_sort(segments.begin(), segments.end(), [](const Segment& a, const Segment& b) {
    return a.start_ms != b.start_ms ? a.start_ms < b.start_ms : a.end_ms < b.end_ms;
  });
  return segments;
}

}  // namespace vocira_diarizer
