// The helper's side of the conversation: the request line the client
// writes, and the frames it reads back, one per output line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vocira/core/engine.hpp"
#include "vocira/core/meeting.hpp"
#include "vocira/core/result.hpp"

namespace vocira_diarize {

using vocira_core::meeting::SpeakerTurn;

// The most turns a result may hold (one a second for more than a day) and
// the longest speaker label; a result past either reads as an error frame.
inline constexpr std::size_t kMaxTurns = 100'000;
inline constexpr std::size_t kMaxSpeakerLabelBytes = 256;

struct ProgressFrame {
  std::uint8_t percent = 0;  // as sent, 0 to 255
};
struct ResultFrame {
  std::vector<SpeakerTurn> turns;
};
struct ErrorFrame {
  std::string message;
};
using Frame = std::variant<ProgressFrame, ResultFrame, ErrorFrame>;

// Reads one output line: white space around it is ignored; it must be one
// JSON object tagged by "type", or else an object with a "segments" list,
// which counts as a result. Nothing when the line is neither. A result over
// kMaxTurns or with a label over kMaxSpeakerLabelBytes becomes the error
// frame "the diarizer returned more than 100000 speaker turns" or "the
// diarizer returned a speaker label longer than 256 bytes".
std::optional<Frame> read_frame(std::string_view line);

// The request line, without its line feed: compact JSON with exactly the
// keys "audioPath", "sampleRate", "minSpeakers", "maxSpeakers", "modelDir".
// Fails with "path contains invalid UTF-8 characters".
vocira_core::Result<std::string> build_request(const std::filesystem::path& audio,
                                               const std::filesystem::path& model_dir,
                                               const vocira_core::meeting::DiarizeOptions& options);

}  // namespace vocira_diarize
