// Writes the helper's output lines: one compact JSON object and a line feed
// each, under one lock so lines from different threads never interleave.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "vocira/diarizer/segments.hpp"

namespace vocira_diarizer {

class FrameWriter {
 public:
  enum class WriteStatus { Ok, BrokenPipe, Failed };

  explicit FrameWriter(int fd) : fd_(fd) {}

  WriteStatus progress(int percent);  // clamped to 0..100
  WriteStatus result(const std::vector<Segment>& segments);
  WriteStatus error(const std::string& message);

  // The first failed write, kept so a progress report from an engine thread
  // can end the run later.
  WriteStatus first_failure() const;

 private:
  WriteStatus write_line(const std::string& json_text);
  WriteStatus write_all(const char* data, std::size_t size);

  int fd_;
  mutable std::mutex lock_;
  WriteStatus failure_ = WriteStatus::Ok;
};

}  // namespace vocira_diarizer
