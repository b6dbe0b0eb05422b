// Finds speech from the speech-band level: a threshold set between the
// recording's noise floor and its loud speech, then smoothing so short
// pauses inside a turn stay speech and clicks do not count.
#pragma once

#include <vector>

namespace vocira_diarizer::engine {

struct Region {
  int begin = 0;  // first frame
  int end = 0;    // one past the last frame
};

std::vector<Region> detect_speech(const std::vector<float>& level_db);

}  // namespace vocira_diarizer::engine
