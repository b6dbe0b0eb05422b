// Mends a recording whose writer never finished it (the program was killed
// while recording): its header still says the data is empty, although the
// samples reached the disk. The data chunk of a recording is its last chunk,
// so its size is taken from the file length.
#pragma once

#include <filesystem>

#include "vocira/core/result.hpp"

namespace vocira_audio::wav {

// Sets the RIFF size and the data chunk's size from the file's length
// (whole sample frames, at most what the 32-bit sizes can hold). Answers
// whether the header changed; fails with the header reader's text or the
// file system's. A finished recording is left as it is.
vocira_core::Result<bool> repair_sizes(const std::filesystem::path& path);

}  // namespace vocira_audio::wav
