/*
 * Turns each message into one line of JSON and sends it with plain write calls on the descriptor.
 * The public methods build their text before taking the lock, and write_line holds it across the
 * text and its line feed. The first failed write is remembered and returned for every later line.
 */
#include "vocira/diarizer/frame_writer.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <nlohmann/json.hpp>

namespace vocira_diarizer {

using nlohmann::ordered_json;

FrameWriter::WriteStatus FrameWriter::progress(int percent) {
  ordered_json frame = {{"type", "progress"}, {"percent", std::clamp(percent, 0, 100)}};
  return write_line(frame.dump());
}

FrameWriter::WriteStatus FrameWriter::result(const std::vector<Segment>& segments) {
  ordered_json list = ordered_json::array();
  for (const auto& s : segments) {
    list.push_back({{"startMs", s.start_ms}, {"endMs", s.end_ms}, {"speaker", s.speaker}});
  }
  ordered_json frame = {{"type", "result"}, {"segments", std::move(list)}};
  return write_line(frame.dump());
}

FrameWriter::WriteStatus FrameWriter::error(const std::string& message) {
  ordered_json frame = {{"type", "error"}, {"message", message}};
  // Messages are ours, but a reason could carry bytes that are not UTF-8.
  return write_line(frame.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

FrameWriter::WriteStatus FrameWriter::first_failure() const {
  std::lock_guard guard(lock_);
  return failure_;
}

FrameWriter::WriteStatus FrameWriter::write_line(const std::string& json_text) {
  std::lock_guard guard(lock_);
  // A failed write may have left half a line behind, so nothing more is sent after it.
  if (failure_ != WriteStatus::Ok) return failure_;
  WriteStatus status = write_all(json_text.data(), json_text.size());
  if (status == WriteStatus::Ok) status = write_all("\n", 1);
  failure_ = status;
  return status;
}

FrameWriter::WriteStatus FrameWriter::write_all(const char* data, std::size_t size) {
  // The system may accept only part of the data: if 60 of 100 bytes go out, the next pass offers
  // the remaining 40. An interrupted call is simply repeated.
  while (size > 0) {
    ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EPIPE ? WriteStatus::BrokenPipe : WriteStatus::Failed;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return WriteStatus::Ok;
}

}  // namespace vocira_diarizer
