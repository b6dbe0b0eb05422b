/*
 * Passes events from the session's thread to the reader through a queue of fixed size. One mutex
 * guards the queue, the parked event and both closed flags, and the condition variable wakes a
 * waiting reader. Resume callbacks run after the mutex is released, so they may call back into the
 * channel.
 */
#include "vocira/cloud/events.hpp"

namespace vocira_cloud::stream {

// Needs the lock held and a queue that is not empty. The parked event takes the slot just freed,
// which keeps the order and the limit.
std::optional<StreamEvent> EventChannel::take_locked(std::unique_lock<std::mutex>& lock) {
  StreamEvent event = std::move(queue_.front());
  queue_.pop_front();
  std::function<void()> resume;
  if (parked_) {
    queue_.push_back(std::move(*parked_));
    parked_.reset();
    resume = std::move(resume_);
    resume_ = nullptr;
  }
  lock.unlock();
  if (resume) resume();
  return event;
}

std::optional<StreamEvent> EventChannel::receive() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !queue_.empty() || sender_closed_; });
  if (queue_.empty()) return std::nullopt;
  return take_locked(lock);
}

std::optional<StreamEvent> EventChannel::receive_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return !queue_.empty() || sender_closed_; });
  if (queue_.empty()) return std::nullopt;
  return take_locked(lock);
}

void EventChannel::close_reader() {
  std::function<void()> resume;
  {
    std::lock_guard lock(mutex_);
    reader_closed_ = true;
    queue_.clear();
    parked_.reset();
    resume = std::move(resume_);
    resume_ = nullptr;
  }
  if (resume) resume();
}

bool EventChannel::send(StreamEvent event, std::function<void()> resume) {
  std::lock_guard lock(mutex_);
  if (reader_closed_) return true;
  if (queue_.size() < kCapacity) {
    queue_.push_back(std::move(event));
    changed_.notify_all();
    return true;
  }
  // There is one parking place, so the sender must not send again before resume is called.
  parked_ = std::move(event);
  resume_ = std::move(resume);
  return false;
}

void EventChannel::close_sender() {
  std::lock_guard lock(mutex_);
  sender_closed_ = true;
  changed_.notify_all();
}

}  // namespace vocira_cloud::stream
