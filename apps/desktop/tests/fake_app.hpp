// A desktop shell that records what the core asked of it.
#pragma once

#include <mutex>
#include <optional>
#include <string>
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

  std::optional<Rect> work_area;
  std::optional<Rect> overlay;
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<std::string> calls;

 private:
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls.push_back(std::move(call));
  }
  std::mutex mutex_;
};

}  // namespace vocira_desktop_lib::testing
