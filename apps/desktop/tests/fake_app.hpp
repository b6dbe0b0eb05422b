// A desktop shell that records what the core asked of it, and lets a test
// wait for an event sent from another thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vocira/desktop/app_handle.hpp"

namespace vocira_desktop_lib::testing {

class FakeApp : public AppHandle {
 public:
  void deliver_event(std::string_view name, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events.emplace_back(std::string(name), std::move(payload_json));
    calls.push_back("event " + std::string(name));
    changed_.notify_all();
  }
  void show_main_window() override { record("show main"); }
  void hide_main_window() override { record("hide main"); }
  std::optional<Rect> work_area_under_pointer() override { return work_area; }
  std::optional<Rect> overlay_frame() override { return overlay; }
  void move_overlay(int x, int y) override { record("move overlay " + std::to_string(x) + "," + std::to_string(y)); }
  void show_overlay() override { record("show overlay"); }
  void hide_overlay() override { record("hide overlay"); }
  void request_exit() override { record("exit"); }

  std::vector<std::string> recorded_calls() {
    std::lock_guard lock(mutex_);
    return calls;
  }

  // The payloads of one event, in order.
  std::vector<std::string> payloads(std::string_view name) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [event, payload] : events) {
      if (event == name) out.push_back(payload);
    }
    return out;
  }

  // Waits until an event `name` carries `payload`; false after `timeout`
  // (generous: a loaded machine is slow, never wrong).
  bool wait_for(std::string_view name, std::string_view payload,
                std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      for (const auto& [event, seen] : events) {
        if (event == name && seen.find(payload) != std::string::npos) return true;
      }
      return false;
    });
  }

  // Waits until `count` events `name` carrying `payload` arrived.
  bool wait_for_count(std::string_view name, std::string_view payload, std::size_t count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return count_locked(name, payload) >= count; });
  }
  std::size_t count(std::string_view name, std::string_view payload) {
    std::lock_guard lock(mutex_);
    return count_locked(name, payload);
  }

  // Waits until the window call `call` was made.
  bool wait_for_call(std::string_view call, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return std::find(calls.begin(), calls.end(), call) != calls.end(); });
  }

  std::optional<Rect> work_area;
  std::optional<Rect> overlay;
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<std::string> calls;

 private:
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls.push_back(std::move(call));
    changed_.notify_all();
  }
  std::size_t count_locked(std::string_view name, std::string_view payload) const {
    std::size_t n = 0;
    for (const auto& [event, seen] : events) n += event == name && seen.find(payload) != std::string::npos;
    return n;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace vocira_desktop_lib::testing
