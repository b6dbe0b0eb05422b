// The GTK text field window of the dictation tests (text_field_window.cpp),
// as a child process talking over pipes. Its waits keep this process's main
// loop going: a paste from this process waits on it.
#pragma once

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "line_child.hpp"

namespace vocira_desktop_lib::testing {

using namespace std::chrono_literals;

class TextField : vocira_inject::testing::LineChild {
 public:
  explicit TextField(std::vector<std::string> args = {VOCIRA_TEXT_FIELD_WINDOW}) : LineChild(std::move(args)) {
    ready_ = next_line(20s) == "READY";
  }
  bool ready() const { return ready_; }

  // The field's text after the last change seen within `limit`.
  std::string text(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return text_;
      const auto line = next_line(std::min(left, 50ms));
      if (line.rfind("TEXT ", 0) == 0) text_ = line.substr(5);
    }
  }

  // The field's text once it equals `expected`, or the last text seen
  // within `limit` (a loaded machine may deliver the paste late).
  std::string text_once(const std::string& expected, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (text_ != expected) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      const auto line = next_line(std::min(left, 50ms));
      if (line.rfind("TEXT ", 0) == 0) text_ = line.substr(5);
    }
    return text_;
  }

  // Puts the text on the clipboard from the window, as a user copying in it.
  bool copy(std::string_view text) {
    send("COPY " + vocira_inject::testing::hex(text) + "\n");
    for (int i = 0; i < 100; ++i) {
      const auto answer = next_line(100ms);
      if (answer == "COPIED") return true;
      if (answer.rfind("TEXT ", 0) == 0) text_ = answer.substr(5);
    }
    return false;
  }

  std::string clipboard() {
    send("CLIP\n");
    for (int i = 0; i < 100; ++i) {
      const auto line = next_line(100ms);
      if (line.rfind("CLIP", 0) == 0) return line.size() > 5 ? line.substr(5) : "";
      if (line.rfind("TEXT ", 0) == 0) text_ = line.substr(5);
    }
    return "(no answer)";
  }

 private:
  // Keeps our own main loop going while it waits: the paste waits on it.
  std::string next_line(std::chrono::milliseconds timeout) {
    return LineChild::next_line(timeout, [] {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
    });
  }

  bool ready_ = false;
  std::string text_;
};

}  // namespace vocira_desktop_lib::testing
