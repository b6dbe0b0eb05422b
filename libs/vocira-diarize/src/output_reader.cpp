/*
 * Moves the helper's output off its pipes on reader threads. read_lines feeds raw blocks to a
 * LineSplitter, which joins pieces into lines and sends them through a bounded LineChannel to the
 * receiver; drain discards its input and signals DrainDone. Either side of the channel can close
 * it, and one lock guards its queue and both closing flags.
 */
#include "output_reader.hpp"

#include <unistd.h>

#include <cerrno>

#include "child_process.hpp"
#include "vocira/core/unicode.hpp"

namespace vocira_diarize {

bool LineChannel::send(OutputItem item) {
  std::unique_lock guard(lock_);
  // With the default capacity, a reader that finds 64 items sleeps until the receiver has taken
  // the queue down to 32, or has gone.
  room_.wait(guard, [this] { return items_.size() < capacity_ || receiver_gone_; });
  if (receiver_gone_) return false;
  items_.push_back(std::move(item));
  ready_.notify_one();
  return true;
}

void LineChannel::close_sending() {
  std::lock_guard guard(lock_);
  sender_done_ = true;
  ready_.notify_one();
}

void LineChannel::close_receiving() {
  std::lock_guard guard(lock_);
  receiver_gone_ = true;
  items_.clear();
  room_.notify_one();
}

LineChannel::Wait LineChannel::receive_until(std::chrono::steady_clock::time_point deadline,
                                             OutputItem& item) {
  std::unique_lock guard(lock_);
  ready_.wait_until(guard, deadline, [this] { return !items_.empty() || sender_done_; });
  // Queued items are handed out before the closed state is reported, so lines sent just before the
  // sender finished are not lost.
  if (!items_.empty()) {
    item = std::move(items_.front());
    items_.pop_front();
    // The sender refills half the channel at a time, not line by line.
    if (items_.size() <= capacity_ / 2) room_.notify_one();
    return Wait::Item;
  }
  return sender_done_ ? Wait::Closed : Wait::Timeout;
}

std::size_t LineChannel::queued() {
  std::lock_guard guard(lock_);
  return items_.size();
}

bool LineSplitter::feed(std::string_view bytes, LineChannel& channel) {
  while (!bytes.empty()) {
    auto end = bytes.find('\n');
    std::string_view piece = bytes.substr(0, end);
    if (!overlong_) {
      // Tested before appending, so the buffer stays within the limit. The rest of an overlong
      // line is skipped up to its line feed.
      if (current_.size() + piece.size() > kMaxLineBytes) {
        overlong_ = true;
        current_.clear();
        current_.shrink_to_fit();
      } else {
        current_.append(piece);
      }
    }
    // An unfinished piece waits for the next block: "ab\ncd" sends "ab" and keeps "cd".
    if (end == std::string_view::npos) return true;
    if (!emit(channel)) return false;
    bytes.remove_prefix(end + 1);
  }
  return true;
}

bool LineSplitter::finish(LineChannel& channel) {
  // Output that ends in a line feed adds no empty last line. An overlong line has an empty buffer,
  // so its flag is tested too.
  if (current_.empty() && !overlong_) return true;
  return emit(channel);
}

bool LineSplitter::emit(LineChannel& channel) {
  bool sent;
  if (overlong_) {
    sent = channel.send(OverlongLine{});
  } else {
    if (!current_.empty() && current_.back() == '\r') current_.pop_back();
    if (vocira_core::unicode::is_valid_utf8(current_)) {
      sent = channel.send(Line{std::move(current_)});
    } else {
      sent = channel.send(ReadError{"stream did not contain valid UTF-8"});
    }
  }
  // A moved-from string has unspecified contents, so it is cleared before the next line is
  // collected.
  current_.clear();
  overlong_ = false;
  return sent;
}

void read_lines(int fd, const std::shared_ptr<LineChannel>& channel) {
  LineSplitter splitter;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      channel->send(ReadError{os_error_text(errno)});
      break;
    }
    if (n == 0) {
      splitter.finish(*channel);
      break;
    }
    if (!splitter.feed(std::string_view(buffer, static_cast<std::size_t>(n)), *channel)) break;
  }
  ::close(fd);
  channel->close_sending();
}

void DrainDone::set() {
  std::lock_guard guard(lock_);
  // The flag is kept, so a wait that begins after this call returns at once.
  finished_ = true;
  done_.notify_all();
}

bool DrainDone::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock guard(lock_);
  return done_.wait_for(guard, limit, [this] { return finished_; });
}

// Reading on keeps the helper from blocking on a full standard error pipe.
void drain(int fd, const std::shared_ptr<DrainDone>& done) {
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
  ::close(fd);
  done->set();
}

}  // namespace vocira_diarize
