// The bounded channel that carries a session's live events to the caller.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "vocira/core/stream.hpp"

namespace vocira_cloud::stream {

using vocira_core::stream::StreamEvent;

// Holds at most kCapacity events. A sender that finds it full is parked with
// its event and resumed once the reader takes one, so the session stops
// reading the socket until the reader catches up.
class EventChannel {
 public:
  static constexpr std::size_t kCapacity = 64;

  // The next event, waiting for one; nothing once the session has ended and
  // every event was read.
  std::optional<StreamEvent> receive();
  // As receive, but gives up after `timeout` (nothing also then).
  std::optional<StreamEvent> receive_for(std::chrono::milliseconds timeout);
  // The reader stops reading: queued and later events are dropped.
  void close_reader();

  // Session side. Queues the event and returns true, or, when the channel is
  // full, parks it and returns false; `resume` is then called (on the
  // reader's thread) once the parked event is queued. Events to a closed
  // reader are dropped (true).
  bool send(StreamEvent event, std::function<void()> resume);
  // The session has ended: no more events.
  void close_sender();

 private:
  std::optional<StreamEvent> take_locked(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<StreamEvent> queue_;
  std::optional<StreamEvent> parked_;
  std::function<void()> resume_;
  bool reader_closed_ = false;
  bool sender_closed_ = false;
};

}  // namespace vocira_cloud::stream
