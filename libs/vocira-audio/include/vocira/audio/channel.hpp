// An unbounded first-in-first-out channel between threads. send() never
// blocks; the receiver sees the channel close once every Sender is gone and
// the queue is drained. Sending after the Receiver is gone drops the value.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vocira_audio {

namespace channel_detail {
template <typename T>
struct State {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  int senders = 1;
  bool receiver_alive = true;
};
}  // namespace channel_detail

template <typename T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  // Queues the value; false when the receiver is gone (the value is dropped).
  bool send(T value) const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return false;
    state_->queue.push_back(std::move(value));
    state_->ready.notify_one();
    return true;
  }

 private:
  void release() noexcept {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0) state_->ready.notify_all();
    }
    state_.reset();
  }
  std::shared_ptr<channel_detail::State<T>> state_;
};

template <typename T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    release();
    state_ = std::move(other.state_);
    return *this;
  }
  ~Receiver() { release(); }

  // Waits for the next value; nothing once the channel is closed and empty.
  std::optional<T> recv() { return recv_until(std::nullopt); }

  // Like recv(), but gives up at the deadline.
  std::optional<T> recv_until(std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::unique_lock lock(state_->mutex);
    auto ready = [&] { return !state_->queue.empty() || state_->senders == 0; };
    if (deadline) {
      if (!state_->ready.wait_until(lock, *deadline, ready)) return std::nullopt;
    } else {
      state_->ready.wait(lock, ready);
    }
    if (state_->queue.empty()) return std::nullopt;
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    return value;
  }

  // The next value when one is queued, without waiting.
  std::optional<T> try_recv() {
    std::lock_guard lock(state_->mutex);
    if (state_->queue.empty()) return std::nullopt;
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    return value;
  }

 private:
  void release() noexcept {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    state_->queue.clear();
  }
  std::shared_ptr<channel_detail::State<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<channel_detail::State<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace vocira_audio
