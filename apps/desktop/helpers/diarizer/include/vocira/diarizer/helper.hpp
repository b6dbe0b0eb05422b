// One helper run: read the request from `input_fd` to its end, check it,
// load and clip the recording, label it with an engine from `make_engine`,
// and write progress, then the result or an error, to `output_fd`.
#pragma once

#include "vocira/diarizer/engine.hpp"

namespace vocira_diarizer {

// Exit statuses of a run.
inline constexpr int kExitResult = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitBrokenPipe = 2;

// Returns the exit status. Writing to a closed reader gives kExitBrokenPipe
// (with SIGPIPE ignored; the program's own handler exits the same way).
int run_helper(int input_fd, int output_fd, const EngineFactory& make_engine);

}  // namespace vocira_diarizer
