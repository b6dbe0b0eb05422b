// What travels on the live transcription WebSocket: the address, the
// client's frames, the service's frames and its error codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vocira/core/result.hpp"
#include "vocira/core/stream.hpp"

namespace vocira_cloud {

// A random version-4 UUID, lower-case and hyphenated, from getrandom.
std::string new_session_id();

}  // namespace vocira_cloud

namespace vocira_cloud::protocol {

using vocira_core::Result;
using vocira_core::stream::StreamError;

// Largest binary frame: 131,072 samples, 8.192 s of 16 kHz PCM16.
inline constexpr std::size_t kMaxAudioFrameBytes = 262'144;

// "https://" -> "wss://", "http://" -> "ws://", anything else unchanged,
// then "/v1/realtime". The base has no trailing "/" already.
std::string realtime_url(std::string_view api_base);

// The language of the start frame: the setting trimmed and lower-cased;
// none when it is empty or "auto".
std::optional<std::string> start_language(std::string_view setting);

// {"type":"start","sessionId":...,"language":...|null}
std::string start_frame(std::string_view session_id, const std::optional<std::string>& language);
// {"type":"end"}
std::string end_frame();

struct Ready {
  bool operator==(const Ready&) const = default;
};
struct Delta {
  std::string text;
  bool operator==(const Delta&) const = default;
};
struct Done {
  std::string text;
  std::uint32_t words = 0;
  bool operator==(const Done&) const = default;
};
struct Error {
  std::string code;
  std::string message;
  bool operator==(const Error&) const = default;
};
using ServerMessage = std::variant<Ready, Delta, Done, Error>;

// Reads one text frame of the service; the error says why it is unreadable.
Result<ServerMessage> read_server_message(std::string_view text);

// "unauthorized" -> NotSignedIn, "too_long" -> TooLong, else Service(message).
StreamError stream_error(std::string_view code, std::string message);

// Gathers audio into binary frames of at most kMaxAudioFrameBytes: a block is
// cut into pieces of at most that size, and the pending bytes go out as a
// frame when the next piece would overflow them.
class FrameCoalescer {
 public:
  FrameCoalescer() { pending_.reserve(kMaxAudioFrameBytes); }

  // Adds a block; returns the frames that became full, in order.
  std::vector<std::vector<std::uint8_t>> add(std::span<const std::uint8_t> block);
  // The pending bytes, leaving the buffer empty.
  std::vector<std::uint8_t> take_pending();
  std::size_t pending_size() const { return pending_.size(); }

 private:
  std::vector<std::uint8_t> pending_;
};

}  // namespace vocira_cloud::protocol
