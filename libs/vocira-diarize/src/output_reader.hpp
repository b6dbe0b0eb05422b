// Reader threads for the helper's output: one splits standard output into
// lines and hands them over a channel; one drains standard error.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

namespace vocira_diarize {

// Longest output line kept; a longer one is skipped as unreadable.
inline constexpr std::size_t kMaxLineBytes = 16u << 20;

struct Line {
  std::string text;
};
struct ReadError {
  std::string text;
};
struct OverlongLine {};
using OutputItem = std::variant<Line, ReadError, OverlongLine>;

// Lines read ahead of the receiver; past this the reader waits, so a helper
// that floods its output is slowed down instead of filling our memory.
inline constexpr std::size_t kMaxQueuedLines = 64;

// Channel with one sender and one receiver, holding at most `capacity` items.
class LineChannel {
 public:
  explicit LineChannel(std::size_t capacity = kMaxQueuedLines) : capacity_(capacity) {}

  // Waits while the channel is full. False once the receiver is gone.
  bool send(OutputItem item);
  void close_sending();
  void close_receiving();

  enum class Wait { Item, Timeout, Closed };
  Wait receive_until(std::chrono::steady_clock::time_point deadline, OutputItem& item);

  // Items waiting for the receiver.
  std::size_t queued();

 private:
  const std::size_t capacity_;
  std::mutex lock_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<OutputItem> items_;
  bool sender_done_ = false;
  bool receiver_gone_ = false;
};

// Splits bytes into lines: a line ends at a line feed, which is dropped with
// a carriage return just before it; a last line without one counts too.
// Lines that are not UTF-8 become ReadError "stream did not contain valid
// UTF-8". Overlong lines become OverlongLine.
class LineSplitter {
 public:
  // Returns false when the receiver is gone.
  bool feed(std::string_view bytes, LineChannel& channel);
  bool finish(LineChannel& channel);

 private:
  bool emit(LineChannel& channel);
  std::string current_;
  bool overlong_ = false;
};

// Reads `fd` to its end on the calling thread, sending lines; closes `fd`
// and the sending side when done. A read error is sent and ends the reading.
void read_lines(int fd, const std::shared_ptr<LineChannel>& channel);

// Signalled when the standard error drainer has finished.
class DrainDone {
 public:
  void set();
  bool wait_for(std::chrono::milliseconds limit);

 private:
  std::mutex lock_;
  std::condition_variable done_;
  bool finished_ = false;
};

// Reads `fd` in 8 KiB blocks to its end and discards them; closes `fd`.
void drain(int fd, const std::shared_ptr<DrainDone>& done);

}  // namespace vocira_diarize
