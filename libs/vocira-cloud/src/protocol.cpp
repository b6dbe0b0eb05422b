/*
 * Builds and reads what the live transcription socket carries, without touching the socket itself.
 * The stream session takes its address, start and end frames from here, passes each incoming text
 * frame to read_server_message and runs outgoing audio through a FrameCoalescer. Only the
 * coalescer keeps state between calls.
 */
#include "vocira/cloud/protocol.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

#include "vocira/core/json.hpp"
#include "vocira/core/unicode.hpp"

namespace vocira_cloud {

std::string new_session_id() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  // getrandom may be interrupted or return fewer bytes than asked for, so the loop goes on from
  // where it stopped.
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no kernel random source: nothing safe to fall back on
    }
    filled += static_cast<std::size_t>(got);
  }
  // The high half of byte 6 is the UUID version and the top two bits of byte 8 are the variant:
  // 0xA7 becomes 0x47, and 0xE5 in byte 8 becomes 0xA5.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  std::string out;
  out.reserve(36);
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Gives groups of 8, 4, 4, 4 and 12 digits: 32 digits and 4 hyphens, the 36 characters
    // reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0x0F]);
  }
  return out;
}

}  // namespace vocira_cloud

namespace vocira_cloud::protocol {

namespace json = vocira_core::json;
using vocira_core::Err;

std::string realtime_url(std::string_view api_base) {
  std::string url;
  if (api_base.starts_with("https://")) {
    url = "wss://" + std::string(api_base.substr(8));
  } else if (api_base.starts_with("http://")) {
    url = "ws://" + std::string(api_base.substr(7));
  } else {
    url = std::string(api_base);
  }
  return url + "/v1/realtime";
}

// " EN " gives "en", and " Auto " gives none because the comparison comes after trimming and
// lowering.
std::optional<std::string> start_language(std::string_view setting) {
  std::string code = vocira_core::unicode::to_lower(vocira_core::unicode::trim(setting));
  if (code.empty() || code == "auto") return std::nullopt;
  return code;
}

std::string start_frame(std::string_view session_id, const std::optional<std::string>& language) {
  json::Json frame = json::Json::object();
  frame["type"] = "start";
  frame["sessionId"] = std::string(session_id);
  frame["language"] = language ? json::Json(*language) : json::Json(nullptr);
  return json::dump_compact(frame);
}

std::string end_frame() { return R"({"type":"end"})"; }

// The type decides which other members are required; members not asked for are ignored.
Result<ServerMessage> read_server_message(std::string_view text) {
  auto parsed = json::parse_strict(text);
  if (!parsed) return Err(parsed.error());
  const json::Json& object = *parsed;
  if (!object.is_object()) return Err("expected an object, found " + json::describe(object));
  auto type = json::required_string(object, "type");
  if (!type) return Err(type.error());
  if (*type == "ready") return ServerMessage{Ready{}};
  if (*type == "delta") {
    auto text_member = json::required_string(object, "text");
    if (!text_member) return Err(text_member.error());
    return ServerMessage{Delta{std::move(*text_member)}};
  }
  if (*type == "done") {
    auto text_member = json::required_string(object, "text");
    if (!text_member) return Err(text_member.error());
    auto words = json::required_u32(object, "words");
    if (!words) return Err(words.error());
    return ServerMessage{Done{std::move(*text_member), *words}};
  }
  if (*type == "error") {
    auto code = json::required_string(object, "code");
    if (!code) return Err(code.error());
    auto message = json::required_string(object, "message");
    if (!message) return Err(message.error());
    return ServerMessage{Error{std::move(*code), std::move(*message)}};
  }
  return Err("unknown variant `" + *type + "`, expected one of `ready`, `delta`, `done`, `error`");
}

StreamError stream_error(std::string_view code, std::string message) {
  if (code == "unauthorized") return StreamError::not_signed_in();
  if (code == "too_long") return StreamError::too_long();
  return StreamError::service(std::move(message));
}

// With 200,000 bytes pending, a block of 100,000 would make 300,000, so the 200,000 leave as a
// frame and the 100,000 wait. A block of 600,000 on an empty buffer returns two frames of 262,144
// and keeps 75,712. A buffer that is exactly full stays pending until more audio or take_pending
// comes.
std::vector<std::vector<std::uint8_t>> FrameCoalescer::add(std::span<const std::uint8_t> block) {
  std::vector<std::vector<std::uint8_t>> full;
  while (!block.empty()) {
    const auto piece = block.first(std::min(block.size(), kMaxAudioFrameBytes));
    block = block.subspan(piece.size());
    // A piece never exceeds the limit by itself, so this cannot push out an empty frame.
    if (pending_.size() + piece.size() > kMaxAudioFrameBytes) full.push_back(take_pending());
    pending_.insert(pending_.end(), piece.begin(), piece.end());
  }
  return full;
}

// Swaps in a fresh buffer of full capacity, so later blocks are added without reallocating.
std::vector<std::uint8_t> FrameCoalescer::take_pending() {
  std::vector<std::uint8_t> out;
  out.reserve(kMaxAudioFrameBytes);
  out.swap(pending_);
  return out;
}

}  // namespace vocira_cloud::protocol
